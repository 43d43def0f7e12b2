/*
 * Carries the link over one UDP socket: openLink binds it, to the listening address or, for
 * udpout, to a port of its own, and readSome checks each datagram's sender before the handler sees
 * it. Writes go to `peer`, through asio on the I/O thread or as one non-blocking sendto from a
 * host thread. The peer is set at construction when fixed, otherwise learnPeer takes it from a
 * datagram holding a frame, and the atomic `heard` tells host threads it exists. In udpout mode a
 * timer drives hello(), which sends empty datagrams while the peer is silent.
 */
#include "link/UdpLink.h"

#include <chrono>
#include <cstring>
#include <sys/socket.h>
#include <vector>

#include "log/LogLine.h"
#include "wire/MessageSystem.h"

namespace ORQ {

namespace {

using Endpoint = boost::asio::ip::udp::endpoint;

// Copies the raw socket-address bytes; resize() sets the endpoint's length to match the family.
Endpoint endpointOf(const ConnectionString::Address& a) {
    Endpoint e;
    std::memcpy(e.data(), &a.address, a.size);
    e.resize(a.size);
    return e;
}

// A socket bound to [::] hears IPv4 senders at mapped IPv6 addresses; they
// are compared as the IPv4 addresses they are.
Endpoint unmapped(const Endpoint& e) {
    const boost::asio::ip::address a = e.address();
    if (a.is_v6() && a.to_v6().is_v4_mapped()) {
        return Endpoint(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6()), e.port());
    }
    return e;
}

}  // namespace

UdpLink::UdpLink(const ConnectionString& connection)
    : Link(connection, datagramMax),
      outbound(connection.kind() == ConnectionString::UdpOut),
      peerFixed(outbound || connection.hasPeer()),
      heard(false),
      peerSpoke(false) {
    // udpout or ?peer=: the peer is known before any open and never learned.
    if (peerFixed) {
        setPeer(endpointOf(connection.peer()));
    }
}

UdpLink::~UdpLink() {
    stopForDestruction();
}

void UdpLink::openLink(const OpenHandler& done) {
    std::vector<ConnectionString::Address> addresses;
    // Listening: the address to bind. Sending: the peer's, and a port of
    // our own on any interface.
    if (!openAddresses(true, !outbound, addresses)) {
        done(false);
        return;
    }
    // Only the first address is used.
    Endpoint local = endpointOf(addresses[0]);
    if (outbound) {
        setPeer(local);
        // Port 0 of the peer's family: the system picks the port, and an IPv4 peer gets an IPv4
        // socket.
        local = Endpoint(peer.protocol(), 0);
    }
    if (!socket) {
        socket.reset(new boost::asio::ip::udp::socket(ioContext()));
    }
    boost::system::error_code ec;
    socket->open(local.protocol(), ec);
    if (!ec) socket->bind(local, ec);
    if (ec) {
        logOpenFailure(ec.value());
        boost::system::error_code ignored;
        // Closed so the next attempt can open the socket again.
        socket->close(ignored);
        done(false);
        return;
    }
    // A udpout peer is known from the open on; a listening link waits for learnPeer.
    heard = outbound;
    if (outbound) {
        if (!helloTimer) helloTimer.reset(new boost::asio::steady_timer(ioContext()));
        peerSpoke = false;
        // Zero delay: the first hello goes out at once, on the I/O thread.
        helloTimer->expires_after(std::chrono::milliseconds(0));
        helloTimer->async_wait([this](const boost::system::error_code& e) { hello(e); });
    }
    done(true);
}

void UdpLink::hello(const boost::system::error_code& ec) {
    // Cancel, stop or a closed socket ends the chain; the next open starts it again.
    if (ec || run != 1 || !linkIsOpen()) {
        return;
    }
    if (!peerSpoke) {
        socket->async_send_to(boost::asio::const_buffer(), peer,
                              [this](const boost::system::error_code& e, std::size_t) {
                                  if (e) countError();
                              });
    }
    // readSome sets the flag for each datagram from the peer. Example: the peer speaks at 300 ms,
    // so the 1000 ms hello is skipped; silent until 2000 ms, it gets one then.
    peerSpoke = false;
    helloTimer->expires_after(std::chrono::milliseconds(helloPeriodMs));
    helloTimer->async_wait([this](const boost::system::error_code& e) { hello(e); });
}

bool UdpLink::linkIsOpen() const {
    return socket && socket->is_open();
}

void UdpLink::readSome(uint8_t* buffer, std::size_t size, const ReadHandler& handler) {
    socket->async_receive_from(boost::asio::buffer(buffer, size), sender,
                               [this, buffer, size, handler](const boost::system::error_code& ec, std::size_t n) {
                                   if (!ec && !senderAllowed()) {
                                       logFrequentLine("[UartSerial] WARNING datagram ignored: not from the peer");
                                       // Unless deinit() stops the link: it cancelled the read this one would replace.
                                       if (run == 1) {
                                           // Same buffer and handler: the caller still sees
                                           // exactly one completion for its read.
                                           readSome(buffer, size, handler);
                                       }
                                       return;
                                   }
                                   peerSpoke = peerSpoke || (!ec && outbound);
                                   if (!ec && !outbound) {
                                       learnPeer(buffer, n);
                                   }
                                   handler(ec, n);
                               });
}

bool UdpLink::senderAllowed() const {
    // Ports count as well as addresses.
    return !peerFixed || unmapped(sender) == unmapped(peer);
}

void UdpLink::learnPeer(const uint8_t* buffer, std::size_t n) {
    // A sender that already is the peer, or a datagram without a whole frame, changes nothing.
    if ((heard && sender == peer) || !MessageSystem::holdsFrame(buffer, n)) {
        return;
    }
    setPeer(sender);
    // exchange(): peerLearned runs once per open, since closeLink clears `heard`.
    if (!heard.exchange(true)) {
        peerLearned();
    }
}

void UdpLink::writeAll(const uint8_t* bytes, std::size_t size, const ReadHandler& handler) {
    // Read without the lock: this runs on the I/O thread, the only one that changes the peer.
    socket->async_send_to(boost::asio::buffer(bytes, size), peer, handler);
}

std::size_t UdpLink::writeNow(const uint8_t* bytes, std::size_t size, boost::system::error_code& ec) {
    Endpoint to;
    {
        // Copied under the lock: setPeer may change it on the I/O thread meanwhile.
        std::lock_guard<std::mutex> lock(peerMutex);
        to = peer;
    }
    // A datagram goes whole or not at all.
    const int fd = socket->native_handle();
    const socklen_t toSize = static_cast<socklen_t>(to.size());
    return tookAtOnce([&] { return ::sendto(fd, bytes, size, MSG_DONTWAIT | MSG_NOSIGNAL, to.data(), toSize); }, ec);
}

void UdpLink::setPeer(const Endpoint& to) {
    std::lock_guard<std::mutex> lock(peerMutex);
    peer = to;
}

void UdpLink::cancelLink() {
    boost::system::error_code ec;
    if (socket) socket->cancel(ec);
    if (helloTimer) helloTimer->cancel();
}

void UdpLink::closeLink() {
    boost::system::error_code ec;
    if (socket) socket->close(ec);
    // A reopened listening link learns its peer again and reports it again.
    heard = false;
}

void UdpLink::releaseLink() {
    helloTimer.reset();
    socket.reset();
}

void UdpLink::onReadFailed() {
    // Already counted; the socket stays bound and keeps listening.
    if (linkIsOpen()) {
        startRead();
    } else {
        reopen();
    }
}

bool UdpLink::peerKnown() const {
    return heard;
}

}  // namespace ORQ
