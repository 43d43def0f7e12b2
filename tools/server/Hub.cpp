/*
 * Caches, for one link, the latest vehicle picture and what is rendered from it: the full stream
 * message, the deltas keyed by the picture a client was last sent, and the node answers. take()
 * replaces the picture and empties all three caches, so every cached string belongs to latest;
 * messages for an older picture are rendered afresh each time. drainEvents() moves the library's
 * events into the log and wakes the listening stream clients.
 */
#include "Hub.h"

#include <algorithm>

#include "StreamSession.h"
#include "Vehicle.h"

Hub::Hub(const std::string& name, const std::string& connection, const Vehicle& v)
    : linkName(name), linkConnection(connection), link(v) {}

void Hub::take(Clock::time_point now) {
    latest = std::make_shared<const Snapshot>(link.sample(latest.get()));
    takenAt = now;
    latestFull.clear();
    latestDeltas.clear();
    latestAnswers.clear();
}

Hub::Picture Hub::current() {
    const Clock::time_point now = Clock::now();
    // With minInterval at 15 ms, a picture taken at t serves every caller until t+15 ms; the first
    // call from then on takes a new one.
    if (!latest || now - takenAt >= minInterval) take(now);
    return latest;
}

const std::string* Hub::nodeAnswer(int id) {
    current();
    auto cached = latestAnswers.find(id);
    if (cached == latestAnswers.end()) {
        auto node = latest->nodes.find(id);
        // Only a node the link knows (typeOf not negative) forces a new picture; an unknown ID
        // returns null without sampling.
        if (node == latest->nodes.end() && link.typeOf(id) >= 0) {
            take(Clock::now());
            node = latest->nodes.find(id);
        }
        if (node == latest->nodes.end()) return nullptr;
        const nlohmann::json answer = Snapshot::nodeAnswer(node->second);
        // An empty string marks a node whose answer is null, so that result is cached too and
        // gives null again on the next call.
        cached = latestAnswers.emplace(id, answer.is_null() ? std::string() : answer.dump()).first;
    }
    return cached->second.empty() ? nullptr : &cached->second;
}

std::string Hub::named(nlohmann::json message) const {
    if (message.is_null()) return std::string();
    message["linkName"] = linkName;
    return message.dump();
}

std::string Hub::fullMessage(const Picture& now) {
    if (now != latest) return named(now->full());
    if (latestFull.empty()) latestFull = named(latest->full());
    return latestFull;
}

std::string Hub::messageFor(const Picture& sent, const Picture& now) {
    if (!sent) return fullMessage(now);
    if (sent == now) return std::string();
    if (now != latest) return deltaMessage(*sent, *now);
    auto cached = latestDeltas.find(sent);
    // Clients that were sent the same picture share one computed delta, until the next take clears
    // the map.
    if (cached == latestDeltas.end()) cached = latestDeltas.emplace(sent, deltaMessage(*sent, *now)).first;
    return cached->second;
}

std::string Hub::deltaMessage(const Snapshot& sent, const Snapshot& now) const { return named(now.delta(sent)); }

std::string Hub::setsMessage(uint64_t after, Clock::time_point now) const {
    return named(history.setsMessage(after, now));
}

std::string Hub::eventsMessage(uint64_t after) const { return named(events.message(after)); }

void Hub::sampleHistory() { history.sample(link, History::Clock::now()); }

void Hub::drainEvents() {
    // As many as the library's queue holds at most: the thread goes on to
    // other work even while the link keeps adding events.
    const uint64_t before = events.last();
    orq_event event;
    for (int i = 0; i < ORQ_EVENT_QUEUE && link.nextEvent(event); ++i) events.record(event);
    // When no new event arrived, the listener list is neither pruned nor told.
    if (events.last() == before) return;
    listeners.erase(std::remove_if(listeners.begin(), listeners.end(),
                                   [](const std::weak_ptr<StreamSession>& c) { return c.expired(); }),
                    listeners.end());
    // A copy: a client told may end, and so leave the list, meanwhile.
    const std::vector<std::weak_ptr<StreamSession>> told = listeners;
    for (const std::weak_ptr<StreamSession>& client : told) {
        if (const std::shared_ptr<StreamSession> c = client.lock()) c->eventsDue();
    }
}

void Hub::listen(const std::weak_ptr<StreamSession>& client) { listeners.push_back(client); }
