// A link's events as the server keeps them for its stream clients, in
// process: each client is sent what came after the last event it was sent,
// and one that fell behind the log's bound is told how many it missed.
#include <gtest/gtest.h>

#include "EventLog.h"

namespace {

orq_event event(int type, int node, int value) {
    orq_event e{};
    e.type = type;
    e.node = node;
    e.value = value;
    return e;
}

TEST(ServerEventLog, ClientsGetWhatCameAfterTheirLastAndAreToldWhatTheyMissed) {
    EventLog log;
    EXPECT_TRUE(log.message(0).is_null());
    const int total = static_cast<int>(EventLog::maxEvents) + 44;
    for (int i = 1; i <= total; ++i) log.record(event(ORQ_EVENT_NODE_DISCOVERED, i % 255 + 1, 1));
    log.record(event(ORQ_EVENT_SET_REFUSED, 5, ERROR_INVALID_VALUE));
    const uint64_t last = static_cast<uint64_t>(total) + 1;
    EXPECT_EQ(last, log.last());

    struct Case {
        uint64_t after;
        size_t sent;
        uint64_t firstNumber;
        uint64_t missed;   // 0: no "missed"
    };
    const Case table[] = {
        {0, EventLog::maxEvents, last - EventLog::maxEvents + 1, last - EventLog::maxEvents},
        {last - EventLog::maxEvents - 1, EventLog::maxEvents, last - EventLog::maxEvents + 1, 1},
        {last - EventLog::maxEvents, EventLog::maxEvents, last - EventLog::maxEvents + 1, 0},
        {last - 2, 2, last - 1, 0},
    };
    for (const Case& x : table) {
        SCOPED_TRACE(x.after);
        const nlohmann::json m = log.message(x.after);
        ASSERT_EQ("events", m["kind"]);
        ASSERT_EQ(x.sent, m["events"].size());
        EXPECT_EQ(x.firstNumber, m["events"][0]["number"].get<uint64_t>());
        EXPECT_EQ(last, m["events"].back()["number"].get<uint64_t>());
        EXPECT_EQ(x.missed != 0, m.contains("missed"));
        if (x.missed != 0) {
            EXPECT_EQ(x.missed, m["missed"].get<uint64_t>());
        }
    }
    const nlohmann::json refused = log.message(last - 1)["events"][0];
    EXPECT_EQ("set-refused", refused["type"]);
    EXPECT_EQ(5, refused["node"]);
    EXPECT_EQ("ERROR_INVALID_VALUE", refused["codeName"]);
    EXPECT_TRUE(log.message(last).is_null());
}

}  // namespace
