// orq-server against the simulator, both as separate programs: every
// endpoint, the stream, and a table of malformed and hostile requests after
// each of which the link must still be mirroring.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/system_error.hpp>

#include "ChildProcess.h"
#include "HttpClient.h"
#include "ServerRig.h"
#include "StreamClient.h"

using nlohmann::json;
using ORQ::test::ChildProcess;
using ORQ::test::HttpClient;
using ORQ::test::ServerRig;
using ORQ::test::StreamClient;

namespace {

const std::chrono::seconds deadline(20);
const std::string token = "test-token-0123456789abcdef";
const std::map<std::string, std::string> bearer{{"Authorization", "Bearer " + token}};

template <typename F>
bool eventually(F condition) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The entry of one data ID in a node's answer; null when it is not there.
json dataOf(const json& node, const std::string& name) {
    for (const json& d : node["data"]) {
        if (d["name"] == name) return d;
    }
    return nullptr;
}

TEST(ServerApi, NodesListsBothDevicesWithTypeAliveAndAge) {
    ServerRig rig;
    const HttpClient::Reply r = rig.client().get("/api/nodes");
    ASSERT_EQ(200, r.status);
    EXPECT_EQ("application/json", r.headers.at("Content-Type")) << r.body;
    std::map<int, json> byID;
    const json list = r.json();
    for (const json& n : list["nodes"]) byID[n["id"].get<int>()] = n;
    ASSERT_EQ(2u, byID.size());
    EXPECT_EQ(1, byID[5]["type"]);
    EXPECT_EQ("flight-board", byID[5]["typeName"]);
    EXPECT_EQ(0, byID[6]["type"]);
    EXPECT_EQ(1, byID[6]["alive"]);
    EXPECT_TRUE(byID[6]["age"].is_number_integer());
}

TEST(ServerApi, NodeHasEveryReadableValueByNameAndNumberWithIndexesExpanded) {
    ServerRig rig;
    const HttpClient::Reply r = rig.client().get("/api/nodes/5");
    ASSERT_EQ(200, r.status);
    const json node = r.json();
    EXPECT_EQ(5, node["id"]);
    EXPECT_EQ(1, node["type"]);
    const json acc = dataOf(node, "ACC_X");
    ASSERT_FALSE(acc.is_null());
    EXPECT_EQ(3, acc["id"]);
    EXPECT_EQ(1u, acc["values"].size());
    const json waypoint = dataOf(node, "WAYPOINT_LONGITUDE");
    ASSERT_FALSE(waypoint.is_null());
    EXPECT_EQ(90u, waypoint["values"].size());
    const json mode = dataOf(node, "GPS_MODE");
    ASSERT_FALSE(mode.is_null());
    EXPECT_EQ(32, mode["id"]);
    EXPECT_TRUE(mode["settable"].get<bool>());
    // Set-only IDs cannot be read, so they are not listed.
    EXPECT_TRUE(dataOf(node, "MOTOR_ON").is_null());

    const json station = rig.client().get("/api/nodes/6").json();
    EXPECT_FALSE(dataOf(station, "RC_RECEIVER").is_null());
    EXPECT_TRUE(dataOf(station, "LATITUDE").is_null());

    EXPECT_EQ(404, rig.client().get("/api/nodes/77").status);
}

TEST(ServerApi, LinkHasStatisticsAndTheConnectionString) {
    ServerRig rig;
    const HttpClient::Reply r = rig.client().get("/api/link");
    ASSERT_EQ(200, r.status);
    const json link = r.json();
    EXPECT_EQ(rig.line(), link["connection"]);
    EXPECT_EQ(1, link["ownId"]);
    EXPECT_GT(link["statistics"]["RECEIVED_FRAMES"].get<long>(), 0);
    EXPECT_TRUE(link["statistics"].contains("RECEIVE_ERRORS"));
}

TEST(ServerApi, SetIsReportedBackAndRefusedSetIsAConflictWithTheCode) {
    ServerRig rig;
    const HttpClient c = rig.client();
    HttpClient::Reply r = c.put("/api/nodes/5/32", R"({"value": 2})");
    ASSERT_EQ(200, r.status) << r.body;
    EXPECT_EQ(0, r.json()["code"]);
    EXPECT_EQ("ERROR_NO", r.json()["name"]);
    EXPECT_TRUE(eventually([&] {
        const json mode = dataOf(c.get("/api/nodes/5").json(), "GPS_MODE");
        return mode.is_object() && mode["values"] == json::array({2});
    }));

    struct Refused {
        std::string target;
        std::string body;
        int code;
        std::string name;
    };
    const Refused refused[] = {
        {"/api/nodes/5/32", R"({"value": 9})", -67, "ERROR_INVALID_VALUE"},
        {"/api/nodes/77/32", R"({"value": 1})", -62, "ERROR_COMPONENT_NOT_SUPPORTED"},
        {"/api/nodes/5/3", R"({"value": 1})", -63, "ERROR_DATATYPE_NOT_SUPPORTED"},
        {"/api/nodes/5/25/90", R"({"value": 1})", -65, "ERROR_INDEX_NOT_SUPPORTED"},
    };
    for (const Refused& x : refused) {
        r = c.put(x.target, x.body);
        EXPECT_EQ(409, r.status) << x.target;
        EXPECT_EQ(x.code, r.json()["code"]) << x.target;
        EXPECT_EQ(x.name, r.json()["name"]) << x.target;
    }
    // An index below the waypoint count is a set like any other.
    EXPECT_EQ(200, c.put("/api/nodes/5/25/89", R"({"value": 1234})").status);
}

TEST(ServerApi, CaptureRecordsTheLinkFromItsStart) {
    char folder[] = "/tmp/orq-server-capture-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(folder));
    const std::string path = std::string(folder) + "/flight.orqcap";
    {
        ServerRig rig({"--capture", path});  // ready once both nodes are mirrored
        // The writer thread catches up with the frames that typed both nodes.
        EXPECT_TRUE(eventually([&] {
            struct stat st;
            return ::stat(path.c_str(), &st) == 0 && st.st_size > 1000;
        }));
    }
    ::unlink(path.c_str());
    ::rmdir(folder);
}

TEST(ServerApi, DashboardFilesAreServed) {
    ServerRig rig;
    const HttpClient::Reply page = rig.client().get("/");
    ASSERT_EQ(200, page.status);
    EXPECT_NE(std::string::npos, page.headers.at("Content-Type").find("text/html"));
    EXPECT_NE(std::string::npos, page.body.find("app.js"));
    EXPECT_EQ(200, rig.client().get("/app.js").status);
    EXPECT_EQ(404, rig.client().get("/missing.js").status);
}

TEST(ServerStream, SnapshotFirstThenOnlyWhatChanged) {
    ServerRig rig;
    StreamClient stream(rig.port(), "/api/stream?hz=20");
    std::string text;
    ASSERT_TRUE(stream.next(text, deadline));
    const json first = json::parse(text);
    EXPECT_EQ("snapshot", first["kind"]);
    ASSERT_TRUE(first["nodes"].contains("5"));
    ASSERT_TRUE(first["nodes"].contains("6"));
    EXPECT_EQ(1, first["nodes"]["5"]["type"]);
    EXPECT_TRUE(first["nodes"]["5"]["values"].contains("HW_VERSION"));
    EXPECT_TRUE(first["link"].contains("RECEIVED_FRAMES"));

    // Later messages carry what moved, never the constant version numbers.
    int deltas = 0;
    bool accelerationMoved = false;
    while (deltas < 20 && stream.next(text, deadline)) {
        const json d = json::parse(text);
        ASSERT_EQ("delta", d["kind"]);
        for (const auto& node : d["nodes"].items()) {
            EXPECT_FALSE(node.value()["values"].contains("HW_VERSION"));
            EXPECT_FALSE(node.value().contains("type"));
            if (node.value()["values"].contains("ACC_Z")) accelerationMoved = true;
        }
        ++deltas;
    }
    EXPECT_EQ(20, deltas);
    EXPECT_TRUE(accelerationMoved);
}

TEST(ServerStream, SendsNoFasterThanTheAskedRate) {
    ServerRig rig;
    // The simulated boards report many times every 100 ms, so each tick at
    // 10 Hz has something to send: the count is the rate, not the changes.
    StreamClient stream(rig.port(), "/api/stream?hz=10");
    std::string text;
    ASSERT_TRUE(stream.next(text, deadline));
    ASSERT_EQ("snapshot", json::parse(text)["kind"]);
    using std::chrono::milliseconds;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int messages = 0;
    for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
        if (stream.next(text, std::chrono::duration_cast<milliseconds>(end - now) + milliseconds(1))) ++messages;
    }
    // Ticks are due 100 ms apart from the snapshot on: 30 in the window, 31
    // at most, plus what a stall of this thread let queue before it (8 for
    // 0.8 s). Twice the rate would be 60; a third of it still proves the
    // stream runs.
    EXPECT_LE(messages, 39);
    EXPECT_GE(messages, 10);
}

