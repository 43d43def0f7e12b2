/*
 * Reads one link's mirror into Snapshot form, and passes sets, stats and events straight through
 * to the library. sample() lists the typed nodes and reads each one through readNode, using the
 * node with the same ID in the previous picture as the shape for one batched orq_get_many call.
 * When no usable shape exists or the batch is refused, it reads the node's readable rows element
 * by element, and readIndexes extends every row past the known shape. The link statistics are read
 * under the library's own ID, first as one batch and then row by row if the batch is refused.
 */
#include "Vehicle.h"

#include <algorithm>
#include <cstddef>

#include "ErrorName.h"

namespace {

// Data IDs this file reads directly: the node's type code, its alive flag and its age.
enum { idType = 30, idAlive = 48, idAge = 51 };
// No field of a device model has more elements; the loop stops long before.
const int maxIndexes = 256;

}  // namespace

Vehicle::Vehicle(orq_link handle, int ownID) : link(handle), own(ownID) {}

std::vector<Vehicle::NodeRef> Vehicle::listNodes() const {
    // Typed nodes only, by ID: one still waiting for its type reply has no
    // values to show yet.
    int ids[256];
    int types[256];
    // size goes in as the capacity of both arrays and comes back as the number of entries filled.
    int size = 256;
    std::vector<NodeRef> nodes;
    // Any failure is treated as no nodes at all.
    if (orq_nodes(link, ids, types, &size) != ERROR_NO) return nodes;
    for (int i = 0; i < size; ++i) {
        if (types[i] >= 0) nodes.push_back(NodeRef{ids[i], types[i]});
    }
    // Sorted by ID so that callers get ascending order.
    std::sort(nodes.begin(), nodes.end(), [](const NodeRef& a, const NodeRef& b) { return a.id < b.id; });
    return nodes;
}

int Vehicle::typeOf(int id) const {
    // Each call lists every node again, so the cost is one orq_nodes call plus a linear search.
    for (const NodeRef& ref : listNodes()) {
        if (ref.id == id) return ref.type;
    }
    return -1;
}

int Vehicle::read(int component, int dataID, int index, int& value) const {
    return orq_get(link, component, dataID, index, &value);
}

bool Vehicle::aliveAndAge(int id, int& alive, int& age) const {
    // The && means age is read only once alive has been read successfully.
    return orq_get(link, id, idAlive, 0, &alive) == ERROR_NO && orq_get(link, id, idAge, 0, &age) == ERROR_NO;
}

void Vehicle::readIndexes(int component, int dataID, std::vector<int>& values) const {
    // Reading starts at the first element not yet held, so a row that already has 3 values asks
    // for index 3, 4 and so on, until the library refuses an index or maxIndexes is reached.
    for (int index = static_cast<int>(values.size()); index < maxIndexes; ++index) {
        int value = 0;
        if (orq_get(link, component, dataID, index, &value) != ERROR_NO) break;
        values.push_back(value);
    }
}

bool Vehicle::readShaped(int component, const std::vector<Snapshot::Value>& before,
                         std::vector<Snapshot::Value>& out) const {
    // The shape is flattened into parallel lists; row A with 2 elements and row B with 1 give ids
    // [A,A,B] and indexes [0,1,0].
    std::vector<int> ids, indexes;
    for (const Snapshot::Value& v : before) {
        for (size_t i = 0; i < v.values.size(); ++i) {
            ids.push_back(v.row->id);
            indexes.push_back(static_cast<int>(i));
        }
    }
    std::vector<int> values(ids.size());
    int size = static_cast<int>(values.size());
    // An empty shape skips the batch but still returns true after each row is probed by
    // readIndexes.
    if (!ids.empty() &&
        orq_get_many(link, component, ids.data(), indexes.data(), size, values.data(), &size) != ERROR_NO) {
        return false;
    }
    out.clear();
    auto next = values.begin();
    for (const Snapshot::Value& v : before) {
        // The flat results are sliced back into rows by each row's element count in before.
        const auto end = next + static_cast<std::ptrdiff_t>(v.values.size());
        out.push_back(Snapshot::Value{v.row, std::vector<int>(next, end)});
        next = end;
        // This asks for the element past the batch, so a row that grew is extended here.
        readIndexes(component, v.row->id, out.back().values);
    }
    return true;
}

bool Vehicle::readNode(const NodeRef& ref, const Snapshot::Node* before, Snapshot::Node& out) const {
    out.id = ref.id;
    out.type = ref.type;
    out.data.clear();
    int type = -1;
    // A node listed before it told its type has no values yet; a typed node
    // that no longer answers is gone.
    if (orq_get(link, ref.id, idType, 0, &type) != ERROR_NO) return ref.type < 0;
    // The type just read replaces the listed one.
    out.type = type;
    // The same type has the same rows in the same order.
    if (before != nullptr && before->type == type && readShaped(ref.id, before->data, out.data)) return true;
    // A refused batch may have left out partly filled.
    out.data.clear();
    // Only readable rows of the type are read, each with every element it has.
    for (const DataNames::Row* row : DataNames::rowsOfType(type)) {
        if (!row->readable) continue;
        out.data.push_back(Snapshot::Value{row, {}});
        readIndexes(ref.id, row->id, out.data.back().values);
    }
    return true;
}

std::vector<Snapshot::Value> Vehicle::readLink() const {
    // Each statistic is one count, element 0; the library gives the same
    // count for any index, so reading on until it refuses one took 256
    // calls per statistic.
    const std::vector<const DataNames::Row*>& rows = DataNames::rows(DataNames::Link);
    // Each statistic is read at element 0 only.
    std::vector<int> ids, indexes(rows.size(), 0), values(rows.size());
    for (const DataNames::Row* row : rows) ids.push_back(row->id);
    int size = static_cast<int>(values.size());
    // The batch is addressed to the library's own ID, not to a node.
    const bool batched = orq_get_many(link, own, ids.data(), indexes.data(), size, values.data(), &size) == ERROR_NO;
    std::vector<Snapshot::Value> statistics;
    for (size_t i = 0; i < rows.size(); ++i) {
        statistics.push_back(Snapshot::Value{rows[i], {}});
        int value = 0;
        if (batched) {
            statistics.back().values.push_back(values[i]);
        } else if (orq_get(link, own, rows[i]->id, 0, &value) == ERROR_NO) {
            statistics.back().values.push_back(value);
        }
    }
    return statistics;
}

Snapshot Vehicle::sample(const Snapshot* before) const {
    Snapshot s;
    for (const NodeRef& ref : listNodes()) {
        const Snapshot::Node* shape = nullptr;
        if (before != nullptr) {
            const auto found = before->nodes.find(ref.id);
            // Shapes are matched by node ID; readNode uses the shape only when the type is the
            // same.
            if (found != before->nodes.end()) shape = &found->second;
        }
        Snapshot::Node node;
        // A node that readNode rejects is left out of the picture.
        if (readNode(ref, shape, node)) s.nodes[ref.id] = std::move(node);
    }
    s.link = readLink();
    return s;
}

int Vehicle::set(int component, int dataID, int index, int value) const {
    return orq_set(link, component, dataID, index, value);
}

bool Vehicle::stats(orq_stats& out) const { return orq_link_stats(link, &out) == ERROR_NO; }

bool Vehicle::nextEvent(orq_event& out) const { return orq_next_event(link, &out, 0) == ERROR_NO; }

// This only forwards to ErrorName.
const char* Vehicle::codeName(int code) { return ErrorName::of(code); }
