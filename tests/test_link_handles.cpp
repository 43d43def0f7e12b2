// The handle API's contract on its own: what opens, what a handle that names
// no open link gets from every call, the names and their log lines, and the
// first events of a link, over a pseudo-terminal in this process.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "DeviceFrames.h"
#include "ProcessProbe.h"
#include "host/Dll.h"
#include "host/Links.h"
#include "Pty.h"
#include "StdoutCapture.h"

namespace {

using ORQ::test::Pty;
using ORQ::test::StdoutCapture;

// Every call that takes a handle, made with `h`.
std::vector<std::pair<const char*, std::function<int(orq_link)>>> everyCall() {
    static int value, slots, ids[4], types[4], dataIds[1] = {32}, indexes[1] = {0};
    static orq_stats stats;
    static orq_event event;
    static char name[32];
    return {
        {"get", [](orq_link h) { return orq_get(h, 5, 32, 0, &value); }},
        {"set", [](orq_link h) { return orq_set(h, 5, 32, 0, 1); }},
        {"get_many", [](orq_link h) { slots = 1; return orq_get_many(h, 5, dataIds, indexes, 1, &value, &slots); }},
        {"set_many", [](orq_link h) { slots = 1; return orq_set_many(h, 5, dataIds, indexes, 1, &value, &slots); }},
        {"nodes", [](orq_link h) { slots = 4; return orq_nodes(h, ids, types, &slots); }},
        {"wait_node", [](orq_link h) { return orq_wait_node(h, 5, 0); }},
        {"capture_start", [](orq_link h) { return orq_capture_start(h, "/nonexistent-dir/x.orqcap"); }},
        {"capture_stop", [](orq_link h) { return orq_capture_stop(h); }},
        {"link_stats", [](orq_link h) { return orq_link_stats(h, &stats); }},
        {"link_name", [](orq_link h) { return orq_link_name(h, name, sizeof name); }},
        {"next_event", [](orq_link h) { return orq_next_event(h, &event, 0); }},
        {"watch", [](orq_link h) { return orq_watch(h, 5, 32, 0); }},
        {"unwatch", [](orq_link h) { return orq_unwatch(h, 5, 32, 0); }},
        {"close", [](orq_link h) { return orq_close(h); }},
    };
}

TEST(LinkHandles, AHandleThatNamesNoOpenLinkGetsACodeFromEveryCall) {
    Pty device;
    orq_link h = 0;
    ASSERT_EQ(orq_open(device.slavePath().c_str(), 1, "first", &h), ERROR_NO);
    ASSERT_GT(h, 0);
    ASSERT_EQ(orq_close(h), ERROR_NO);
    // The entry is used again; the old handle must not name the new link.
    orq_link next = 0;
    ASSERT_EQ(orq_open(device.slavePath().c_str(), 1, "second", &next), ERROR_NO);
    EXPECT_NE(next, h);
    for (orq_link stale : {h, 0, -1, 1000000, 0x7FFFFFFF}) {
        for (const auto& call : everyCall()) {
            EXPECT_EQ(call.second(stale), ORQ_ERROR_NO_LINK) << call.first << " on " << stale;
        }
    }
    char name[8];
    EXPECT_EQ(orq_link_name(next, name, sizeof name), ERROR_NO);
    EXPECT_STREQ(name, "second");
    EXPECT_EQ(orq_link_name(next, name, 6), ERROR_BUFFER_TOO_SMAL);
    EXPECT_EQ(orq_close(next), ERROR_NO);
}

TEST(LinkHandles, OpenChecksItsArgumentsAndKeepsNamesUnique) {
    Pty device;
    const char* path = device.slavePath().c_str();
    orq_link h = 0;
    struct Case {
        const char* connection;
        int ownId;
        const char* name;
        int code;
    };
    for (const Case& c : {Case{nullptr, 1, "a", ERROR_INVALID_VALUE}, Case{path, 0, "a", ERROR_INVALID_VALUE},
                          Case{path, 256, "a", ERROR_INVALID_VALUE}, Case{path, 1, "a b", ERROR_INVALID_VALUE},
                          Case{path, 1, "../up", ERROR_INVALID_VALUE}, Case{path, 1, "radio\n2", ERROR_INVALID_VALUE},
                          Case{path, 1, "abcdefghijklmnopqrstuvwxyz012345", ERROR_INVALID_VALUE},
                          Case{"tcp:127.0.0.1:1", 1, "a", ERROR_START_DLL}}) {
        EXPECT_EQ(orq_open(c.connection, c.ownId, c.name, &h), c.code) << (c.name ? c.name : "");
    }
    EXPECT_EQ(orq_open(path, 1, "a", nullptr), ERROR_INVALID_VALUE);

    // A device is held by one link at a time: one for each link open at once.
    Pty second, third;
    orq_link named = 0, unnamed = 0, again = 0;
    ASSERT_EQ(orq_open(path, 1, "radio-2.a_b", &named), ERROR_NO);
    EXPECT_EQ(orq_open(second.slavePath().c_str(), 1, "radio-2.a_b", &again), ERROR_INVALID_VALUE);
    // Links without a name never clash.
    ASSERT_EQ(orq_open(second.slavePath().c_str(), 1, nullptr, &unnamed), ERROR_NO);
    ASSERT_EQ(orq_open(third.slavePath().c_str(), 1, "", &again), ERROR_NO);
    EXPECT_EQ(orq_close(again), ERROR_NO);
    EXPECT_EQ(orq_close(named), ERROR_NO);
    // Free again once closed.
    ASSERT_EQ(orq_open(third.slavePath().c_str(), 1, "radio-2.a_b", &named), ERROR_NO);
    EXPECT_EQ(orq_close(named), ERROR_NO);
    EXPECT_EQ(orq_close(unnamed), ERROR_NO);
}

TEST(LinkHandles, ANamedLinkLogsUnderItsNameAndTheDefaultLinkAsBefore) {
    StdoutCapture out;
    orq_link h = 0;
    EXPECT_EQ(orq_open("/dev/orq-no-such-device", 1, "radio2", &h), ERROR_START_DLL);
    EXPECT_TRUE(out.waitForLine("[radio2] [DLL] error init uart, shutdown!!!", std::chrono::seconds(10)));
    EXPECT_EQ(init(1, 0, "/dev/orq-no-such-device"), ERROR_START_DLL);
    EXPECT_TRUE(out.waitForLine("[DLL] error init uart, shutdown!!!", std::chrono::seconds(10)));
    deinit();
    // Every line of the failed open carried the name.
    bool sawOpen = false;
    for (const std::string& line : out.lines()) {
        if (line.find("[radio2] ") == 0) sawOpen = true;
        if (line.find("radio2") != std::string::npos) {
            EXPECT_EQ(line.find("[radio2] "), 0u) << line;
        }
    }
    EXPECT_TRUE(sawOpen);
}

TEST(LinkHandles, ALinkSaysItIsUpAndReportsARefusedSet) {
    Pty device;
    orq_link h = 0;
    ASSERT_EQ(orq_open(device.slavePath().c_str(), 1, "up", &h), ERROR_NO);
    orq_event e{};
    ASSERT_EQ(orq_next_event(h, &e, 20000), ERROR_NO);
    EXPECT_EQ(e.type, ORQ_EVENT_LINK_UP);
    orq_stats stats{};
    ASSERT_EQ(orq_link_stats(h, &stats), ERROR_NO);
    EXPECT_EQ(stats.up, 1);
    // The link's own ID holds its statistics, which change at every read: not watched.
    EXPECT_EQ(orq_watch(h, 1, 46, 0), ERROR_INVALID_VALUE);

    // No node 5 is known: the set is refused, and the event says so.
    EXPECT_EQ(orq_set(h, 5, 32, 0, 2), ERROR_COMPONENT_NOT_SUPPORTED);
    ASSERT_EQ(orq_next_event(h, &e, 20000), ERROR_NO);
    EXPECT_EQ(e.type, ORQ_EVENT_SET_REFUSED);
    EXPECT_EQ(e.node, 5);
    EXPECT_EQ(e.dataId, 32);
    EXPECT_EQ(e.value, ERROR_COMPONENT_NOT_SUPPORTED);
    EXPECT_EQ(orq_next_event(h, &e, 0), ERROR_COMPONENT_NOT_SUPPORTED);

    // A board is heard: its type is asked for, and what went out is counted.
    const ORQ::test::Bytes typeRequest = ORQ::test::smalFrame(3, 1, 5, 0);
    device.write(ORQ::test::smalFrame(30, 5, 1, 0, {0xd7, 0x00}));
    ASSERT_TRUE(device.waitForSequence(typeRequest, std::chrono::seconds(20)));
    EXPECT_TRUE(ORQ::test::eventually(
        [&] {
            return orq_link_stats(h, &stats) == ERROR_NO && stats.framesSent >= 1 &&
                   stats.bytesSent >= typeRequest.size() && stats.framesReceived >= 1;
        },
        std::chrono::seconds(20)))
        << stats.framesSent << " frames, " << stats.bytesSent << " bytes sent";

    // Gone: the link goes down.
    device.close();
    ASSERT_EQ(orq_next_event(h, &e, 20000), ERROR_NO);
    EXPECT_EQ(e.type, ORQ_EVENT_LINK_DOWN);
    EXPECT_EQ(orq_close(h), ERROR_NO);
}

}  // namespace
