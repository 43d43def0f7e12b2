#pragma once
// The vehicle as liborq.so mirrors it on one link, read and set through the
// library's handle functions only (Links.h): the nodes heard, every readable
// value of a node with its index range expanded, the link statistics, sets,
// and the link's events.
//
// A node's values are read in one orq_get_many batch, shaped as the node
// was in the picture before (how many elements each row had), so that they
// come from one moment of the node, under one data lock, at a fraction of the
// cost of one orq_get per element (about 550 of them for a flight board).
// The library tells how many elements a row has only by refusing the index
// past its end, and refuses a whole batch at its first bad item; so each row
// is then asked for the element past the batch's (a row that grew goes on
// from there), and a batch that is refused, because a row shrank or the node
// changed, is followed by the element-by-element reading.
//
// Holds nothing but the link's handle and the library's own ID on it; the
// library serialises the calls per component, so any thread may call any
// function. None of them waits: the server calls them from its one I/O thread.
#include <string>
#include <vector>

#include "Links.h"
#include "Snapshot.h"

class Vehicle {
public:
    struct NodeRef {
        int id;
        int type;   // -1 while unknown
    };

    Vehicle(orq_link link, int ownID);

    int ownID() const { return own; }
    orq_link handle() const { return link; }
    // Every node the library knows, in ascending ID order.
    std::vector<NodeRef> listNodes() const;
    // alive (data ID 48) and age in ms (data ID 51) of a node; false when
    // the node cannot be read.
    bool aliveAndAge(int id, int& alive, int& age) const;
    // The type code of a typed node; -1 when the node is not known or not typed.
    int typeOf(int id) const;
    // One element of one data ID through orq_get: the library's code.
    int read(int component, int dataID, int index, int& value) const;
    // All readable values of one node, in the shape of before when not null;
    // false when there is no such node.
    bool readNode(const NodeRef& ref, const Snapshot::Node* before, Snapshot::Node& out) const;
    // The link statistics (the rows of the library's own ID), one element
    // each, in one batch; row by row when the batch is refused.
    std::vector<Snapshot::Value> readLink() const;
    // The picture of now; before (may be null) is the one taken last, whose
    // nodes lend their shapes.
    Snapshot sample(const Snapshot* before) const;
    // A set through orq_set: the library's code.
    int set(int component, int dataID, int index, int value) const;
    // The link's counters and state now; false when the link is gone.
    bool stats(orq_stats& out) const;
    // The link's oldest event, without waiting; false when there is none.
    bool nextEvent(orq_event& out) const;

    // Name of a return code of the host interface ("ERROR_INVALID_VALUE").
    static const char* codeName(int code);

private:
    // Appends the elements of one row from index values.size() on, until the
    // node has no further element.
    void readIndexes(int component, int dataID, std::vector<int>& values) const;
    // The node's values in before's shape by one batch, then each row's
    // elements past that shape; false, with out unspecified, when the batch
    // is refused.
    bool readShaped(int component, const std::vector<Snapshot::Value>& before, std::vector<Snapshot::Value>& out) const;

    orq_link link;
    int own;
};
