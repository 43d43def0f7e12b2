#pragma once
// A use of one component, held for as long as the ref lives: the world model
// never removes a component with a use, and the ref's data lock (taken by
// lock(), at most 1000 ms of waiting on a monotonic clock) is given back with
// the use on every way out, a throw included. The only way the library works
// on a component from outside its own message processing.
//
// Threads: any. One ref belongs to one thread; the use count is atomic.
// Take a ref on a component in a world model only under the world-model lock
// (WorldModel::acquireComponent does), so the clean-up sees every use; a
// component outside any world model (the ego, a test's) may be taken freely.
//
// Taking a use, locking a free lock and giving both back are inline. Measured
// reason: out of line they cost about 70 instructions of each exported
// getData (callgrind), where inline they are a few atomic instructions; every
// host call and every received report takes a ref.
#include <cstdint>
#include <mutex>

#include "node/Component.h"

namespace ORQ {

class ComponentRef {
public:
    ComponentRef() noexcept : c(nullptr) {}
    // A use of c (none for null); see the header comment for when.
    explicit ComponentRef(Component* component) noexcept : c(component) {
        if (c != nullptr) c->users.fetch_add(1);
    }
    // Unlocks, then gives the use back; the last use of a retired component
    // (ID 0) wakes its manager's main loop, whose next tick removes it.
    ~ComponentRef() { reset(); }
    ComponentRef(ComponentRef&& other) noexcept;
    ComponentRef& operator=(ComponentRef&& other) noexcept;
    ComponentRef(const ComponentRef&) = delete;
    ComponentRef& operator=(const ComponentRef&) = delete;

    // Takes the data lock unless the ref holds it already; false when the
    // ref is empty or the lock was not free within 1000 ms.
    bool lock() {
        if (c == nullptr) return false;
        if (data.owns_lock()) return true;
        if (c->mutexData.try_lock()) {
            data = std::unique_lock<DataLock>(c->mutexData, std::adopt_lock);
            return true;
        }
        return lockWaiting();
    }
    // Takes the data lock only if it is free now (or the ref holds it).
    bool tryLock();
    // True while this ref holds the data lock.
    bool locked() const { return data.owns_lock(); }

    Component* get() const { return c; }
    Component* operator->() const { return c; }
    explicit operator bool() const { return c != nullptr; }

private:
    void reset() noexcept {
        // The lock goes before the use: once the use is back the component
        // may be destroyed.
        if (data.owns_lock()) data.unlock();
        data.release();
        if (c == nullptr) return;
        // Read before the use goes: from then on c may be destroyed.
        const bool retired = c->ID == 0;
        MessageManager* manager = c->mm;
        if (c->users.fetch_sub(1) == 1 && retired && manager != nullptr) wakeForRetired(manager);
        c = nullptr;
    }
    // lock() when the lock is taken: waits up to its limit.
    bool lockWaiting();
    // The last use of a retired component wakes the main loop to remove it.
    static void wakeForRetired(MessageManager* manager);

    Component* c;
    std::unique_lock<DataLock> data;
};

}  // namespace ORQ
