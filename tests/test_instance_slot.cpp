// The slot of the current start: a replacement waits for the calls that
// still use the instance it replaces, and only for those.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "host/InstanceSlot.h"
#include "host/LibraryInstance.h"
#include "routing/MessageManager.h"
#include "wire/MessageSystem.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

struct SlotTest : ::testing::Test {
    ORQ::MessageManager mm;
    ORQ::MessageSystem ms;
    InstanceSlot slot;

    std::unique_ptr<LibraryInstance> instance() { return std::unique_ptr<LibraryInstance>(new LibraryInstance(&mm, &ms)); }
};

TEST_F(SlotTest, AUseFindsWhatTheSlotHoldsOrNothing) {
    EXPECT_FALSE(slot.use());
    std::unique_ptr<LibraryInstance> first = instance();
    LibraryInstance* held = first.get();
    slot.replace(std::move(first));
    {
        const InstanceSlot::Use use = slot.use();
        ASSERT_TRUE(use);
        EXPECT_EQ(held, &*use);
        EXPECT_EQ(held, slot.owned());
    }
    slot.replace(nullptr);
    EXPECT_FALSE(slot.use());
    EXPECT_EQ(nullptr, slot.owned());
}

TEST_F(SlotTest, AReplacementWaitsForTheCallStillUsingThePreviousInstance) {
    slot.replace(instance());
    std::promise<void> taken, release;
    std::atomic<bool> released(false);
    std::thread call([&] {
        const InstanceSlot::Use use = slot.use();
        taken.set_value();
        release.get_future().wait();
        released = true;
    });
    taken.get_future().wait();
    std::future<void> replaced = std::async(std::launch::async, [&] { slot.replace(instance()); });
    EXPECT_EQ(std::future_status::timeout, replaced.wait_for(milliseconds(30)));
    EXPECT_TRUE(slot.use()) << "calls made meanwhile find the next instance";
    release.set_value();
    ASSERT_EQ(std::future_status::ready, replaced.wait_for(seconds(10)));
    EXPECT_TRUE(released);
    call.join();
}

// Host threads whose calls overlap never leave the slot free of calls; those
// that came after the replacement must not hold it up.
TEST_F(SlotTest, AStreamOfLaterCallsDoesNotHoldUpAReplacement) {
    slot.replace(instance());
    std::atomic<bool> stop(false);
    std::vector<std::thread> hosts;
    for (int t = 0; t < 2; ++t) {
        hosts.emplace_back([&] {
            // Each call begins before the one before it ends.
            std::unique_ptr<InstanceSlot::Use> held(new InstanceSlot::Use(slot));
            while (!stop) {
                std::unique_ptr<InstanceSlot::Use> next(new InstanceSlot::Use(slot));
                held = std::move(next);
            }
        });
    }
    std::future<void> replaced = std::async(std::launch::async, [&] {
        for (int i = 0; i < 20; ++i) slot.replace(instance());
    });
    EXPECT_EQ(std::future_status::ready, replaced.wait_for(seconds(10)));
    stop = true;
    for (std::thread& h : hosts) h.join();
    replaced.wait();
}

}  // namespace