TEST(ServerStream, SlowClientSkipsFramesAndGetsAWholeSnapshotWhenItCatchesUp) {
    ServerRig rig;
    StreamClient slow(rig.port(), "/api/stream?hz=50", "", 2048);
    std::string text;
    ASSERT_TRUE(slow.next(text, deadline));
    ASSERT_EQ("snapshot", json::parse(text)["kind"]);
    // Not reading while the server keeps writing: its writes back up.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    const long before = rig.receivedFrames();
    EXPECT_TRUE(rig.mirroring(before));
    bool caughtUp = false;
    for (int i = 0; i < 2000 && !caughtUp && slow.next(text, deadline); ++i) {
        caughtUp = json::parse(text)["kind"] == "snapshot";
    }
    EXPECT_TRUE(caughtUp);
}

TEST(ServerStream, AtMost32Clients) {
    ServerRig rig;
    std::vector<std::unique_ptr<StreamClient>> clients;
    for (int i = 0; i < 32; ++i) clients.emplace_back(new StreamClient(rig.port(), "/api/stream?hz=1"));
    const HttpClient::Reply r = rig.client().raw(rig.client().upgradeRequest("/api/stream"));
    EXPECT_EQ(503, r.status);
    EXPECT_TRUE(r.json().contains("error"));
    clients.pop_back();
    EXPECT_TRUE(eventually([&] { return rig.client().raw(rig.client().upgradeRequest("/api/stream")).status == 101; }));
}

