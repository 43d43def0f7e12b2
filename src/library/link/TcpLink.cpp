/*
 * Opens a TCP connection to the addresses that openAddresses gives, trying each in turn, turns off
 * Nagle's delay once connected, then reads and writes through that one socket on the I/O thread,
 * while writeNow sends without blocking from the caller's thread. The socket outlives close and
 * reopen and goes only in releaseLink; `connected` is set only when a connect succeeds and cleared
 * by closeLink, so linkIsOpen stays false while a connect is still pending.
 */
#include "link/TcpLink.h"

#include <cstring>
#include <sys/socket.h>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>


namespace ORQ {

TcpLink::TcpLink(const ConnectionString& connection)
    : Link(connection), connected(false) {}

TcpLink::~TcpLink() {
    stopForDestruction();
}

void TcpLink::openLink(const OpenHandler& done) {
    std::vector<ConnectionString::Address> addresses;
    // When no addresses come back, the open fails at once and no socket is created.
    if (!openAddresses(false, false, addresses)) {
        done(false);
        return;
    }
    std::vector<boost::asio::ip::tcp::endpoint> endpoints;
    for (const ConnectionString::Address& a : addresses) {
        boost::asio::ip::tcp::endpoint endpoint;
        // Raw socket-address bytes; resize() sets the length, so the family in those bytes decides
        // IPv4 or IPv6.
        std::memcpy(endpoint.data(), &a.address, a.size);
        endpoint.resize(a.size);
        endpoints.push_back(endpoint);
    }
    if (!socket) {
        socket.reset(new boost::asio::ip::tcp::socket(ioContext()));
    }
    // Every address in turn, until one accepts.
    boost::asio::async_connect(
        *socket, endpoints,
        [this, done](const boost::system::error_code& ec, const boost::asio::ip::tcp::endpoint&) {
            // A system error keeps a null text; other categories read "no address", for example an
            // empty endpoint list, which async_connect fails with the misc not_found error.
            if (ec) {
                // A connect is cancelled when a start waited long enough for
                // it, or by deinit(), which needs no line.
                const char* text = ec == boost::asio::error::operation_aborted ? "no answer in time"
                                   : ec.category() == boost::system::system_category() ? nullptr
                                                                                       : "no address";
                // A failed connect during deinit() (run no longer 1) stays quiet.
                if (run == 1) logOpenFailure(ec.value(), text);
                done(false);
                return;
            }
            // Before done(true), so the first frames already leave without Nagle's delay.
            sendAtOnce();
            connected = true;
            done(true);
        });
}

void TcpLink::sendAtOnce() {
    boost::system::error_code ignored;
    // A refused option only leaves Nagle on; the link works either way.
    socket->set_option(boost::asio::ip::tcp::no_delay(true), ignored);
}

bool TcpLink::linkIsOpen() const {
    return socket && socket->is_open() && connected;
}

void TcpLink::readSome(uint8_t* buffer, std::size_t size, const ReadHandler& handler) {
    socket->async_read_some(boost::asio::buffer(buffer, size), handler);
}

void TcpLink::writeAll(const uint8_t* bytes, std::size_t size, const ReadHandler& handler) {
    boost::asio::async_write(*socket, boost::asio::buffer(bytes, size), handler);
}

std::size_t TcpLink::writeNow(const uint8_t* bytes, std::size_t size, boost::system::error_code& ec) {
    // Non-blocking whatever the socket's mode; a closed connection is an
    // error, not a signal.
    const int fd = socket->native_handle();
    return tookAtOnce([&] { return ::send(fd, bytes, size, MSG_DONTWAIT | MSG_NOSIGNAL); }, ec);
}

void TcpLink::cancelLink() {
    boost::system::error_code ec;
    // Pending reads and writes end with operation_aborted.
    if (socket) socket->cancel(ec);
}

void TcpLink::closeLink() {
    boost::system::error_code ec;
    connected = false;
    if (socket) socket->close(ec);
}

void TcpLink::releaseLink() {
    // The next openLink builds a fresh socket.
    socket.reset();
}

}  // namespace ORQ
