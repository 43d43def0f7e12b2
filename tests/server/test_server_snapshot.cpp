// A node's answer to GET /api/nodes/{id} as the server renders it from a
// picture, byte for byte: clients (the dashboard, scripts) read these names
// and the order nlohmann-json writes them in, and the answer is now rendered
// from the picture rather than read anew for each request.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Snapshot.h"

namespace {

const int flightBoard = 1;

Snapshot::Value valueOf(const char* name, std::vector<int> values) {
    const DataNames::Row* row = DataNames::find(flightBoard, name);
    EXPECT_NE(nullptr, row) << name;
    return Snapshot::Value{row, std::move(values)};
}

TEST(ServerNodeAnswer, RendersEveryRowWithItsUnitAndTheNodesAliveFlagAndAge) {
    Snapshot::Node node;
    node.id = 5;
    node.type = flightBoard;
    node.data = {valueOf("ACC_X", {12, -3}), valueOf("LATITUDE", {473977420}), valueOf("GPS_MODE", {2}),
                 valueOf("ALIVE", {1}), valueOf("UPDATE_TIME", {37})};
    EXPECT_EQ(
        R"j({"age":37,"alive":1,"data":[)j"
        R"j({"id":3,"inUnit":[0.012,-0.003],"name":"ACC_X","settable":false,"symbol":"g","text":"acceleration x","unit":"0.001 g","values":[12,-3]},)j"
        R"j({"id":19,"inUnit":[47.397742],"name":"LATITUDE","settable":false,"symbol":"deg","text":"position latitude","unit":"1e-7 deg","values":[473977420]},)j"
        R"j({"id":32,"inUnit":[2],"name":"GPS_MODE","settable":true,"symbol":"","text":"GPS mode: 0 free, 1 hold, 2 home (read: 3 unknown)","unit":"","values":[2]},)j"
        R"j({"id":48,"inUnit":[1],"name":"ALIVE","settable":false,"symbol":"","text":"1 when a value arrived less than 500 ms ago","unit":"","values":[1]},)j"
        R"j({"id":51,"inUnit":[37],"name":"UPDATE_TIME","settable":false,"symbol":"ms","text":"time since the last value","unit":"ms","values":[37]})j"
        R"j(],"id":5,"type":1,"typeName":"flight-board"})j",
        Snapshot::nodeAnswer(node).dump());
}

TEST(ServerNodeAnswer, IsNullWithoutTheAliveFlagOrTheAge) {
    struct Case {
        const char* name;
        std::vector<Snapshot::Value> data;
    };
    const Case cases[] = {
        {"no alive flag", {valueOf("UPDATE_TIME", {37})}},
        {"no age", {valueOf("ALIVE", {1})}},
        {"an age without elements", {valueOf("ALIVE", {1}), valueOf("UPDATE_TIME", {})}},
    };
    for (const Case& c : cases) {
        Snapshot::Node node;
        node.id = 5;
        node.type = flightBoard;
        node.data = c.data;
        EXPECT_TRUE(Snapshot::nodeAnswer(node).is_null()) << c.name;
    }
}

// Every unit of the list, at the ends of the range and across it: the
// number in the unit is the one DataUnit's text reads back as, to the bit.
TEST(ServerNodeAnswer, ValueInItsUnitIsTheNumberTheUnitsTextShows) {
    std::vector<int> raws = {0, 1, -1, 5, -5, 9, 10, 99, 215, -215, 473977420, -473977420, 2147483647, -2147483647 - 1};
    uint32_t x = 12345;
    for (int i = 0; i < 5000; ++i) {
        x = x * 1664525u + 1013904223u;
        raws.push_back(static_cast<int>(x) >> (i % 24));
    }
    for (DataNames::Device device : {DataNames::FlightBoard, DataNames::GroundStation, DataNames::Link}) {
        for (const DataNames::Row* row : DataNames::rows(device)) {
            const DataUnit unit(row->unit);
            if (unit.scale() == 1.0) continue;
            for (int raw : raws) {
                const nlohmann::json v = Snapshot::inUnit(unit, raw);
                ASSERT_TRUE(v.is_number_float()) << row->unit;
                ASSERT_EQ(std::stod(unit.format(raw)), v.get<double>()) << row->unit << " " << raw;
            }
        }
    }
}

}  // namespace
