#pragma once
// The latest events of one link as the server took them from the library
// (orq_next_event), numbered from 1 on, for that link's stream clients: each
// client is sent the events numbered above the last one it was sent.
//
// Bounded: the last maxEvents are kept. A client that fell further behind is
// told how many it missed ("missed"); the library's own count of events it
// gave way is passed on as an "events-lost" event.
//
// Used from the server's one I/O thread only; no lock.
#include <cstdint>
#include <deque>

#include <nlohmann/json.hpp>

#include "Links.h"

class EventLog {
public:
    static constexpr size_t maxEvents = 256;

    void record(const orq_event& event);
    // Number of the latest event (0: none yet).
    uint64_t last() const { return count; }
    // {"kind":"events","events":[...]} with the events numbered above after,
    // oldest first, and "missed" when some of them are no longer kept; null
    // when there is none.
    nlohmann::json message(uint64_t after) const;

    // "node-discovered", "link-down", ...; "unknown" for a type of no name.
    static const char* typeName(int type);

private:
    std::deque<orq_event> events;   // the event numbered count is at the back
    uint64_t count = 0;
};
