#pragma once
// What the server's sessions share about one link: its name and connection,
// the count of its stream clients, the latest picture of its vehicle with its
// stream messages and its nodes' answers to GET /api/nodes/{id}, the last
// minute of charted values and sets (History, sampled by the server's timer
// through sampleHistory, sets recorded by the Api), and its latest events
// (EventLog, taken from the library by the server's timer through
// drainEvents, which wakes the link's stream clients at once). Every stream
// message it renders names the link ("linkName").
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
// is torn down in; it holds its stream clients by weak pointer only.
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "EventLog.h"
#include "History.h"
#include "Snapshot.h"

class StreamSession;
class Vehicle;

class Hub {
public:
    using Clock = std::chrono::steady_clock;
    using Picture = std::shared_ptr<const Snapshot>;

    static constexpr std::chrono::milliseconds minInterval{15};

    Hub(const std::string& name, const std::string& connection, const Vehicle& vehicle);

    const std::string& name() const { return linkName; }
    const std::string& connection() const { return linkConnection; }
    const Vehicle& vehicle() const { return link; }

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
    // The sets made through the server numbered above after, as a stream
    // message; empty when there is none.
    std::string setsMessage(uint64_t after, Clock::time_point now) const;
    // The events numbered above after, as a stream message; empty when none.
    std::string eventsMessage(uint64_t after) const;
    // Records the charted values of this moment.
    void sampleHistory();
    // Takes the link's waiting events into the log, without waiting, and
    // tells the stream clients when there were any.
    void drainEvents();
    // Adds a stream client to be told of new events (StreamSession::eventsDue).
    void listen(const std::weak_ptr<StreamSession>& client);

    int streamClients = 0;   // WebSocket streams open
    History history;
    EventLog events;

private:
    void take(Clock::time_point now);
    std::string deltaMessage(const Snapshot& sent, const Snapshot& now) const;
    // message with the link's name, as text.
    std::string named(nlohmann::json message) const;

    const std::string linkName;
    const std::string linkConnection;
    const Vehicle& link;
    Picture latest;
    Clock::time_point takenAt;
    std::string latestFull;       // cache of fullMessage(latest)
    // Cache of the delta from each picture a client was sent to latest;
    // holds those pictures until the next is taken (at most one per client).
    std::map<Picture, std::string> latestDeltas;
    std::map<int, std::string> latestAnswers;   // cache of nodeAnswer for latest; empty: none
    std::vector<std::weak_ptr<StreamSession>> listeners;   // expired once a client ends
};
