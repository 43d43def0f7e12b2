// Several links in one process as a host runs them: liborq.so loaded by path,
// sixteen links opened through handles at once, each to an orq-sim child
// process of its own over a pseudo-terminal, TCP or UDP (both directions of
// each). Every simulator has a flight board with an ID of its own and a ground
// station with ID 6 like all the others, so a set that strayed onto another
// line would land on that line's station and show there: in the value read
// back and in the simulator's own count of the sets it applied. Then links are
// opened and closed from several threads at once while the default link of
// init runs beside them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <utility>
#include <vector>

#include "DataTypes.h"
#include "HostLibrary.h"
#include "LoopbackPort.h"
#include "ProcessProbe.h"
#include "SimProcess.h"
#include "StdoutCapture.h"

using namespace ORQ::test;

namespace {

const std::chrono::milliseconds kDeadline(20000);
const int kWaitMs = 20000;
const int kOwnId = 1;
const int kStation = 6;       // on every simulator
const int kFirstBoard = 10;   // simulator i has flight board kFirstBoard + i
const int kType = 30;
const int kRcReceiver = 29;   // a station reports its sender's channels back here
const int kRcSender = 37;
const int kChannel = 3;       // swings between 28 and 228 unless set
const int kGpsMode = 32;
const int kLinks = 16;

enum class Kind { Pty, Tcp, TcpIn, UdpIn, UdpOut };

// orq-sim's arguments for a line of this kind (the library's end of the
// in-directions takes a free port named here).
std::vector<std::string> lineArguments(Kind kind) {
    switch (kind) {
    case Kind::Pty:
        return {};
    case Kind::Tcp:
        return {"--tcp", "0"};
    case Kind::TcpIn:
        return {"--tcp-connect", std::to_string(freeLoopbackPort(SOCK_STREAM))};
    case Kind::UdpIn:
        return {"--udp", std::to_string(freeLoopbackPort(SOCK_DGRAM))};
    case Kind::UdpOut:
        return {"--udp-listen", "0"};
    }
    return {};
}

// A simulator with flight board `board` and the station, on a line of `kind`.
std::unique_ptr<SimProcess> startSim(Kind kind, int board) {
    std::vector<std::string> arguments{"--fb", std::to_string(board), "--gs", std::to_string(kStation), "--seed",
                                       std::to_string(board)};
    const std::vector<std::string> line = lineArguments(kind);
    arguments.insert(arguments.end(), line.begin(), line.end());
    return std::unique_ptr<SimProcess>(new SimProcess(std::string(ORQ_BINARY_DIR) + "/tools/orq-sim", arguments));
}

// Every kind over and over: 16 links hold each at least three times.
Kind kindOf(int i) {
    const Kind kinds[] = {Kind::Pty, Kind::Tcp, Kind::UdpOut, Kind::TcpIn, Kind::UdpIn};
    return kinds[i % 5];
}

class SeveralLinks : public ::testing::Test {
protected:
    SeveralLinks() : lib(HostLibrary::load(ORQ_SHARED_LIBRARY)) {}

    int read(orq_link h, int node, int dataId, int index) {
        int value = -1;
        const int code = lib.get(h, node, dataId, index, &value);
        return code == ERROR_NO ? value : code;
    }
    bool readsBack(orq_link h, int node, int dataId, int index, int value) {
        return eventually([&] { return read(h, node, dataId, index) == value; }, kDeadline);
    }
    // Takes events until one of `type` comes; false at the deadline.
    bool eventComes(orq_link h, int type) {
        const auto end = std::chrono::steady_clock::now() + kDeadline;
        orq_event e{};
        while (std::chrono::steady_clock::now() < end) {
            const int code = lib.nextEvent(h, &e, 1000);
            if (code == ERROR_NO && e.type == type) return true;
            if (code != ERROR_NO && code != ERROR_COMPONENT_NOT_SUPPORTED) return false;
        }
        return false;
    }
    uint32_t framesReceived(orq_link h) {
        orq_stats stats{};
        return lib.linkStats(h, &stats) == ERROR_NO ? stats.framesReceived : 0;
    }

