#pragma once
// One WebSocket client of one link's stream: every 1/hz seconds it sends what
// changed since the picture the client was sent last (nothing when nothing
// changed), or, when sets were made through the server since the client was
// last told, those sets ({"kind":"sets"}, History); when both are due, ticks
// alternate between them. A set is never skipped for a slow client, as long
// as the history keeps it. The link's events ({"kind":"events"}, EventLog)
// go out as soon as the hub has them (eventsDue), between ticks.
//
// At most one message is in flight. A tick that finds a picture or sets
// still being written is skipped, and the client is sent the whole picture
// once it has caught up, so a slow client costs neither memory nor time of
// the link. Events that come while a message is being written follow it
// once it is written, as one message; a tick that finds events being
// written is made right after them. Incoming messages are read and dropped.
//
// Lives on the server's I/O thread, owned by its own pending operations
// (shared_from_this); its hub holds it by weak pointer. Counted in
// Hub::streamClients from construction on.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "Api.h"
#include "Hub.h"

class StreamSession : public std::enable_shared_from_this<StreamSession> {
public:
    StreamSession(boost::beast::tcp_stream&& stream, std::shared_ptr<Hub> hub, int hz);
    ~StreamSession();
    StreamSession(const StreamSession&) = delete;
    StreamSession& operator=(const StreamSession&) = delete;

    // Completes the handshake of upgrade, accepting protocol when not empty.
    void start(const Api::Request& upgrade, const std::string& protocol);
    // The hub has events the client was not sent yet.
    void eventsDue();

private:
    void onAccept(boost::beast::error_code ec);
    void read();
    void tick();
    // The tick's message: sets or what changed, as their turn is.
    void sendTick(std::chrono::steady_clock::time_point now);
    void sendEvents();
    void write(std::string message, bool events);
    // The message of the sets not yet sent (empty: none), marked as sent.
    std::string takeSets(std::chrono::steady_clock::time_point now);
    // The message that brings the client to the latest picture (empty:
    // nothing changed), marked as sent.
    std::string nextPicture();
    void onWrite(boost::beast::error_code ec);
    void stop();

    boost::beast::websocket::stream<boost::beast::tcp_stream> ws;
    boost::asio::steady_timer timer;
    boost::beast::flat_buffer in;
    std::string out;              // the message being written
    Hub::Picture sent;            // what the client has (null: nothing yet)
    uint64_t setsSent;            // number of the last set the client was told of
    uint64_t eventsSent;          // number of the last event the client was sent
    std::shared_ptr<Hub> hub;
    std::chrono::steady_clock::duration period;
    bool writing = false;
    bool writingEvents = false;   // what is being written is events
    bool eventsWaiting = false;   // events came while writing: send them next
    bool tickWaiting = false;     // a tick came while events were written: make it next
    bool behind = false;          // a tick was skipped: send the whole picture next
    bool setsLast = false;        // the last message sent was one of sets
    bool stopped = false;
};