// Malformed and hostile requests: each gets its 4xx with a JSON error, and
// the link keeps mirroring.
struct Hostile {
    const char* name;
    std::string request;   // raw bytes; HOST is replaced by the server's address
    int status;
};

std::string withHost(std::string text, const std::string& host) {
    for (size_t at; (at = text.find("HOST")) != std::string::npos;) text.replace(at, 4, host);
    return text;
}

std::string putWithBody(const std::string& target, const std::string& body, const std::string& headers = "") {
    return "PUT " + target + " HTTP/1.1\r\nHost: HOST\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n" + headers + "\r\n" + body;
}

std::string getOf(const std::string& target, const std::string& headers = "") {
    return "GET " + target + " HTTP/1.1\r\nHost: HOST\r\n" + headers + "\r\n";
}

TEST(ServerHostileInput, EachGetsA4xxAndTheLinkKeepsMirroring) {
    ServerRig rig;
    const HttpClient c = rig.client();
    const std::string upgrade = "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                "Sec-WebSocket-Version: 13\r\n";
    const Hostile table[] = {
        {"oversized body", putWithBody("/api/nodes/5/32", "{\"value\": 2" + std::string(2000, ' ') + "}"), 413},
        {"oversized chunked body",
         "PUT /api/nodes/5/32 HTTP/1.1\r\nHost: HOST\r\nTransfer-Encoding: chunked\r\n\r\n800\r\n" +
             std::string(2048, 'x') + "\r\n0\r\n\r\n",
         413},
        {"oversized header", getOf("/api/nodes", "X-Filler: " + std::string(9000, 'a') + "\r\n"), 431},
        {"bad JSON", putWithBody("/api/nodes/5/32", "{\"value\": "), 400},
        {"JSON not an object", putWithBody("/api/nodes/5/32", "[2]"), 400},
        {"value a string", putWithBody("/api/nodes/5/32", R"({"value": "2"})"), 400},
        {"value a fraction", putWithBody("/api/nodes/5/32", R"({"value": 2.5})"), 400},
        {"extra member", putWithBody("/api/nodes/5/32", R"({"value": 2, "force": true})"), 400},
        {"deeply nested", putWithBody("/api/nodes/5/32", std::string(500, '[') + std::string(500, ']')), 400},
        {"huge value", putWithBody("/api/nodes/5/32", R"({"value": 99999999999999999999999999})"), 400},
        {"value above 32 bits", putWithBody("/api/nodes/5/32", R"({"value": 2147483648})"), 400},
        {"value below 32 bits", putWithBody("/api/nodes/5/32", R"({"value": -2147483649})"), 400},
        {"huge node ID", putWithBody("/api/nodes/99999999999999999999/32", R"({"value": 2})"), 400},
        {"node ID 256", getOf("/api/nodes/256"), 400},
        {"node ID 0", getOf("/api/nodes/0"), 400},
        {"negative node ID", getOf("/api/nodes/-5"), 400},
        {"signed node ID", getOf("/api/nodes/+5"), 400},
        {"data ID 256", putWithBody("/api/nodes/5/256", R"({"value": 2})"), 400},
        {"index 256", putWithBody("/api/nodes/5/25/256", R"({"value": 2})"), 400},
        {"encoded node ID", getOf("/api/nodes/%35"), 400},
        {"dot-dot in the API", getOf("/api/nodes/../link"), 400},
        {"dot-dot to the file system", getOf("/../../../etc/passwd"), 404},
        {"encoded dot-dot", getOf("/%2e%2e/%2e%2e/etc/passwd"), 404},
        {"file below a file", getOf("/index.html/.."), 404},
        {"double slash", getOf("//api/nodes"), 404},
        {"trailing slash", getOf("/api/nodes/"), 400},
        {"too deep", putWithBody("/api/nodes/5/25/1/1", R"({"value": 2})"), 404},
        {"long target", getOf("/api/nodes/" + std::string(300, '5')), 414},
        {"not HTTP", "HELLO THERE\r\n\r\n", 400},
        {"binary garbage", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15), 400},
        {"delete", "DELETE /api/nodes/5 HTTP/1.1\r\nHost: HOST\r\n\r\n", 405},
        {"set by GET", getOf("/api/nodes/5/32"), 405},
        {"read by PUT", putWithBody("/api/nodes/5", R"({"value": 2})"), 405},
        {"foreign host name (rebinding)", "GET /api/nodes HTTP/1.1\r\nHost: evil.example:80\r\n\r\n", 403},
        {"cross-origin set", putWithBody("/api/nodes/5/32", R"({"value": 2})", "Origin: http://evil.example\r\n"), 403},
        {"stream not upgraded", getOf("/api/stream"), 426},
        {"stream rate 0", getOf("/api/stream?hz=0", upgrade), 400},
        {"stream rate 51", getOf("/api/stream?hz=51", upgrade), 400},
        {"stream rate not a number", getOf("/api/stream?hz=1e1", upgrade), 400},
        {"stream from another origin", getOf("/api/stream", upgrade + "Origin: http://evil.example\r\n"), 403},
    };
    for (const Hostile& h : table) {
        SCOPED_TRACE(h.name);
        const long before = rig.receivedFrames();
        const HttpClient::Reply r = c.raw(withHost(h.request, c.host()));
        EXPECT_EQ(h.status, r.status) << r.body;
        EXPECT_TRUE(r.json().contains("error")) << r.body;
        EXPECT_TRUE(rig.mirroring(before));
    }
    // None of the refused sets reached the board.
    const json mode = dataOf(c.get("/api/nodes/5").json(), "GPS_MODE");
    ASSERT_TRUE(mode.is_object());
    EXPECT_NE(json::array({2}), mode["values"]);
}

