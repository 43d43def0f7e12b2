#pragma once
// The UDP kinds of link. `udpin://HOST:PORT[?peer=ADDRESS:PORT]` listens on
// that address (0.0.0.0 or [::]: every interface) and sends to its peer. The
// peer is the sender of the last datagram that held a whole frame with a
// right check byte: anyone can send to the port, so empty, damaged or
// foreign datagrams never draw the commands away from the device. Every
// datagram still goes to the receive path, which counts what it cannot
// decode. With `?peer=` the peer is that address only: datagrams from any
// other are ignored (neither received nor recorded) and counted in the
// frequent line "[UartSerial] WARNING datagram ignored: not from the peer".
//
// The library speaks only when spoken to, so frames wait in the queue (for
// the hold time) until the peer is heard, fixed or not.
//
// `udpout://HOST:PORT` is for a far end that waits to be spoken to: the peer
// is that address from the open on, frames go out at once from a port of the
// link's own, and datagrams from anyone else are ignored and counted as with
// `?peer=`. Since the library's frames only answer what it hears, the link
// sends an empty datagram (no byte for the far end's receive path) at once
// and every helloPeriodMs in which the peer sent nothing: a far end that
// waits, or that restarted and forgot the link, learns where to answer.
//
// A datagram may hold several frames or part of one. A socket never
// "closes": failed sends and reads are counted and the link goes on.
//
// Threads as in Link: a set goes out from the host's thread as one
// non-blocking datagram to the peer (writeNow). The peer is changed only on
// the I/O thread, under peerMutex; a host thread copies it under that lock,
// and only once `heard` said there is one. A datagram the socket cannot take
// at once goes from the I/O thread, as every datagram did before: the write
// role the Pump passes on keeps them in order either way.
//
// Locks: peerMutex, innermost, held only to change or copy the peer.
#include <atomic>
#include <memory>
#include <mutex>

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "link/Link.h"

namespace ORQ {

class UdpLink : public Link {
public:
    // The largest datagram a read takes whole.
    static constexpr std::size_t datagramMax = 65536;
    // udpout://: the longest silence of the peer before the link says hello.
    static constexpr unsigned helloPeriodMs = 1000;

    explicit UdpLink(const ConnectionString& connection);
    ~UdpLink() override;

protected:
    void openLink(const OpenHandler& done) override;
    bool linkIsOpen() const override;
    void readSome(uint8_t* buffer, std::size_t size, const ReadHandler& handler) override;
    void writeAll(const uint8_t* bytes, std::size_t size, const ReadHandler& handler) override;
    std::size_t writeNow(const uint8_t* bytes, std::size_t size, boost::system::error_code& ec) override;
    void cancelLink() override;
    void closeLink() override;
    void releaseLink() override;
    void onReadFailed() override;
    bool peerKnown() const override;

private:
    // Whether the sender of the datagram just read may speak on the link.
    bool senderAllowed() const;
    // Makes the sender of the datagram just read (n bytes in buffer) the
    // peer when the rule allows it.
    void learnPeer(const uint8_t* buffer, std::size_t n);
    // The peer becomes `to`. I/O thread, or the starting thread.
    void setPeer(const boost::asio::ip::udp::endpoint& to);
    // udpout://: an empty datagram to the peer unless it spoke since the
    // last one; again after helloPeriodMs.
    void hello(const boost::system::error_code& ec);

    std::unique_ptr<boost::asio::ip::udp::socket> socket;
    boost::asio::ip::udp::endpoint sender;  // of the datagram being read
    boost::asio::ip::udp::endpoint peer;   // written under peerMutex
    std::mutex peerMutex;
    const bool outbound;                    // udpout://: the peer is the connection's address
    const bool peerFixed;                   // peer is the connection's `?peer=` or address
    std::atomic<bool> heard;                // peer is set; read by host threads
    std::unique_ptr<boost::asio::steady_timer> helloTimer;  // udpout://
    bool peerSpoke;                         // udpout://: since the last hello
};

}  // namespace ORQ
