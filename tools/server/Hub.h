#pragma once
// What the server's sessions share: the count of stream clients (their limit
// is checked against it), the latest picture of the vehicle with its stream
// messages and its nodes' answers to GET /api/nodes/{id}, and the last minute
// of charted values and sets (History, sampled by the server's timer through
// sampleHistory, sets recorded by the Api).
//
// Pictures are taken on demand, at most every minInterval, however many
// clients ask: the load on the library does not grow with the number of
// clients or requests. The delta from a picture to the latest is computed
// once for all the clients that were sent that picture: clients at 50 Hz
// while pictures are taken every 15 to 20 ms were sent one of two or three
// pictures, and computing each client's delta of its own made up 69% of the
// server's work with 16 such clients. A node's answer is rendered once per
// picture: building and writing its JSON was 70% of the cost of such a
// request when each request read and rendered the node anew.
//
// Used from the server's one I/O thread only; no lock. Sessions hold it by
// shared pointer, so it outlives the last of them whatever order the server
// is torn down in.
#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "History.h"
#include "Snapshot.h"

class Vehicle;

class Hub {
public:
    using Clock = std::chrono::steady_clock;
    using Picture = std::shared_ptr<const Snapshot>;

    static constexpr std::chrono::milliseconds minInterval{15};

    explicit Hub(const Vehicle& vehicle);

    // The latest picture, taken now when the last one is older than minInterval.
    Picture current();
    // The message that brings a client that was sent `sent` (null: nothing
    // yet) to `now` (the result of current()); empty when nothing changed.
    std::string messageFor(const Picture& sent, const Picture& now);
    std::string fullMessage(const Picture& now);
    // GET /api/nodes/{id}'s answer from the latest picture (Snapshot::nodeAnswer);
    // null when the node is not in it. A node that is known now but was not
    // when the picture was taken gets a new picture, so that a node listed by
    // GET /api/nodes is found.
    const std::string* nodeAnswer(int id);
    // Records the charted values of this moment.
    void sampleHistory();

    int streamClients = 0;   // WebSocket streams open
    History history;

private:
    void take(Clock::time_point now);
    static std::string deltaMessage(const Snapshot& sent, const Snapshot& now);

    const Vehicle& vehicle;
    Picture latest;
    Clock::time_point takenAt;
    std::string latestFull;       // cache of fullMessage(latest)
    // Cache of the delta from each picture a client was sent to latest;
    // holds those pictures until the next is taken (at most one per client).
    std::map<Picture, std::string> latestDeltas;
    std::map<int, std::string> latestAnswers;   // cache of nodeAnswer for latest; empty: none
};