TEST(ServerHostileInput, TokenGuardsSetsAndTheStreamButNotLoopbackReads) {
    ServerRig rig({"--token", token});
    const HttpClient c = rig.client();
    const std::string set = R"({"value": 1})";
    EXPECT_EQ(401, c.put("/api/nodes/5/32", set).status);
    EXPECT_EQ(401, c.put("/api/nodes/5/32", set, {{"Authorization", "Bearer wrong-token-0123456789abcdef"}}).status);
    EXPECT_EQ(401, c.put("/api/nodes/5/32", set, {{"Authorization", "Bearer " + token + "x"}}).status);
    EXPECT_EQ(401, c.put("/api/nodes/5/32", set, {{"Authorization", "Basic " + token}}).status);
    EXPECT_EQ(401, c.put("/api/nodes/5/32", set, {{"Authorization", "Bearer " + token.substr(0, 10)}}).status);
    EXPECT_EQ(200, c.put("/api/nodes/5/32", set, bearer).status);

    EXPECT_EQ(401, c.raw(c.upgradeRequest("/api/stream")).status);
    EXPECT_EQ(401, c.raw(c.upgradeRequest("/api/stream", "Authorization: Bearer nope\r\n")).status);
    EXPECT_EQ(101, c.raw(c.upgradeRequest("/api/stream", "Authorization: Bearer " + token + "\r\n")).status);
    // A browser offers the token as a subprotocol and is answered with "orq".
    const HttpClient::Reply browser = c.raw(c.upgradeRequest("/api/stream", "Sec-WebSocket-Protocol: orq, bearer." + token + "\r\n"));
    EXPECT_EQ(101, browser.status);
    EXPECT_EQ("orq", browser.headers.at("Sec-WebSocket-Protocol"));

    EXPECT_EQ(200, c.get("/api/nodes").status);
    EXPECT_EQ(200, c.get("/api/link").status);
}

