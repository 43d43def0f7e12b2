/*
 * Keeps one link's event queue and its watched items. Every event goes through push(), which
 * stamps it with the milliseconds since construction, appends it under queueMutex and wakes one
 * waiting taker. A full queue drops one event through giveWay() and counts it, and next() hands
 * that count out as an events-lost event before anything still queued. afterRead() reads each
 * watched item and queues a value-changed event only when the value differs from the last one
 * seen. After close() the queue stays empty and next() answers ORQ_ERROR_NO_LINK.
 */
#include "host/LinkEvents.h"

#include <algorithm>

#include "datamaps/DeviceKind.h"
#include "node/Component.h"
#include "routing/ComponentRef.h"
#include "routing/MessageManager.h"
#include "routing/WorldModel.h"

LinkEvents::LinkEvents()
    : opened(std::chrono::steady_clock::now()), lost(0), closed(false), lastState(-1), watchCount(0) {}

void LinkEvents::push(int32_t type, int node, int dataId, int index, int value) {
    const auto since = std::chrono::steady_clock::now() - opened;
    const orq_event event{type,  node, dataId, index, value,
                          static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count())};
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        // Once closed, events are discarded, so close() leaves the queue empty for good.
        if (closed) return;
        if (queue.size() >= ORQ_EVENT_QUEUE) giveWay();
        queue.push_back(event);
    }
    // The notify comes after the lock is released, so the woken taker does not block on it again.
    arrived.notify_one();
}

void LinkEvents::giveWay() {
    const auto valueChanged =
        std::find_if(queue.begin(), queue.end(), [](const orq_event& e) { return e.type == ORQ_EVENT_VALUE_CHANGED; });
    // Example: with the queue full of LINK_UP, VALUE_CHANGED, NODE_LOST, the VALUE_CHANGED event
    // goes. With no value-changed event left, the front LINK_UP goes.
    queue.erase(valueChanged != queue.end() ? valueChanged : queue.begin());
    ++lost;
}

void LinkEvents::nodeLinked(const ORQ::Component& c) {
    // A placeholder still waiting for its type reply is no node yet.
    const int code = DeviceKind::listedCode(c);
    if (code >= 0) push(ORQ_EVENT_NODE_DISCOVERED, c.ID, 0, 0, code);
}

void LinkEvents::nodeAgedOut(const ORQ::Component& c) {
    const int code = DeviceKind::listedCode(c);
    if (code >= 0) push(ORQ_EVENT_NODE_LOST, c.ID, 0, 0, code);
}

void LinkEvents::linkState(bool up) {
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        // lastState starts at -1, so the first report always queues. Repeated reports of the same
        // state queue nothing.
        if (lastState == (up ? 1 : 0)) return;
        lastState = up ? 1 : 0;
    }
    // Only the link's I/O thread reports (its first turn reports the state
    // after the open), so the states are queued in the order they happened.
    push(up ? ORQ_EVENT_LINK_UP : ORQ_EVENT_LINK_DOWN, 0, 0, 0, 0);
}

void LinkEvents::holdDropped(uint32_t n) {
    push(ORQ_EVENT_HOLD_DROPPED, 0, 0, 0, static_cast<int>(n));
}

void LinkEvents::setRefused(int node, int dataId, int index, int code) {
    push(ORQ_EVENT_SET_REFUSED, node, dataId, index, code);
}

void LinkEvents::valueChanged(int node, int dataId, int index, int value) {
    push(ORQ_EVENT_VALUE_CHANGED, node, dataId, index, value);
}

void LinkEvents::afterRead(ORQ::MessageManager& mm) {
    std::lock_guard<std::mutex> lock(watchMutex);
    for (auto first = watches.begin(); first != watches.end();) {
        // Watches are ordered by node, so [first, end) is one node's run, and its component is
        // acquired and tried only once per run.
        const auto end = std::find_if(first, watches.end(), [&](const Watch& w) { return w.node != first->node; });
        ORQ::ComponentRef use = mm.getWorldModel()->acquireComponent(static_cast<uint8_t>(first->node));
        // Never waits for a host holding the node: the next read looks again.
        if (use && use.tryLock()) {
            ORQ::Component& c = *use.get();
            const DeviceKind* kind = DeviceKind::of(c.type);
            if (kind && kind->models(c)) {
                for (auto w = first; w != end; ++w) {
                    int value = 0;
                    int slots = 1;
                    // An item the data map cannot read is skipped and keeps its seen flag and last
                    // value.
                    if (kind->get(c, &w->dataId, &w->index, 1, &value, &slots) != ERROR_NO) continue;
                    // A watch whose seen flag is still false always queues its first value.
                    if (w->seen && w->last == value) continue;
                    w->seen = true;
                    w->last = value;
                    valueChanged(w->node, w->dataId, w->index, value);
                }
            }
        }
        first = end;
    }
}

int LinkEvents::next(orq_event& event, int timeoutMs) {
    std::unique_lock<std::mutex> lock(queueMutex);
    const auto ready = [this] { return closed || lost != 0 || !queue.empty(); };
    // wait_for gives false only when the timeout passed with nothing ready, so this code means no
    // event in time.
    if (!arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) return ERROR_COMPONENT_NOT_SUPPORTED;
    // closed is tested before lost, so a closed queue never reports losses.
    if (closed) return ORQ_ERROR_NO_LINK;
    if (lost != 0) {
        // Where the events went missing is before whatever is still queued.
        const auto since = std::chrono::steady_clock::now() - opened;
        event = orq_event{ORQ_EVENT_EVENTS_LOST, 0, 0, 0, static_cast<int32_t>(lost),
                          static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count())};
        lost = 0;
        return ERROR_NO;
    }
    event = queue.front();
    queue.pop_front();
    return ERROR_NO;
}

void LinkEvents::close() {
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        closed = true;
        queue.clear();
    }
    arrived.notify_all();
}

int LinkEvents::watch(int node, int dataId, int index) {
    if (node < 1 || node > 255 || dataId < 0 || index < 0) return ERROR_INVALID_VALUE;
    std::lock_guard<std::mutex> lock(watchMutex);
    // at is the first watch of a higher node, so the duplicate check only needs to look before it,
    // and inserting there keeps the order.
    const auto at = std::find_if(watches.begin(), watches.end(), [&](const Watch& w) { return w.node > node; });
    const bool known = std::any_of(watches.begin(), at, [&](const Watch& w) {
        return w.node == node && w.dataId == dataId && w.index == index;
    });
    if (known) return ERROR_NO;
    // The limit applies only to new items. Re-watching an existing item succeeds even when the
    // list is full.
    if (watches.size() >= ORQ_WATCH_MAX) return ERROR_BUFFER_TOO_SMAL;
    watches.insert(at, Watch{node, dataId, index, false, 0});
    // watchCount mirrors the size, so watching() can be read without watchMutex.
    watchCount.store(watches.size(), std::memory_order_relaxed);
    return ERROR_NO;
}

int LinkEvents::unwatch(int node, int dataId, int index) {
    std::lock_guard<std::mutex> lock(watchMutex);
    const auto at = std::find_if(watches.begin(), watches.end(), [&](const Watch& w) {
        return w.node == node && w.dataId == dataId && w.index == index;
    });
    if (at == watches.end()) return ERROR_INVALID_VALUE;
    // Removing the watch drops its last value, so watching the item again queues its next read.
    watches.erase(at);
    watchCount.store(watches.size(), std::memory_order_relaxed);
    return ERROR_NO;
}

std::size_t LinkEvents::size() {
    std::lock_guard<std::mutex> lock(queueMutex);
    return queue.size();
}
