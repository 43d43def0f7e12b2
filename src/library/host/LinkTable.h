#pragma once
// The links of the handle API (Links.h): up to ORQ_LINKS_MAX at once, each in
// an entry of its own, and the handles that name them.
//
// A handle is (generation * entryStride + entry + 1): the entry's
// generation moves on at every open, so a handle of a closed link never names
// the next link of its entry (until 2^24 opens of one entry later). A call
// finds the instance through the entry's InstanceSlot and then checks that
// the entry's handle is still its own: the handle is published only after the
// instance is in the slot and withdrawn before it leaves, so a call that
// passes the check holds the instance its handle named, and the close waits
// for it (InstanceSlot).
//
// Threads: every function from any thread. `mutex` guards each entry's state
// and name; it is held only to look at or change them, never while a link
// opens, stops or is waited for. An entry's slot is owned (InstanceSlot) by
// the thread that moved the entry to opening or closing, until it moves it on.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "host/InstanceSlot.h"
#include "host/LibraryInstance.h"
#include "host/Links.h"
#include "log/LogScope.h"

class LinkTable {
public:
    static constexpr int32_t entryStride = 128;
    static_assert(ORQ_LINKS_MAX <= entryStride, "an entry's index fits the handle's low part");

    // The table of the process: its links are stopped and freed when the
    // library is unloaded or the process ends.
    static LinkTable& process();

    // See orq_open and orq_close.
    int open(const char* connection, int ownId, const char* name, orq_link* handle);
    int close(orq_link handle);

    // call(instance) on the link `handle` names, held in use and under its
    // name (LogScope) for the call; ORQ_ERROR_NO_LINK when it names none.
    template <class Call>
    int on(orq_link handle, Call call);

private:
    enum class State { free, opening, open, closing };
    struct Entry {
        InstanceSlot slot;
        std::atomic<orq_link> handle{0};  // 0 while no open link is in the slot
        uint32_t generation = 0;          // opens of this entry (under mutex)
        State state = State::free;        // under mutex
        char name[ORQ_NAME_MAX + 1] = {};  // under mutex; "" for none
    };

    // Whether a link of that name is open or opening; mutex held.
    bool nameTaken(const char* name) const;
    // The entry a handle's low part names, or null.
    Entry* entryOf(orq_link handle);
    // Back to free, after a failed open or a close.
    void release(Entry& entry);

    std::mutex mutex;
    Entry entries[ORQ_LINKS_MAX];
};

template <class Call>
int LinkTable::on(orq_link handle, Call call) {
    Entry* entry = entryOf(handle);
    if (entry == nullptr) return ORQ_ERROR_NO_LINK;
    const InstanceSlot::Use instance = entry->slot.use();
    if (!instance || entry->handle.load() != handle) return ORQ_ERROR_NO_LINK;
    const ORQ::LogScope scope(instance->name());
    return call(*instance);
}
