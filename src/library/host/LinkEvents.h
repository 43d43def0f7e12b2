#pragma once
// The events of one link (Links.h) and the items its host watches: a bounded
// queue the library's threads fill and the host drains.
//
// Filling never waits for the host: a full queue gives way, the oldest
// value-changed event first and, only when none is left, the oldest event of
// any kind; the count of events given way comes out first at the next take
// (ORQ_EVENT_EVENTS_LOST). Lifecycle events are therefore never dropped while
// a value-changed event is left to drop.
//
// Watched items are read after every read of the link (afterRead(), I/O
// thread) through the data maps, as the host would read them, and an event is
// queued when the value differs from the last one seen (or is the first one).
// A node whose data lock a host holds right then is looked at after the next
// read instead of waited for. Measured cost: see docs/performance.md
// ("Several links and events").
//
// Threads: the NodeObserver calls come with the world-model lock held (the
// receive path, the main loop); linkState(), holdDropped() and afterRead() on
// the link's threads; setRefused() on any host thread; next(), close(),
// watch() and unwatch() on any host thread.
//
// Locks: queueMutex guards the queue, `lost`, `closed` and the last link
// state; it is innermost (taken under the world-model and data locks, and
// under watchMutex). watchMutex guards the watched items; afterRead() holds it
// while it takes the world-model lock and tries data locks.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "host/Links.h"
#include "routing/NodeObserver.h"

namespace ORQ {
class MessageManager;
}

class LinkEvents : public ORQ::NodeObserver {
public:
    LinkEvents();
    LinkEvents(const LinkEvents&) = delete;
    LinkEvents& operator=(const LinkEvents&) = delete;

    // --- The library's threads.
    void nodeLinked(const ORQ::Component& c) override;
    void nodeAgedOut(const ORQ::Component& c) override;
    // Whether the link can send now: an up or down event when that differs
    // from the last one queued (the first call always queues one).
    void linkState(bool up);
    // n (> 0) queued messages were dropped by the hold.
    void holdDropped(uint32_t n);
    // A set of the host on node got `code` (non-zero) for its first item.
    void setRefused(int node, int dataId, int index, int code);
    // A watched item was read with a value it did not have before.
    void valueChanged(int node, int dataId, int index, int value);
    // Whether any item is watched (cheap: looked at after every read).
    bool watching() const { return watchCount.load(std::memory_order_relaxed) != 0; }
    // Reads the watched items of mm's world model, queueing their changes.
    void afterRead(ORQ::MessageManager& mm);

    // --- Host threads.
    // See orq_next_event (Links.h) for the codes.
    int next(orq_event& event, int timeoutMs);
    // Ends every wait; next() gives ORQ_ERROR_NO_LINK from now on.
    void close();
    int watch(int node, int dataId, int index);
    int unwatch(int node, int dataId, int index);

    // Queued now (tests).
    std::size_t size();

private:
    struct Watch {
        int node;
        int dataId;
        int index;
        bool seen;  // a value was read since the watch began
        int last;
    };

    void push(int32_t type, int node, int dataId, int index, int value);
    // Lock held: makes room for one more event.
    void giveWay();

    const std::chrono::steady_clock::time_point opened;

    std::mutex queueMutex;
    std::condition_variable arrived;
    std::deque<orq_event> queue;
    uint32_t lost;
    bool closed;
    int lastState;  // -1 none queued yet, else the last up (1) or down (0)

    std::mutex watchMutex;
    std::vector<Watch> watches;  // ordered by node
    std::atomic<std::size_t> watchCount;
};
