#pragma once
// One picture of the vehicle as the library mirrors it: every node heard with
// all its readable values, and the link statistics. Filled once by
// Vehicle::sample and never changed after, so one picture is shared by every
// stream client without a lock. Renders itself as a stream message: whole, or
// as what changed since an older picture.
//
// Stream messages:
//   {"kind":"snapshot","nodes":{"5":{"type":1,"typeName":"flight-board",
//     "values":{"ACC_X":[12],...},"inUnit":{"ACC_X":[0.012],...},
//     "units":{"ACC_X":"g",...}},...},"link":{"RECEIVED_FRAMES":9,...}}
//   {"kind":"delta","nodes":{"5":{"values":{"ACC_X":[13]},"inUnit":{"ACC_X":[0.013]}}},
//     "removed":[6],"link":{"RECEIVED_FRAMES":10}}
// "values" are the raw integers; "inUnit" the same values in the row's unit
// (DataUnit), whose symbol "units" names ("raw" when not known, "" for none).
// A delta names a node's type and units again only when the node is new or
// its type changed (it then carries all of its values).
//
// And renders one node as GET /api/nodes/{id} answers (nodeAnswer):
//   {"age":12,"alive":1,"data":[{"id":3,"inUnit":[0.012],"name":"ACC_X",
//     "settable":false,"symbol":"g","text":"...","unit":"0.001 g","values":[12]},...],
//     "id":5,"type":1,"typeName":"flight-board"}
// "alive" and "age" are the node's own ALIVE and UPDATE_TIME values.
#include <map>
#include <vector>

#include <nlohmann/json.hpp>

#include "DataNames.h"
#include "DataUnit.h"

class Snapshot {
public:
    struct Value {
        const DataNames::Row* row;
        std::vector<int> values;   // index 0 upwards, as far as the node has elements
    };
    struct Node {
        int id = 0;
        int type = -1;             // -1 while the node has not told its type
        std::vector<Value> data;   // the readable rows of its type, in row order
    };

    std::map<int, Node> nodes;
    std::vector<Value> link;

    // A raw value in its row's unit as a JSON number: the raw integer itself
    // for a scale of 1 or an unknown unit, else the number DataUnit shows
    // ("1e-7 deg": 473977420 -> 47.397742), never a binary neighbour of it.
    // For a scale that is exactly the step of its decimals (0.001, 1e-7:
    // every unit of the list) that number is raw / 10^decimals, and the
    // division of those two exact doubles gives the double nearest to it,
    // which is what reading DataUnit's text back gives; writing the text and
    // reading it back (snprintf, stod) took about half of building a flight
    // board's answer.
    static nlohmann::json inUnit(const DataUnit& unit, int raw);
    static nlohmann::json inUnit(const DataNames::Row& row, const std::vector<int>& raws);

    // Null when the node lacks its alive flag or its age.
    static nlohmann::json nodeAnswer(const Node& node);

    nlohmann::json full() const;
    // Null when nothing changed since older.
    nlohmann::json delta(const Snapshot& older) const;
};
