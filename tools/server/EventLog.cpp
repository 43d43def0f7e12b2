/*
 * Keeps the latest events in a bounded queue, numbering every event ever recorded from 1.
 * message() turns those after a given number into a JSON message and counts how many fell out of
 * the queue before they could be sent.
 */
#include "EventLog.h"

#include "ErrorName.h"

using nlohmann::json;

const char* EventLog::typeName(int type) {
    switch (type) {
        case ORQ_EVENT_NODE_DISCOVERED: return "node-discovered";
        case ORQ_EVENT_NODE_LOST: return "node-lost";
        case ORQ_EVENT_LINK_UP: return "link-up";
        case ORQ_EVENT_LINK_DOWN: return "link-down";
        case ORQ_EVENT_SET_REFUSED: return "set-refused";
        case ORQ_EVENT_HOLD_DROPPED: return "hold-dropped";
        case ORQ_EVENT_VALUE_CHANGED: return "value-changed";
        case ORQ_EVENT_EVENTS_LOST: return "events-lost";
        default: return "unknown";
    }
}

void EventLog::record(const orq_event& event) {
    events.push_back(event);
    // count never shrinks, so an event keeps its number after older events are dropped.
    ++count;
    while (events.size() > maxEvents) events.pop_front();
}

json EventLog::message(uint64_t after) const {
    if (after >= count) return nullptr;
    // Held events are numbered oldest through count. With count 10 and four held, oldest is 7:
    // after 3 sends 7 to 10 with missed 3, after 8 sends 9 and 10, and after 10 gives null.
    const uint64_t oldest = count - events.size() + 1;
    json list = json::array();
    for (uint64_t number = after < oldest ? oldest : after + 1; number <= count; ++number) {
        const orq_event& e = events[static_cast<size_t>(number - oldest)];
        json item{{"number", number}, {"type", typeName(e.type)}, {"node", e.node},   {"dataId", e.dataId},
                  {"index", e.index},  {"value", e.value},        {"timeMs", e.timeMs}};
        if (e.type == ORQ_EVENT_SET_REFUSED) item["codeName"] = ErrorName::of(e.value);
        list.push_back(std::move(item));
    }
    json out{{"kind", "events"}, {"events", std::move(list)}};
    if (after + 1 < oldest) out["missed"] = oldest - after - 1;
    return out;
}
