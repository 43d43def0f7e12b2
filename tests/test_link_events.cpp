// A link's event queue: what gives way when it is full, how waits end, which
// items can be watched, and the node events of a world model driven by the
// test.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "datamaps/DeviceModelFactory.h"
#include "host/LinkEvents.h"
#include "host/Links.h"
#include "routing/WorldModel.h"
#include "ManagerHarness.h"

namespace {

std::vector<orq_event> drain(LinkEvents& events) {
    std::vector<orq_event> out;
    orq_event e{};
    while (events.next(e, 0) == ERROR_NO) out.push_back(e);
    return out;
}

// 'v': a value change (value = its number among all pushed), 'r': a refused
// set (a kind that is not a value change; value = its number too).
void push(LinkEvents& events, const std::string& kinds, int& number) {
    for (char k : kinds) {
        if (k == 'v') {
            events.valueChanged(5, 32, 0, number++);
        } else {
            events.setRefused(5, 32, 0, number++);
        }
    }
}

struct GiveWayCase {
    const char* name;
    char fillKind;    // every event of the full queue but those of `mixed`
    bool mixed;       // alternate value changes and others instead
    std::string more;  // pushed onto the full queue
    int lost;
    std::vector<int> goneNumbers;  // events that gave way
};

class GiveWay : public ::testing::TestWithParam<GiveWayCase> {};

TEST_P(GiveWay, OldestValueChangesGoFirstAndTheLossIsSaidBeforeAnythingElse) {
    const GiveWayCase& c = GetParam();
    LinkEvents events;
    int number = 0;
    std::string full;
    for (int i = 0; i < ORQ_EVENT_QUEUE; ++i) full += c.mixed ? (i % 2 == 0 ? 'r' : 'v') : c.fillKind;
    push(events, full, number);
    push(events, c.more, number);

    const std::vector<orq_event> got = drain(events);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front().type, ORQ_EVENT_EVENTS_LOST);
    EXPECT_EQ(got.front().value, c.lost);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(ORQ_EVENT_QUEUE) + 1);
    // Everything else is there, in the order it came, but what gave way.
    std::vector<int> expected;
    for (int n = 0; n < number; ++n) {
        if (std::find(c.goneNumbers.begin(), c.goneNumbers.end(), n) == c.goneNumbers.end()) expected.push_back(n);
    }
    std::vector<int> kept;
    for (std::size_t i = 1; i < got.size(); ++i) kept.push_back(got[i].value);
    EXPECT_EQ(kept, expected);
}

INSTANTIATE_TEST_SUITE_P(
    FullQueue, GiveWay,
    ::testing::Values(GiveWayCase{"OnlyValueChanges", 'v', false, "vv", 2, {0, 1}},
                      GiveWayCase{"OthersNeverGoWhileAValueChangeIsLeft", 'r', true, "rrr", 3, {1, 3, 5}},
                      GiveWayCase{"NoValueChangeLeftTheOldestGoes", 'r', false, "v", 1, {0}}),
    [](const ::testing::TestParamInfo<GiveWayCase>& p) { return p.param.name; });

TEST(LinkEventQueue, AWaitEndsWithAnEventTheTimeOrTheClose) {
    LinkEvents events;
    orq_event e{};
    EXPECT_EQ(events.next(e, 0), ERROR_COMPONENT_NOT_SUPPORTED);
    EXPECT_EQ(events.next(e, 20), ERROR_COMPONENT_NOT_SUPPORTED);

    auto arriving = std::async(std::launch::async, [&] {
        orq_event got{};
        const int code = events.next(got, 20000);
        return code == ERROR_NO ? got.type : code;
    });
    events.linkState(true);
    EXPECT_EQ(arriving.get(), ORQ_EVENT_LINK_UP);
    // The same state again is no event.
    events.linkState(true);
    EXPECT_EQ(events.next(e, 0), ERROR_COMPONENT_NOT_SUPPORTED);

    auto closing = std::async(std::launch::async, [&] { return events.next(e, 20000); });
    events.close();
    EXPECT_EQ(closing.get(), ORQ_ERROR_NO_LINK);
    events.linkState(false);
    EXPECT_EQ(events.next(e, 0), ORQ_ERROR_NO_LINK);
}

TEST(LinkEventWatches, ItemsAreCheckedAndCounted) {
    LinkEvents events;
    struct Case {
        int node, dataId, index, code;
    };
    for (const Case& c : {Case{0, 32, 0, ERROR_INVALID_VALUE}, Case{256, 32, 0, ERROR_INVALID_VALUE},
                          Case{5, -1, 0, ERROR_INVALID_VALUE}, Case{5, 32, -1, ERROR_INVALID_VALUE},
                          Case{5, 32, 0, ERROR_NO}, Case{5, 32, 0, ERROR_NO}, Case{255, 7, 3, ERROR_NO}}) {
        EXPECT_EQ(events.watch(c.node, c.dataId, c.index), c.code) << c.node << " " << c.dataId << " " << c.index;
    }
    EXPECT_TRUE(events.watching());
    EXPECT_EQ(events.unwatch(5, 32, 0), ERROR_NO);
    // Watched twice, held once.
    EXPECT_EQ(events.unwatch(5, 32, 0), ERROR_INVALID_VALUE);
    EXPECT_EQ(events.unwatch(255, 7, 3), ERROR_NO);
    EXPECT_FALSE(events.watching());

    for (int i = 0; i < ORQ_WATCH_MAX; ++i) ASSERT_EQ(events.watch(1 + i % 255, i, 0), ERROR_NO);
    EXPECT_EQ(events.watch(9, 100000, 0), ERROR_BUFFER_TOO_SMAL);
}

TEST(LinkNodeEvents, ATypedNodeIsDiscoveredAndLostWhenItAgesOut) {
    ORQ::test::ManagerHarness harness;
    LinkEvents events;
    harness.mm.setNodeObserver(&events);
    harness.observeAndAutoAdd();
    harness.tick(1);
    harness.mm.getWorldModel()->addComponent(ORQ::makeDeviceModel(5, 1));
    harness.mm.getWorldModel()->addComponent(ORQ::makeDeviceModel(9, 0));
    harness.tick(2);
    harness.tick(ORQ::WorldModel::maxAge + 10);

    const std::vector<orq_event> got = drain(events);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].type, ORQ_EVENT_NODE_DISCOVERED);
    EXPECT_EQ(got[0].node, 5);
    EXPECT_EQ(got[0].value, 1);
    EXPECT_EQ(got[1].type, ORQ_EVENT_NODE_DISCOVERED);
    EXPECT_EQ(got[1].node, 9);
    EXPECT_EQ(got[1].value, 0);
    for (int i : {2, 3}) {
        EXPECT_EQ(got[i].type, ORQ_EVENT_NODE_LOST);
        EXPECT_TRUE(got[i].node == 5 || got[i].node == 9);
    }
}

}  // namespace
