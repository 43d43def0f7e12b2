// orq-server serving two links, each on a simulator of its own, both as
// separate programs: the listing of the links, a set that reaches only its
// own link's device, the stream naming its link and telling of a node the
// moment the server takes the event, the paths without a name serving the
// first link, a table of hostile link names after which no device was set,
// and the command line's link options.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <thread>


#include "ChildProcess.h"
#include "HttpClient.h"
#include "ServerRig.h"
#include "StreamClient.h"

using nlohmann::json;
using namespace ORQ::test;

namespace {

const std::chrono::seconds deadline(20);
const std::string tools = std::string(ORQ_BINARY_DIR) + "/tools/";

// A temporary folder, removed with what is in it.
class Folder {
public:
    Folder() {
        char pattern[] = "/tmp/orq-server-links-XXXXXX";
        if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~Folder() { EXPECT_EQ(0, std::system(("rm -rf " + path).c_str())); }
    std::string path;
};

// The second link's simulator: a flight board 5, the same ID as the first
// link's, and a ground station 8, on a pseudo-terminal at line.
class SecondSim {
public:
    explicit SecondSim(const Folder& folder)
        : line(folder.path + "/line-b"),
          sim(tools + "orq-sim", {"--fb", "5", "--gs", "8", "--link", line}, folder.path + "/sim-b.log") {
        struct stat st;
        if (!eventually([&] { return lstat(line.c_str(), &st) == 0; })) throw std::runtime_error("no second line");
    }
    const std::string line;

private:
    ChildProcess sim;
};

std::set<int> nodeIDs(const json& list) {
    std::set<int> out;
    if (!list.is_object() || !list["nodes"].is_array()) return out;
    for (const json& n : list["nodes"]) out.insert(n["id"].get<int>());
    return out;
}

int gpsMode(const HttpClient& c, const std::string& base) {
    const json v = c.get(base + "/nodes/5/GPS_MODE").json();
    return v.is_object() && v.contains("value") ? v["value"].get<int>() : -1;
}

TEST(ServerLinks, EachLinkIsListedAndServedOnItsOwnAndThePathsWithoutANameServeTheFirst) {
    Folder folder;
    SecondSim b(folder);
    ServerRig rig({"--link", "radio-2=" + b.line});
    const HttpClient c = rig.client();

    ASSERT_TRUE(eventually([&] { return nodeIDs(c.get("/api/links/radio-2/nodes").json()) == std::set<int>{5, 8}; }));
    EXPECT_EQ((std::set<int>{5, 6}), nodeIDs(c.get("/api/nodes").json()));
    EXPECT_EQ((std::set<int>{5, 6}), nodeIDs(c.get("/api/links/default/nodes").json()));

    json links;
    ASSERT_TRUE(eventually([&] {
        links = c.get("/api/links").json();
        return links["links"].size() == 2 && links["links"][1]["nodeCount"] == 2;
    })) << links;
    const json& first = links["links"][0];
    const json& second = links["links"][1];
    EXPECT_EQ("default", first["name"]);
    EXPECT_EQ(rig.line(), first["connection"]);
    EXPECT_EQ("radio-2", second["name"]);
    EXPECT_EQ(b.line, second["connection"]);
    for (const json& link : links["links"]) {
        SCOPED_TRACE(link["name"].get<std::string>());
        EXPECT_EQ(true, link["up"]);
        EXPECT_EQ(2, link["nodeCount"]);
        EXPECT_GT(link["statistics"]["framesReceived"].get<long>(), 0);
        EXPECT_EQ(0, link["statistics"]["receiveErrors"]);
    }

    const json link = c.get("/api/links/radio-2/link").json();
    EXPECT_EQ("radio-2", link["name"]);
    EXPECT_EQ(b.line, link["connection"]);
    EXPECT_EQ(true, link["up"]);
    EXPECT_EQ("default", c.get("/api/link").json()["name"]);
    // The ground station of each link is its own.
    EXPECT_EQ(200, c.get("/api/links/radio-2/nodes/8").status);
    EXPECT_EQ(404, c.get("/api/links/radio-2/nodes/6").status);
    EXPECT_EQ(404, c.get("/api/nodes/8/RC_RECEIVER").status);
    EXPECT_EQ(200, c.get("/api/links/radio-2/nodes/8/RC_RECEIVER/3").status);
}

TEST(ServerLinks, ASetOnOneLinkReachesOnlyThatLinksDevice) {
    Folder folder;
    SecondSim b(folder);
    ServerRig rig({"--link", "B=" + b.line});
    const HttpClient c = rig.client();
    ASSERT_TRUE(eventually([&] { return gpsMode(c, "/api/links/B") >= 0; }));
    ASSERT_NE(2, gpsMode(c, "/api/links/B"));
    ASSERT_NE(2, gpsMode(c, "/api"));

    const HttpClient::Reply r = c.put("/api/links/B/nodes/5/GPS_MODE", R"({"value": 2})");
    ASSERT_EQ(200, r.status) << r.body;
    EXPECT_TRUE(eventually([&] { return gpsMode(c, "/api/links/B") == 2; }));
    // B's board reported it; A's board, as quick to report, did not get it.
    EXPECT_NE(2, gpsMode(c, "/api"));
    EXPECT_NE(2, gpsMode(c, "/api/links/default"));
    // Each link keeps its own record of the sets made through the server.
    const json setsB = c.get("/api/links/B/history").json()["sets"];
    ASSERT_EQ(1u, setsB.size());
    EXPECT_EQ("GPS_MODE", setsB[0]["name"]);
    EXPECT_TRUE(c.get("/api/history").json()["sets"].empty());
}

TEST(ServerLinks, StreamNamesItsLinkAndTellsOfANodeDiscoveredThere) {
    Folder folder;
    const std::string port = std::to_string(freeUdpPort());
    ServerRig rig({"--link", "air=udpin://127.0.0.1:" + port});
    // At one message a second, pictures are slow; the events are not held
    // back until one is due.
    StreamClient stream(rig.port(), "/api/links/air/stream?hz=1");
    std::string text;
    ASSERT_TRUE(stream.next(text, deadline));
    const json first = json::parse(text);
    EXPECT_EQ("snapshot", first["kind"]);
    EXPECT_EQ("air", first["linkName"]);
    EXPECT_TRUE(first["nodes"].empty());

    ChildProcess sim(tools + "orq-sim", {"--udp", port, "--fb", "9"}, folder.path + "/sim-air.log");
    json discovered;
    for (int i = 0; i < 100 && discovered.is_null() && stream.next(text, deadline); ++i) {
        const json m = json::parse(text);
        EXPECT_EQ("air", m["linkName"]) << text;
        if (m["kind"] != "events") continue;
        for (const json& e : m["events"]) {
            if (e["type"] == "node-discovered" && e["node"] == 9) discovered = e;
        }
    }
    ASSERT_TRUE(discovered.is_object());
    EXPECT_EQ(1, discovered["value"]);   // a flight board
    EXPECT_GT(discovered["number"].get<int>(), 0);

    // The first link's stream names its link too, and was told of none of this.
    StreamClient old(rig.port(), "/api/stream?hz=20");
    for (int i = 0; i < 5 && old.next(text, deadline); ++i) {
        const json m = json::parse(text);
        EXPECT_EQ("default", m["linkName"]) << text;
        EXPECT_NE("events", m["kind"]) << text;
    }
}

std::string putRequest(const std::string& target, const std::string& host) {
    const std::string body = R"({"value": 2})";
    return "PUT " + target + " HTTP/1.1\r\nHost: " + host + "\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Names of no link, or that no link can have, in every part of the path they
// can stand in: each gets its 4xx, and neither device was set.
TEST(ServerHostileInput, LinkNamesThatNameNoLinkReachNoDevice) {
    Folder folder;
    SecondSim b(folder);
    ServerRig rig({"--link", "radio2=" + b.line});
    const HttpClient c = rig.client();
    ASSERT_TRUE(eventually([&] { return gpsMode(c, "/api/links/radio2") >= 0; }));
    struct Case {
        std::string target;   // of a set of GPS_MODE to 2
        int status;
    };
    const Case table[] = {
        {"/api/links/../nodes/5/32", 400},
        {"/api/links/./nodes/5/32", 400},
        {"/api/links/%2e%2e/nodes/5/32", 400},
        {"/api/links/%2E%2E/radio2/nodes/5/32", 400},
        {"/api/links/radio2/../default/nodes/5/32", 404},
        {"/api/links/" + std::string(32, 'a') + "/nodes/5/32", 400},
        {"/api/links/a/b/nodes/5/32", 404},
        {"/api/links/radio2/b/nodes/5/32", 404},
        {"/api/links//nodes/5/32", 400},
        {"/api/links/r\xc3\xa4" "dio2/nodes/5/32", 400},
        {"/api/links/r%C3%A4dio2/nodes/5/32", 400},
        {"/api/links/radio2%00/nodes/5/32", 400},
        {"/api/links/radio2%2Fnodes/5/32", 400},
        {"/api/links/radio2;/nodes/5/32", 400},
        {"/api/links/radio2?/nodes/5/32", 404},
        {"/api/links/?radio2/nodes/5/32", 400},
        {"/api/links/nosuch/nodes/5/32?link=radio2", 404},
        {"/api/links/RADIO2/nodes/5/32", 404},
        {"/api/links/radio/nodes/5/32", 404},
        {"/api/links/radio2./nodes/5/32", 404},
        {"/api/links/radio2/nodes/5/32/0/0", 404},
        {"/api/links/radio2/names", 404},
        {"/api/links/radio2/links", 404},
        {"/api/links/radio2", 404},
        {"/api/links/radio2/", 404},
        {"/api/links/default/links/radio2/nodes/5/32", 404},
    };
    for (const Case& x : table) {
        SCOPED_TRACE(x.target);
        const HttpClient::Reply r = c.raw(putRequest(x.target, c.host()));
        EXPECT_EQ(x.status, r.status) << r.body;
        EXPECT_TRUE(r.json().contains("error")) << r.body;
    }
    for (const char* target : {"/api/links/../stream", "/api/links/nosuch/stream", "/api/links/%72adio2/stream",
                               "/api/links/radio2/stream/x", "/api/links//stream"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(404, c.raw(c.upgradeRequest(target)).status);
    }
    EXPECT_EQ(101, c.raw(c.upgradeRequest("/api/links/radio2/stream")).status);
    // No set was made: none recorded on either link, neither board reports it.
    EXPECT_TRUE(c.get("/api/history").json()["sets"].empty());
    EXPECT_TRUE(c.get("/api/links/radio2/history").json()["sets"].empty());
    EXPECT_NE(2, gpsMode(c, "/api"));
    EXPECT_NE(2, gpsMode(c, "/api/links/radio2"));
}

// The paths with a link's name pass the guards the others do, the token
// before the name is looked up, so that a client without it cannot tell
// which names exist.
TEST(ServerHostileInput, NamedPathsPassTheSameHostOriginAndTokenChecks) {
    const std::string token = "test-token-0123456789abcdef";
    Folder folder;
    SecondSim b(folder);
    ServerRig rig({"--token", token, "--link", "B=" + b.line});
    const HttpClient c = rig.client();
    const std::map<std::string, std::string> bearer{{"Authorization", "Bearer " + token}};
    const std::string set = R"({"value": 1})";
    EXPECT_EQ(401, c.put("/api/links/B/nodes/5/32", set).status);
    EXPECT_EQ(401, c.put("/api/links/nosuch/nodes/5/32", set).status);
    EXPECT_EQ(404, c.put("/api/links/nosuch/nodes/5/32", set, bearer).status);
    EXPECT_EQ(401, c.raw(c.upgradeRequest("/api/links/B/stream")).status);
    EXPECT_EQ(401, c.raw(c.upgradeRequest("/api/links/nosuch/stream")).status);
    EXPECT_EQ(101, c.raw(c.upgradeRequest("/api/links/B/stream", "Authorization: Bearer " + token + "\r\n")).status);
    EXPECT_EQ(403, c.raw("GET /api/links HTTP/1.1\r\nHost: evil.example\r\n\r\n").status);
    EXPECT_EQ(403, c.raw("GET /api/links/B/nodes HTTP/1.1\r\nHost: 127.0.0.1.nip.io\r\n\r\n").status);
    EXPECT_EQ(403, c.get("/api/links/B/nodes", {{"Origin", "http://evil.example"}}).status);
    EXPECT_EQ(403, c.put("/api/links/B/nodes/5/32", set, {{"Authorization", "Bearer " + token},
                                                          {"Origin", "http://evil.example"}}).status);
    EXPECT_EQ(200, c.get("/api/links").status);
    // B's board takes a set once it is known there.
    ASSERT_TRUE(eventually([&] { return gpsMode(c, "/api/links/B") >= 0; }));
    EXPECT_EQ(200, c.put("/api/links/B/nodes/5/32", set, bearer).status);
}

// Link options that cannot be served: each stops the server before any link
// is opened, saying why.
TEST(ServerStartup, LinkOptionsAreCheckedBeforeAnyLinkIsOpened) {
    Folder folder;
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const Case table[] = {
        {{"--link", "B=/dev/null", "--link", "B=/dev/zero"}, "the name B is taken by an earlier link"},
        {{"/dev/null", "--link", "default=/dev/zero"}, "the name default is taken by an earlier link"},
        {{"--link", "..=/dev/null"}, "the name is not 1 to 31 characters"},
        {{"--link", "a/b=/dev/null"}, "the name is not 1 to 31 characters"},
        {{"--link", std::string(32, 'a') + "=/dev/null"}, "the name is not 1 to 31 characters"},
        {{"--link", "=/dev/null"}, "the name is not 1 to 31 characters"},
        {{"--link", "B"}, "not NAME=CONNECTION"},
        {{"--link", "B="}, "not NAME=CONNECTION"},
        {{}, "CONNECTION or --link"},
    };
    for (const Case& x : table) {
        std::vector<std::string> args{"--listen", "127.0.0.1:0"};
        args.insert(args.end(), x.args.begin(), x.args.end());
        SCOPED_TRACE(x.says);
        ChildProcess server(tools + "orq-server", args, folder.path + "/out.log");
        EXPECT_EQ(2, server.waitExit(deadline));
        const std::string out = server.output();
        EXPECT_NE(std::string::npos, out.find(x.says)) << out;
        EXPECT_EQ(std::string::npos, out.find("listening")) << out;
    }
}

}  // namespace
