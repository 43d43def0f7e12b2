/*
 * Test rig that starts a simulator and a server as child processes in a fresh temporary folder and
 * polls the server's HTTP API. The constructor keeps a strict order: the simulator must create the
 * line path, then the server, given that path, must print its port, then nodes 5 and 6 must both
 * show alive; each wait that fails throws. The destructor stops the server, then the simulator,
 * and removes the folder.
 */
#include "ServerRig.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <stdexcept>
#include <thread>

namespace ORQ {
namespace test {

namespace {

bool bothAlive(const HttpClient& c, const std::map<std::string, std::string>& headers) {
    const nlohmann::json j = c.get("/api/nodes", headers).json();
    if (!j.is_object() || !j.contains("nodes") || !j["nodes"].is_array()) return false;
    int alive = 0;
    for (const auto& n : j["nodes"]) {
        // Both nodes, ids 5 and 6, must report alive 1; a malformed answer counts as false.
        if ((n["id"] == 5 || n["id"] == 6) && n["alive"] == 1) ++alive;
    }
    return alive == 2;
}

}  // namespace

// The kernel picks the port; the socket closes on return, so the port is only known free at that
// moment.
unsigned short freeUdpPort() {
    boost::asio::io_context io;
    boost::asio::ip::udp::socket socket(io, {boost::asio::ip::address_v4::loopback(), 0});
    return socket.local_endpoint().port();
}

ServerRig::ServerRig(const std::vector<std::string>& serverArgs) {
    // mkdtemp writes the folder's name over the XXXXXX in place.
    char pattern[] = "/tmp/orq-server-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder = pattern;
    linePath = folder + "/line";
    const std::string tools = std::string(ORQ_BINARY_DIR) + "/tools/";
    // Node ids 5 and 6 are the ones bothAlive waits for.
    sim.reset(new ChildProcess(tools + "orq-sim", {"--fb", "5", "--gs", "6", "--link", linePath}, folder + "/sim.log"));
    struct stat st;
    // lstat: the path counts once it exists, even as a link whose target is not there yet.
    if (!eventually([&] { return lstat(linePath.c_str(), &st) == 0; })) throw std::runtime_error("no simulator line");

    // Port 0 lets the server pick; the line path goes after the caller's arguments.
    std::vector<std::string> args{"--listen", "127.0.0.1:0", "--timeout", "1"};
    args.insert(args.end(), serverArgs.begin(), serverArgs.end());
    args.push_back(linePath);
    server.reset(new ChildProcess(tools + "orq-server", args, folder + "/server.log"));
    const std::regex listening("listening on http://127\\.0\\.0\\.1:([0-9]+)/");
    std::smatch m;
    if (!eventually([&] {
            const std::string out = server->output();
            if (!std::regex_search(out, m, listening)) return false;
            serverPort = static_cast<unsigned short>(std::stoi(m[1]));
            return true;
        })) {
        throw std::runtime_error("server did not start: " + server->output());
    }
    const HttpClient c(serverPort);
    if (!eventually([&] { return bothAlive(c, {}); })) throw std::runtime_error("nodes not mirrored");
}

ServerRig::~ServerRig() {
    server.reset();
    sim.reset();
    // Only these three files are removed; rmdir succeeds only when nothing else is left.
    for (const char* f : {"/line", "/sim.log", "/server.log"}) unlink((folder + f).c_str());
    rmdir(folder.c_str());
}

long ServerRig::receivedFrames(const std::map<std::string, std::string>& headers) const {
    const nlohmann::json j = client().get("/api/link", headers).json();
    // -1 stands apart from a real count of 0.
    if (!j.is_object() || !j.contains("statistics") || !j["statistics"].contains("RECEIVED_FRAMES")) return -1;
    return j["statistics"]["RECEIVED_FRAMES"].get<long>();
}

bool ServerRig::mirroring(long before, const std::map<std::string, std::string>& headers) const {
    // Polled until the frame count passes `before` and both nodes are alive.
    return eventually([&] { return receivedFrames(headers) > before && bothAlive(client(), headers); });
}

}  // namespace test
}  // namespace ORQ
