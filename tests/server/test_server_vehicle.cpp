// The server's reading of a node against a stand-in of the library's host
// interface (this program defines the functions of Links.h itself): read in
// the shape of the picture before by one batch, a node's values are the same
// as read element by element, whatever rows grew, shrank, emptied or filled
// since; while the shape holds, one batch is all it takes; and the link
// statistics are one count each.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "Links.h"
#include "Vehicle.h"

namespace {

const int board = 5;
const int flightBoard = 1;
const int own = 1;
// The one link the stand-in knows; any other handle names no link.
const orq_link handle = 7;

// The stand-in's one flight board: its rows by data ID, each with its
// elements; a row not listed has none (the library refuses index 0).
std::map<int, std::vector<int>> rows;
int batches = 0;
int singles = 0;

int readItem(int component, int dataID, int index, int* value) {
    // As the library: a link statistic is one count, given for any index.
    if (component == own) {
        *value = 10 * dataID;
        return ERROR_NO;
    }
    if (component != board) return ERROR_COMPONENT_NOT_SUPPORTED;
    const auto row = rows.find(dataID);
    if (row == rows.end() || index < 0 || static_cast<size_t>(index) >= row->second.size()) {
        return ERROR_INDEX_NOT_SUPPORTED;
    }
    *value = row->second[static_cast<size_t>(index)];
    return ERROR_NO;
}

Snapshot::Node read(const Snapshot::Node* before) {
    Snapshot::Node node;
    EXPECT_TRUE(Vehicle(handle, own).readNode(Vehicle::NodeRef{board, flightBoard}, before, node));
    return node;
}

std::map<int, std::vector<int>> valuesOf(const Snapshot::Node& node) {
    std::map<int, std::vector<int>> out;
    for (const Snapshot::Value& v : node.data) out[v.row->id] = v.values;
    return out;
}

// Every readable row of a flight board, TYPE 1, ALIVE 1, the rest with
// `elements` elements each.
std::map<int, std::vector<int>> boardWith(size_t elements) {
    std::map<int, std::vector<int>> out;
    for (const DataNames::Row* row : DataNames::rowsOfType(flightBoard)) {
        if (row->readable) out[row->id] = std::vector<int>(elements, 100 + row->id);
    }
    out[30] = {flightBoard};
    out[48] = {1};
    return out;
}

TEST(ServerVehicleRead, InTheShapeBeforeGivesWhatElementByElementGives) {
    struct Case {
        const char* name;
        void (*change)();
    };
    const Case cases[] = {
        {"nothing changed but values", [] { rows[3] = {7, 8}; }},
        {"a row grew", [] { rows[25].resize(90, 4); }},
        {"a row shrank", [] { rows[25].resize(1); }},
        {"a row emptied", [] { rows[3].clear(); }},
        {"an empty row filled", [] { rows[2] = {1, 2, 3}; }},
        {"every row grew", [] { rows = boardWith(3); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rows = boardWith(2);
        rows.erase(2);
        const Snapshot::Node before = read(nullptr);
        c.change();
        EXPECT_EQ(valuesOf(read(nullptr)), valuesOf(read(&before)));
    }
}

TEST(ServerVehicleRead, WhileTheShapeHoldsOneBatchReadsTheElements) {
    rows = boardWith(2);
    const Snapshot::Node before = read(nullptr);
    batches = 0;
    singles = 0;
    const Snapshot::Node now = read(&before);
    EXPECT_EQ(valuesOf(before), valuesOf(now));
    EXPECT_EQ(1, batches);
    // The type, then one element past each row's end.
    EXPECT_EQ(1 + static_cast<int>(now.data.size()), singles);
}

TEST(ServerVehicleRead, LinkStatisticsAreOneCountEachInOneBatch) {
    batches = 0;
    singles = 0;
    const std::vector<Snapshot::Value> link = Vehicle(handle, own).readLink();
    ASSERT_EQ(DataNames::rows(DataNames::Link).size(), link.size());
    for (const Snapshot::Value& v : link) EXPECT_EQ(std::vector<int>{10 * v.row->id}, v.values) << v.row->name;
    EXPECT_EQ(1, batches);
    EXPECT_EQ(0, singles);
}

}  // namespace

extern "C" {

int orq_get(orq_link link, int node, int dataId, int index, int* value) {
    if (link != handle) return ORQ_ERROR_NO_LINK;
    ++singles;
    return readItem(node, dataId, index, value);
}

// As the library: the items in order, refused whole at the first item that fails.
int orq_get_many(orq_link link, int node, const int* dataIds, const int* indexes, int count, int* values, int* size) {
    if (link != handle) return ORQ_ERROR_NO_LINK;
    ++batches;
    if (count > *size) return ERROR_BUFFER_TOO_SMAL;
    for (int i = 0; i < count; ++i) {
        const int result = readItem(node, dataIds[i], indexes[i], values + i);
        if (result != ERROR_NO) return result;
    }
    *size = count;
    return ERROR_NO;
}

int orq_nodes(orq_link link, int* ids, int* types, int* size) {
    if (link != handle) return ORQ_ERROR_NO_LINK;
    if (*size < 1) return ERROR_BUFFER_TOO_SMAL;
    ids[0] = board;
    types[0] = flightBoard;
    *size = 1;
    return ERROR_NO;
}

int orq_set(orq_link, int, int, int, int) { return ERROR_COMPONENT_NOT_SUPPORTED; }
int orq_link_stats(orq_link, orq_stats*) { return ORQ_ERROR_NO_LINK; }
int orq_next_event(orq_link, orq_event*, int) { return ERROR_COMPONENT_NOT_SUPPORTED; }

}  // extern "C"
