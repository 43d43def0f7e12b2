// The yardstick of orq-server's stream: a bare Boost.Beast WebSocket echo on
// one thread, nothing else. It serves one client on 127.0.0.1 (the port it
// prints as "port N"), sends each text message back as it came, and ends when
// the client closes. bench_server.py counts this thread's CPU per message
// (schedstat) beside the server's CPU per stream message of the same size.
#include <cstdio>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace beast = boost::beast;
namespace net = boost::asio;
using net::ip::tcp;

int main() {
    try {
        net::io_context io(1);
        tcp::acceptor acceptor(io, tcp::endpoint(net::ip::address_v4::loopback(), 0));
        std::printf("port %u\n", static_cast<unsigned>(acceptor.local_endpoint().port()));
        std::fflush(stdout);
        beast::websocket::stream<tcp::socket> ws(acceptor.accept());
        ws.accept();
        beast::flat_buffer buffer;
        for (;;) {
            beast::error_code ec;
            ws.read(buffer, ec);
            if (ec) break;
            ws.text(ws.got_text());
            ws.write(buffer.data());
            buffer.consume(buffer.size());
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_ws_echo: %s\n", e.what());
        return 1;
    }
}
