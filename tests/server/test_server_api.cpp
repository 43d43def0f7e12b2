// orq-server against the simulator, both as separate programs: every
// endpoint, the stream, and a table of malformed and hostile requests after
// each of which the link must still be mirroring.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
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
using ORQ::test::eventually;
using ORQ::test::freeUdpPort;
using ORQ::test::HttpClient;
using ORQ::test::ServerRig;
using ORQ::test::StreamClient;

namespace {

const std::chrono::seconds deadline(20);
const std::string token = "test-token-0123456789abcdef";
const std::map<std::string, std::string> bearer{{"Authorization", "Bearer " + token}};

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

TEST(ServerApi, OneValueByNumberOrNameWithItsValueInItsUnit) {
    ServerRig rig;
    const HttpClient c = rig.client();
    // By number and by name, the same row.
    const json byNumber = c.get("/api/nodes/5/32").json();
    const json byName = c.get("/api/nodes/5/GPS_MODE").json();
    EXPECT_EQ(32, byName["id"]);
    EXPECT_EQ("GPS_MODE", byNumber["name"]);
    EXPECT_EQ(byNumber["value"], byName["value"]);
    EXPECT_EQ("", byName["symbol"]);

    struct InUnit {
        std::string target;
        std::string symbol;
        double scale;
    };
    const InUnit scaled[] = {
        {"/api/nodes/5/TEMPERATURE", "degC", 0.1},
        {"/api/nodes/5/LATITUDE/0", "deg", 1e-7},
        {"/api/nodes/5/ACC_Z", "g", 0.001},
        {"/api/nodes/5/PRESSURE", "Pa", 1},
        {"/api/nodes/5/DEBUG_DATA/1", "raw", 1},
        {"/api/nodes/6/RC_RECEIVER/3", "raw", 1},
    };
    for (const InUnit& x : scaled) {
        const HttpClient::Reply r = c.get(x.target);
        ASSERT_EQ(200, r.status) << x.target << r.body;
        const json v = r.json();
        EXPECT_EQ(x.symbol, v["symbol"]) << x.target;
        EXPECT_NEAR(v["value"].get<double>() * x.scale, v["inUnit"].get<double>(), x.scale / 2) << x.target;
        // A scale of 1 keeps the integer as it is.
        if (x.scale == 1) {
            EXPECT_EQ(v["value"], v["inUnit"]) << x.target;
        }
    }
    // The node's listing carries the same, beside the raw integers where they always were.
    const json temperature = dataOf(c.get("/api/nodes/5").json(), "TEMPERATURE");
    ASSERT_TRUE(temperature.is_object());
    EXPECT_EQ("0.1 degC", temperature["unit"]);
    EXPECT_EQ("degC", temperature["symbol"]);
    ASSERT_EQ(1u, temperature["values"].size());
    EXPECT_NEAR(temperature["values"][0].get<double>() / 10, temperature["inUnit"][0].get<double>(), 0.01);

    // A set by name, reported back by the board.
    ASSERT_EQ(200, c.put("/api/nodes/5/GPS_MODE", R"({"value": 1})").status);
    EXPECT_TRUE(eventually([&] { return c.get("/api/nodes/5/GPS_MODE").json()["value"] == 1; }));
}

// Paths of one value that a client might get wrong or try on purpose: each
// is answered as listed, and no set by a name that does not fit the node
// reaches it.
TEST(ServerApi, OneValueOddPathsAreRefusedExactly) {
    ServerRig rig;
    const HttpClient c = rig.client();
    struct Odd {
        std::string target;
        int status;
    };
    const Odd table[] = {
        {"/api/nodes/5/GPS_MODE", 200},
        {"/api/nodes/6/RC_RECEIVER/7", 200},
        {"/api/nodes/5/WAYPOINT_ALTITUDE/89", 200},
        {"/api/nodes/5/NO_SUCH_NAME", 404},
        {"/api/nodes/5/RC_RECEIVER", 404},          // a ground station's name on a flight board
        {"/api/nodes/6/LATITUDE", 404},             // and the other way round
        {"/api/nodes/5/gps_mode", 404},             // names are exact, in case too
        {"/api/nodes/5/GPS_MO", 404},               // never a prefix
        {"/api/nodes/5/GPS_MODEX", 404},
        {"/api/nodes/5/GPS%5FMODE", 400},           // not decoded
        {"/api/nodes/5/%47PS_MODE", 400},
        {"/api/nodes/5/GPS_MODE%00", 400},
        {"/api/nodes/5/_GPS_MODE", 400},
        {"/api/nodes/5/" + std::string(65, 'A'), 400},  // longer than any name
        {"/api/nodes/5/WAYPOINT_ALTITUDE/90", 404},  // past the node's elements
        {"/api/nodes/5/GPS_MODE/1", 404},
        {"/api/nodes/5/GPS_MODE/256", 400},
        {"/api/nodes/5/GPS_MODE/-1", 400},
        {"/api/nodes/5/GPS_MODE/99999999999", 400},
        {"/api/nodes/5/GPS_MODE/+0", 400},
        {"/api/nodes/5/GPS_MODE/", 400},            // trailing slash: an empty index
        {"/api/nodes/5/GPS_MODE/0/", 404},          // extra segments
        {"/api/nodes/5/GPS_MODE/0/1", 404},
        {"/api/nodes/5/MOTOR_ON", 404},             // set-only: nothing to read
        {"/api/nodes/5/21", 404},                   // a number the names do not list
        {"/api/nodes/77/GPS_MODE", 404},            // no such node
        {"/api/nodes/77/32", 404},
        {"/api/nodes/5/-32", 400},
        {"/api/nodes/5/0x20", 400},
    };
    for (const Odd& x : table) {
        SCOPED_TRACE(x.target);
        const HttpClient::Reply r = c.get(x.target);
        EXPECT_EQ(x.status, r.status) << r.body;
        EXPECT_EQ(x.status == 200, r.json().contains("value")) << r.body;
        if (x.status != 200) {
            EXPECT_TRUE(r.json().contains("error")) << r.body;
        }
    }
    const std::string set = R"({"value": 2})";
    EXPECT_EQ(404, c.put("/api/nodes/5/gps_mode", set).status);
    EXPECT_EQ(404, c.put("/api/nodes/6/GPS_MODE", set).status);
    EXPECT_EQ(404, c.put("/api/nodes/77/GPS_MODE", set).status);
    EXPECT_EQ(400, c.put("/api/nodes/5/GPS%5FMODE", set).status);
    EXPECT_NE(2, c.get("/api/nodes/5/GPS_MODE").json()["value"]);
}

TEST(ServerApi, NamesListEveryDataIdWithItsUnit) {
    ServerRig rig;
    const json names = rig.client().get("/api/names").json();
    std::map<int, json> byType;
    for (const json& t : names["types"]) byType[t["type"].get<int>()] = t;
    ASSERT_EQ(2u, byType.size());
    json mode, latitude;
    for (const json& row : byType[1]["rows"]) {
        if (row["name"] == "GPS_MODE") mode = row;
        if (row["name"] == "LATITUDE") latitude = row;
    }
    ASSERT_TRUE(mode.is_object());
    EXPECT_EQ(32, mode["id"]);
    EXPECT_TRUE(mode["settable"].get<bool>());
    ASSERT_TRUE(latitude.is_object());
    EXPECT_EQ("deg", latitude["symbol"]);
    EXPECT_EQ(7, latitude["decimals"]);
    EXPECT_DOUBLE_EQ(1e-7, latitude["scale"].get<double>());
    EXPECT_FALSE(latitude["settable"].get<bool>());
    EXPECT_FALSE(names["link"].empty());
}

TEST(ServerHistory, HoldsTheLastSecondsOfChartedValuesAndTheSets) {
    ServerRig rig;
    const HttpClient c = rig.client();
    ASSERT_EQ(200, c.put("/api/nodes/5/MOTOR_ON", R"({"value": 1})").status);
    // Sampled every 100 ms from the server's start on: 3 s of it.
    json history;
    ASSERT_TRUE(eventually([&] {
        history = c.get("/api/history").json();
        return history["nodes"].contains("5") && history["nodes"]["5"]["ageMs"].size() >= 30;
    }));
    EXPECT_EQ(60, history["windowS"]);
    EXPECT_FALSE(history["nodes"].contains("6"));   // a ground station has nothing charted
    const json& node = history["nodes"]["5"];
    const json& ages = node["ageMs"];
    // At most one sample a period (with the server's start inside the 20 s
    // deadline), oldest first, none older than the window.
    EXPECT_LE(ages.size(), 250u);
    for (size_t i = 1; i < ages.size(); ++i) EXPECT_LT(ages[i].get<long>(), ages[i - 1].get<long>());
    EXPECT_LE(ages[0].get<long>(), 60000);
    EXPECT_GE(ages.back().get<long>(), 0);
    for (const char* series : {"ACC_Z/0", "PRESSURE/0", "DEBUG_DATA/0", "DEBUG_DATA/1", "LATITUDE/0", "ALTITUDE/0"}) {
        SCOPED_TRACE(series);
        ASSERT_TRUE(node["values"].contains(series));
        EXPECT_EQ(ages.size(), node["values"][series]["raw"].size());
        EXPECT_EQ(ages.size(), node["values"][series]["inUnit"].size());
    }
    // The latest values are the board's (the first may be the model's zeros
    // from before its first report): a 3S battery, air near sea level, and
    // the unit beside each.
    EXPECT_NEAR(12000, node["values"]["DEBUG_DATA/0"]["raw"].back().get<double>(), 1500);
    EXPECT_EQ("Pa", node["values"]["PRESSURE/0"]["symbol"]);
    EXPECT_NEAR(100000, node["values"]["PRESSURE/0"]["inUnit"].back().get<double>(), 15000);
    EXPECT_EQ("deg", node["values"]["LATITUDE/0"]["symbol"]);
    EXPECT_NEAR(node["values"]["LATITUDE/0"]["raw"][0].get<double>() * 1e-7,
                node["values"]["LATITUDE/0"]["inUnit"][0].get<double>(), 1e-8);

    ASSERT_EQ(1u, history["sets"].size());
    const json& set = history["sets"][0];
    EXPECT_EQ("MOTOR_ON", set["name"]);
    EXPECT_EQ(5, set["node"]);
    EXPECT_EQ(1, set["value"]);
    EXPECT_EQ(0, set["code"]);
    EXPECT_GE(set["ageMs"].get<long>(), ages.back().get<long>());
}

// The stream's first message, parsed; null when none came in time.
json firstOf(StreamClient& stream) {
    std::string text;
    return stream.next(text, deadline) ? json::parse(text) : json();
}

TEST(ServerStream, CarriesUnitsAndTellsOfEachSetMadeThroughTheServer) {
    ServerRig rig;
    StreamClient stream(rig.port(), "/api/stream?hz=20");
    const json first = firstOf(stream);
    ASSERT_EQ("snapshot", first["kind"]);
    const json& board = first["nodes"]["5"];
    EXPECT_EQ("g", board["units"]["ACC_Z"]);
    EXPECT_EQ("raw", board["units"]["COMPASS_X"]);
    EXPECT_NEAR(board["values"]["ACC_Z"][0].get<double>() / 1000, board["inUnit"]["ACC_Z"][0].get<double>(), 1e-4);

    const HttpClient c = rig.client();
    ASSERT_EQ(200, c.put("/api/nodes/5/WAYPOINT_ALTITUDE/3", R"({"value": 1234})").status);
    ASSERT_EQ(409, c.put("/api/nodes/5/GPS_MODE", R"({"value": 9})").status);
    std::vector<json> sets;
    std::string text;
    for (int i = 0; i < 200 && sets.size() < 2 && stream.next(text, deadline); ++i) {
        const json m = json::parse(text);
        if (m["kind"] == "sets") sets.insert(sets.end(), m["sets"].begin(), m["sets"].end());
    }
    ASSERT_EQ(2u, sets.size());
    EXPECT_EQ("WAYPOINT_ALTITUDE", sets[0]["name"]);
    EXPECT_EQ(3, sets[0]["index"]);
    EXPECT_EQ(1234, sets[0]["value"]);
    EXPECT_DOUBLE_EQ(12.34, sets[0]["inUnit"].get<double>());
    EXPECT_EQ("m", sets[0]["symbol"]);
    EXPECT_EQ(0, sets[0]["code"]);
    EXPECT_EQ(-67, sets[1]["code"]);
    EXPECT_EQ("ERROR_INVALID_VALUE", sets[1]["codeName"]);
    EXPECT_LT(sets[0]["number"].get<int>(), sets[1]["number"].get<int>());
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
        {"set by POST", "POST /api/nodes/5/32 HTTP/1.1\r\nHost: HOST\r\nContent-Length: 12\r\n\r\n{\"value\": 2}", 405},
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

TEST(ServerStartup, VersionAndTheInstalledDashboardBesideTheProgram) {
    char pattern[] = "/tmp/orq-server-prefix-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const std::string prefix = pattern;
    const std::string tools = std::string(ORQ_BINARY_DIR) + "/tools/";
    {
        ChildProcess version(tools + "orq-server", {"--version"}, prefix + "/version.log");
        EXPECT_EQ(0, version.waitExit(deadline));
        EXPECT_EQ(0u, version.output().rfind("orq-server ", 0)) << version.output();
    }
    // <prefix>/bin/orq-server finds <prefix>/share/orq/web as make install lays it out.
    ASSERT_EQ(0, std::system(("mkdir -p " + prefix + "/bin " + prefix + "/share/orq/web && cp " + tools + "orq-server " +
                              prefix + "/bin/ && echo '<p>installed page</p>' > " + prefix + "/share/orq/web/index.html")
                                 .c_str()));
    std::string page;
    {
        ChildProcess server(prefix + "/bin/orq-server",
                            {"--listen=127.0.0.1:0", "--id=2", "udpin://127.0.0.1:" + std::to_string(freeUdpPort())},
                            prefix + "/server.log");
        const std::regex listening("listening on http://127\\.0\\.0\\.1:([0-9]+)/.*own ID 2, 1 dashboard files");
        std::smatch m;
        std::string out;
        ASSERT_TRUE(eventually([&] { return std::regex_search(out = server.output(), m, listening); })) << out;
        page = HttpClient(static_cast<unsigned short>(std::stoi(m[1]))).get("/").body;
    }
    EXPECT_EQ("<p>installed page</p>\n", page);
    EXPECT_EQ(0, std::system(("rm -rf " + prefix).c_str()));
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