TEST(ServerHostileInput, SlowlorisRequestIsCutOffAndOthersAreServedMeanwhile) {
    ServerRig rig;   // request timeout 1 s
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket slow(io);
    slow.connect({boost::asio::ip::address_v4::loopback(), rig.port()});
    const std::string partial = "GET /api/nodes HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    boost::asio::write(slow, boost::asio::buffer(partial));
    const long before = rig.receivedFrames();
    bool closed = false;
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!closed && std::chrono::steady_clock::now() < end) {
        // One byte every 200 ms: never a whole request.
        boost::system::error_code ec;
        boost::asio::write(slow, boost::asio::buffer("a", 1), ec);
        char buf[512];
        const ssize_t n = recv(slow.native_handle(), buf, sizeof buf, MSG_DONTWAIT);
        closed = ec || n == 0;
        EXPECT_EQ(200, rig.client().get("/api/nodes").status);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(closed);
    EXPECT_TRUE(rig.mirroring(before));
}

TEST(ServerHostileInput, FloodOfConnectionsIsRefusedWithoutStallingTheLink) {
    ServerRig rig;
    boost::asio::io_context io;
    std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> flood;
    for (int i = 0; i < 300; ++i) {
        flood.emplace_back(new boost::asio::ip::tcp::socket(io));
        flood.back()->connect({boost::asio::ip::address_v4::loopback(), rig.port()});
    }
    const long before = rig.receivedFrames();
    // The server answers at once, either way, while the flood holds its slots.
    const HttpClient::Reply during = rig.client().get("/api/nodes");
    EXPECT_TRUE(during.status == 503 || during.status == 200) << during.status;
    if (during.status == 503) {
        EXPECT_TRUE(during.json().contains("error"));
    }
    EXPECT_TRUE(rig.mirroring(before));
    flood.clear();
    EXPECT_TRUE(eventually([&] { return rig.client().get("/api/nodes").status == 200; }));
}

TEST(ServerStartup, RefusesAnAddressBeyondLoopbackWithoutAToken) {
    char pattern[] = "/tmp/orq-server-start-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const std::string folder = pattern;
    int code = 0;
    std::string out;
    {
        ChildProcess server(std::string(ORQ_BINARY_DIR) + "/tools/orq-server", {"--listen", "0.0.0.0:0", "/dev/null"},
                            folder + "/out.log");
        code = server.waitExit(deadline);
        out = server.output();
    }
    unlink((folder + "/out.log").c_str());
    rmdir(folder.c_str());
    EXPECT_EQ(2, code);
    EXPECT_NE(std::string::npos, out.find("refusing to listen on 0.0.0.0 without --token")) << out;
}

}  // namespace