    HostLibrary& lib;
};

TEST_F(SeveralLinks, SixteenLinksEachMirrorItsOwnDeviceAndOutliveTheOnesThatGo) {
    std::vector<std::unique_ptr<SimProcess>> sims;
    std::vector<orq_link> links(kLinks, 0);
    for (int i = 0; i < kLinks; ++i) {
        sims.push_back(startSim(kindOf(i), kFirstBoard + i));
        const std::string name = "dev-" + std::to_string(i);
        ASSERT_EQ(lib.openLink(sims[i]->connection().c_str(), kOwnId, name.c_str(), &links[i]), ERROR_NO)
            << sims[i]->connection();
    }
    EXPECT_EQ(std::set<orq_link>(links.begin(), links.end()).size(), static_cast<std::size_t>(kLinks));

    // Each link knows its own two devices and nothing of the others'.
    for (int i = 0; i < kLinks; ++i) {
        SCOPED_TRACE(sims[i]->connection());
        ASSERT_EQ(lib.waitNode(links[i], kFirstBoard + i, kWaitMs), ERROR_NO);
        ASSERT_EQ(lib.waitNode(links[i], kStation, kWaitMs), ERROR_NO);
        int ids[8], types[8], size = 8;
        ASSERT_EQ(lib.nodes(links[i], ids, types, &size), ERROR_NO);
        std::vector<std::pair<int, int>> nodes;
        for (int n = 0; n < size; ++n) nodes.emplace_back(ids[n], types[n]);
        std::sort(nodes.begin(), nodes.end());
        EXPECT_EQ(nodes, (std::vector<std::pair<int, int>>{{kStation, 0}, {kFirstBoard + i, 1}}));
        EXPECT_EQ(read(links[i], kFirstBoard + i, kType, 0), 1);
    }

    // One set on each link, all on the station every line has; each reads
    // back its own value (outside the channel's swing: no chance match).
    for (int i = 0; i < kLinks; ++i) {
        ASSERT_EQ(lib.set(links[i], kStation, kRcSender, kChannel, 10 + i), ERROR_NO);
    }
    for (int i = 0; i < kLinks; ++i) {
        EXPECT_TRUE(readsBack(links[i], kStation, kRcReceiver, kChannel, 10 + i)) << sims[i]->connection();
    }

    // Link 0 is closed, the devices of 1 (TCP) and 5 (pty) unplugged.
    ASSERT_EQ(lib.closeLink(links[0]), ERROR_NO);
    int value = 0;
    orq_event e{};
    EXPECT_EQ(lib.get(links[0], kStation, kRcReceiver, kChannel, &value), ORQ_ERROR_NO_LINK);
    EXPECT_EQ(lib.set(links[0], kStation, kRcSender, kChannel, 1), ORQ_ERROR_NO_LINK);
    EXPECT_EQ(lib.nextEvent(links[0], &e, 0), ORQ_ERROR_NO_LINK);
    EXPECT_EQ(lib.waitNode(links[0], kStation, 0), ORQ_ERROR_NO_LINK);
    EXPECT_EQ(lib.closeLink(links[0]), ORQ_ERROR_NO_LINK);
    const std::set<int> unplugged{1, 5};
    for (int i : unplugged) {
        sims[i]->kill();
        EXPECT_TRUE(eventComes(links[i], ORQ_EVENT_LINK_DOWN)) << "link " << i;
    }

    // The others still mirror: frames keep coming, and sets still land.
    std::vector<uint32_t> before(kLinks);
    for (int i = 1; i < kLinks; ++i) before[i] = framesReceived(links[i]);
    for (int i = 2; i < kLinks; ++i) {
        if (unplugged.count(i) != 0) continue;
        SCOPED_TRACE(sims[i]->connection());
        EXPECT_TRUE(eventually([&] { return framesReceived(links[i]) - before[i] >= 100; }, kDeadline));
        ASSERT_EQ(lib.set(links[i], kStation, kRcSender, kChannel, 230 + i), ERROR_NO);
        EXPECT_TRUE(readsBack(links[i], kStation, kRcReceiver, kChannel, 230 + i));
    }
    for (int i = 1; i < kLinks; ++i) EXPECT_EQ(lib.closeLink(links[i]), ERROR_NO);

    // Seen from the devices: every set reached its own station, and only it.
    const int rcSenderSet = ORQ::DataType::rcSender.set;
    for (int i = 0; i < kLinks; ++i) {
        if (unplugged.count(i) != 0) continue;
        const std::string output = sims[i]->stop();
        EXPECT_EQ(SimProcess::setsIn(output, rcSenderSet), i == 0 ? 1 : 2) << output;
    }
}

// The link names the threads below open under; their log lines carry them.
const char* const kCyclingNames[] = {"cycle-0", "cycle-1", "cycle-2", "cycle-3"};

TEST_F(SeveralLinks, OpenAndCloseFromSeveralThreadsLeavesTheDefaultLinkAlone) {
    StdoutCapture out;
    auto defaultSim = startSim(Kind::Pty, 200);
    ASSERT_EQ(lib.callInit(kOwnId, 0, defaultSim->connection().c_str()), ERROR_NO);
    ASSERT_EQ(lib.waitForComponent(200, kWaitMs), ERROR_NO);

    // Four threads open, use and close links to simulators of their own.
    const Kind cyclingKinds[] = {Kind::Pty, Kind::Tcp, Kind::UdpOut, Kind::Pty};
    std::vector<std::unique_ptr<SimProcess>> sims;
    for (int t = 0; t < 4; ++t) sims.push_back(startSim(cyclingKinds[t], 20 + t));
    const int cycles = 12;
    std::atomic<int> cyclersLeft{4};
    std::vector<std::thread> cyclers;
    for (int t = 0; t < 4; ++t) {
        cyclers.emplace_back([&, t] {
            const int board = 20 + t;
            for (int c = 0; c < cycles; ++c) {
                orq_link h = 0;
                EXPECT_EQ(lib.openLink(sims[t]->connection().c_str(), kOwnId, kCyclingNames[t], &h), ERROR_NO);
                EXPECT_TRUE(eventComes(h, ORQ_EVENT_LINK_UP)) << kCyclingNames[t] << " cycle " << c;
                EXPECT_EQ(lib.waitNode(h, board, kWaitMs), ERROR_NO);
                EXPECT_EQ(read(h, board, kType, 0), 1);
                EXPECT_EQ(lib.closeLink(h), ERROR_NO);
                orq_event e{};
                EXPECT_EQ(lib.nextEvent(h, &e, 0), ORQ_ERROR_NO_LINK);
                EXPECT_EQ(read(h, board, kType, 0), ORQ_ERROR_NO_LINK);
            }
            --cyclersLeft;
        });
    }

    // A link used from two threads while this one closes it: every call ends
    // with a code of its own kind, a wait ends at the close, and nothing
    // after the close finds the link.
    auto usedSim = startSim(Kind::Tcp, 30);
    orq_link used = 0;
    ASSERT_EQ(lib.openLink(usedSim->connection().c_str(), kOwnId, "in-use", &used), ERROR_NO);
    ASSERT_EQ(lib.waitNode(used, 30, kWaitMs), ERROR_NO);
    std::atomic<bool> closed{false};
    std::atomic<int> calls{0};
    // Before the close returns: a read finds the model, a set is taken,
    // refused by the full queue or by the stopping link, a look at the
    // events finds one or none.
    const std::vector<std::set<int>> allowed{
        {ERROR_NO}, {ERROR_NO, ERROR_BUFFER_TOO_SMAL, ERROR_COMPONENT_NOT_SUPPORTED},
        {ERROR_NO, ERROR_COMPONENT_NOT_SUPPORTED}};
    auto user = std::async(std::launch::async, [&] {
        std::vector<std::string> wrong;
        for (;;) {
            const bool afterClose = closed.load();
            int value = 0;
            orq_event e{};
            const int codes[] = {lib.get(used, 30, kType, 0, &value), lib.set(used, 30, kGpsMode, 0, 0),
                                 lib.nextEvent(used, &e, 0)};
            ++calls;
            for (int k = 0; k < 3; ++k) {
                const bool fits = codes[k] == ORQ_ERROR_NO_LINK || (!afterClose && allowed[k].count(codes[k]) != 0);
                if (!fits) wrong.push_back("call " + std::to_string(k) + ": " + std::to_string(codes[k]));
            }
            if (afterClose) return wrong;
        }
    });
    auto waiter = std::async(std::launch::async, [&] {
        orq_event e{};
        int code;
        while ((code = lib.nextEvent(used, &e, 60000)) == ERROR_NO) {
        }
        return code;
    });

    // Meanwhile the default link answers as ever.
    int defaultFailures = 0;
    bool usedClosed = false;
    while (cyclersLeft.load() > 0 || !usedClosed) {
        int type = -1;
        if (lib.getData(200, kType, &type, 0) != ERROR_NO || type != 1) ++defaultFailures;
        if (!usedClosed && calls.load() >= 200) {
            EXPECT_EQ(lib.closeLink(used), ERROR_NO);
            closed = true;
            usedClosed = true;
        }
        std::this_thread::yield();
    }
    for (std::thread& c : cyclers) c.join();
    // Every device served the cycles to the end (a lost device would explain a failed cycle).
    for (auto& sim : sims) {
        const std::string output = sim->stop();
        EXPECT_NE(SimProcess::setsIn(output, 0), -1) << sim->connection() << ":\n" << output;
    }
    EXPECT_EQ(user.get(), std::vector<std::string>{});
    ASSERT_EQ(waiter.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(waiter.get(), ORQ_ERROR_NO_LINK);
    EXPECT_EQ(defaultFailures, 0);
    EXPECT_EQ(lib.closeLink(used), ORQ_ERROR_NO_LINK);

    lib.deinit();
    // The default link's lines as before: no name in front of them; the
    // named links' lines each begin with theirs.
    EXPECT_GE(out.count("[MessageManager] autoAdd id 200"), 1u);
    EXPECT_GE(out.count("[DLL] deinit() OK"), 1u);
    std::set<std::string> namesSeen;
    for (const std::string& line : out.lines()) {
        for (const char* name : {"cycle-0", "cycle-1", "cycle-2", "cycle-3", "in-use"}) {
            if (line.find(name) == std::string::npos) continue;
            EXPECT_EQ(line.find(std::string("[") + name + "] "), 0u) << line;
            namesSeen.insert(name);
        }
    }
    EXPECT_EQ(namesSeen.size(), 5u);
}

}  // namespace
