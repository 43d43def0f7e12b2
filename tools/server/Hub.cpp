#include "Hub.h"

#include "Vehicle.h"

Hub::Hub(const Vehicle& v) : vehicle(v) {}

void Hub::take(Clock::time_point now) {
    latest = std::make_shared<const Snapshot>(vehicle.sample(latest.get()));
    takenAt = now;
    latestFull.clear();
    latestDeltas.clear();
    latestAnswers.clear();
}

Hub::Picture Hub::current() {
    const Clock::time_point now = Clock::now();
    if (!latest || now - takenAt >= minInterval) take(now);
    return latest;
}

const std::string* Hub::nodeAnswer(int id) {
    current();
    auto cached = latestAnswers.find(id);
    if (cached == latestAnswers.end()) {
        auto node = latest->nodes.find(id);
        if (node == latest->nodes.end() && vehicle.typeOf(id) >= 0) {
            take(Clock::now());
            node = latest->nodes.find(id);
        }
        if (node == latest->nodes.end()) return nullptr;
        const nlohmann::json answer = Snapshot::nodeAnswer(node->second);
        cached = latestAnswers.emplace(id, answer.is_null() ? std::string() : answer.dump()).first;
    }
    return cached->second.empty() ? nullptr : &cached->second;
}

std::string Hub::fullMessage(const Picture& now) {
    if (now != latest) return now->full().dump();
    if (latestFull.empty()) latestFull = latest->full().dump();
    return latestFull;
}

std::string Hub::messageFor(const Picture& sent, const Picture& now) {
    if (!sent) return fullMessage(now);
    if (sent == now) return std::string();
    if (now != latest) return deltaMessage(*sent, *now);
    auto cached = latestDeltas.find(sent);
    if (cached == latestDeltas.end()) cached = latestDeltas.emplace(sent, deltaMessage(*sent, *now)).first;
    return cached->second;
}

std::string Hub::deltaMessage(const Snapshot& sent, const Snapshot& now) {
    const nlohmann::json d = now.delta(sent);
    return d.is_null() ? std::string() : d.dump();
}

void Hub::sampleHistory() { history.sample(vehicle, History::Clock::now()); }
