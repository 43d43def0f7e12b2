// Figures of several links in one process and of their events, through
// liborq.so's exported entries (orq_open ... orq_next_event), each link on a
// pseudo-terminal whose master this program plays as the device, each beside
// a baseline measured in the same run: idle CPU of 16 open links, each with
// one mirrored flight board that sends nothing more (beside a bare 10 ms
// sleeper); CPU per report when one report rate is split over 16 links
// (beside the same rate on one of them, in turns); the latency of a watched
// value's event (beside a host polling orq_get every millisecond for the same
// change); and the CPU of a host draining the events of 50 watched items of a
// board sending the flight board's 300 reports a second (beside a host
// polling the same items with orq_get_many 300 times a second, in turns).
// The library's own lines go to /dev/null.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <sys/resource.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "BenchSupport.h"
#include "Links.h"
#include "SimCodec.h"
#include "SimDevice.h"

namespace {

using bench::Bytes;
using Clock = std::chrono::steady_clock;

const int linkCount = 16;

int64_t nowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

using bench::waitUntil;

// One link of the handle API on a pty of its own, with flight board 5
// mirrored; closed when it goes.
class PtyLink {
public:
    PtyLink() : master(bench::openPtyMaster(slave)) {
        if (orq_open(slave.c_str(), bench::hostID, nullptr, &handle) != ERROR_NO) throw std::runtime_error("orq_open failed");
        write(bench::accFrame(bench::boardID, bench::hostID, 1, 2, 3));
        write(bench::flightBoardReply(bench::boardID, bench::hostID));
        write(bench::accFrame(bench::boardID, bench::hostID, 100, 2, 3));
        if (!waitUntil([this] { return accX() == 100; }, std::chrono::seconds(10))) {
            throw std::runtime_error("the board was not mirrored");
        }
        drain();
    }
    ~PtyLink() {
        orq_close(handle);
        ::close(master);
    }
    PtyLink(const PtyLink&) = delete;
    PtyLink& operator=(const PtyLink&) = delete;

    // Writes everything; the line is never full for long, as the library
    // keeps reading it.
    void write(const Bytes& bytes) const { write(bytes.data(), bytes.size()); }
    void write(const uint8_t* p, size_t n) const {
        while (n > 0) {
            const ssize_t w = ::write(master, p, n);
            if (w > 0) {
                p += w;
                n -= static_cast<size_t>(w);
            } else {
                std::this_thread::yield();
            }
        }
    }
    // Takes away what the library sent (its type requests).
    void drain() const {
        uint8_t sink[256];
        while (::read(master, sink, sizeof sink) > 0) {
        }
    }
    int accX() const {
        int x = -1;
        return orq_get(handle, bench::boardID, bench::accXID, 0, &x) == ERROR_NO ? x : -1;
    }
    uint32_t framesReceived() const {
        orq_stats stats{};
        orq_link_stats(handle, &stats);
        return stats.framesReceived;
    }

    std::string slave;
    const int master;
    orq_link handle = 0;
};

// A bare thread that sleeps 10 ms at a time, 1000 times: its CPU share.
double bareSleeperPercent(double& wall) {
    double bareCpu = 0;
    const auto t0 = Clock::now();
    std::thread bare([&bareCpu] {
        const double c0 = bench::threadCpuSeconds();
        for (int i = 0; i < 1000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        bareCpu = bench::threadCpuSeconds() - c0;
    });
    bare.join();
    wall = std::chrono::duration<double>(Clock::now() - t0).count();
    return bareCpu / wall * 100;
}

// 16 open links, no traffic, beside the bare sleeper over the same 10 s.
void idle(std::FILE* out) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double cpu0 = bench::processCpuSeconds();
    double wall = 0;
    const double bare = bareSleeperPercent(wall);
    const double library = (bench::processCpuSeconds() - cpu0) / wall * 100 - bare;
    bench::info(out, "r4", "idle CPU, 16 links open (one quiet board each), all links", library, "% core");
    bench::beside(out, "r4", "idle CPU per link, 16 links open, vs a bare 10 ms sleeper", library / linkCount, bare,
                  "% core");
}

// Voluntary context switches (a thread went to sleep) of the process, or
// of the calling thread.
long sleeps(int who) {
    rusage u;
    getrusage(who, &u);
    return u.ru_nvcsw;
}

// The library's cost of one report: CPU time (ns) and how often one of its
// threads went to sleep, the writer's and the host's left out.
struct PerReport {
    double cpuNs;
    double sleeps;
};

// A writer thread sends `count` acceleration reports, one write each, at
// `rate` a second on a fixed schedule, report j to links[target(j)]; every
// report must be counted by its link. cpuNs is -1 when a report was lost.
PerReport pacedPerReport(std::vector<std::unique_ptr<PtyLink>>& links, unsigned count, double rate,
                         const std::function<size_t(unsigned)>& target) {
    std::vector<uint32_t> before;
    for (auto& l : links) {
        l->drain();
        before.push_back(l->framesReceived());
    }
    std::vector<Bytes> frames;
    for (unsigned j = 0; j < 64; ++j) frames.push_back(bench::accFrame(bench::boardID, bench::hostID, bench::distinctX(j), 7, -7));
    double writerCpu = 0;
    long writerSleeps = 0;
    const double cpu0 = bench::processCpuSeconds();
    const double own0 = bench::threadCpuSeconds();
    const long sleeps0 = sleeps(RUSAGE_SELF);
    const long ownSleeps0 = sleeps(RUSAGE_THREAD);
    std::thread writer([&] {
        const double c0 = bench::threadCpuSeconds();
        const auto start = Clock::now();
        const auto slot = std::chrono::duration<double>(1.0 / rate);
        for (unsigned j = 0; j < count; ++j) {
            std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(slot * j));
            links[target(j)]->write(frames[j % frames.size()]);
        }
        writerCpu = bench::threadCpuSeconds() - c0;
        writerSleeps = sleeps(RUSAGE_THREAD);
    });
    writer.join();
    uint64_t counted = 0;
    waitUntil(
        [&] {
            counted = 0;
            for (size_t k = 0; k < links.size(); ++k) counted += links[k]->framesReceived() - before[k];
            return counted >= count;
        },
        std::chrono::seconds(10));
    const double library =
        bench::processCpuSeconds() - cpu0 - writerCpu - (bench::threadCpuSeconds() - own0);
    const long librarySleeps =
        sleeps(RUSAGE_SELF) - sleeps0 - writerSleeps - (sleeps(RUSAGE_THREAD) - ownSleeps0);
    return PerReport{counted == count ? library / count * 1e9 : -1, static_cast<double>(librarySleeps) / count};
}

// The same report rate on one link and split over 16, in turns (one, split,
// one, ...) so that load on the machine falls on both; the figure is the
// turn with the median ratio.
void split(std::FILE* out, std::vector<std::unique_ptr<PtyLink>>& links) {
    const unsigned count = 9600;
    const double rate = 4800;  // 16 flight boards' 300 reports a second
    struct Turn {
        PerReport spread, one;
        double ratio() const { return spread.cpuNs / one.cpuNs; }
    };
    std::vector<Turn> turns;
    bool whole = true;
    for (int i = 0; i < 5; ++i) {
        const PerReport one = pacedPerReport(links, count, rate, [](unsigned) { return size_t{0}; });
        const PerReport spread = pacedPerReport(links, count, rate, [](unsigned j) { return size_t{j % linkCount}; });
        std::fprintf(out, "split turn: library threads went to sleep %.2f times a report on 16 links, %.2f on 1\n",
                     spread.sleeps, one.sleeps);
        if (one.cpuNs <= 0 || spread.cpuNs <= 0) {
            whole = false;
            continue;
        }
        turns.push_back(Turn{spread, one});
    }
    std::sort(turns.begin(), turns.end(), [](const Turn& a, const Turn& b) { return a.ratio() < b.ratio(); });
    for (const Turn& t : turns) {
        std::fprintf(out, "split turn: 16 links %.0f ns, 1 link %.0f ns per report, %.2fx\n", t.spread.cpuNs,
                     t.one.cpuNs, t.ratio());
    }
    const Turn median = whole && !turns.empty() ? turns[turns.size() / 2] : Turn{{1e9, 1}, {1, 1}};
    bench::compare(out, "r4",
                   "CPU per report, 4800/s split over 16 links vs all on 1 (16 open), median of 5 turns",
                   median.spread.cpuNs, median.one.cpuNs, "ns", 1.1);
    // One link under load takes several reports a read; spread over 16, each
    // link wakes for more of them. Per sleep of a library thread, the same turn:
    bench::beside(out, "r4", "the same turn per sleep of a library thread, 16 links vs 1",
                  median.spread.cpuNs / median.spread.sleeps, median.one.cpuNs / median.one.sleeps, "ns");
}

// A watched value changes at the device: the time until a host blocked in
// orq_next_event has it, beside a host that polls orq_get every millisecond,
// both watching the same changes.
void eventLatency(std::FILE* out, PtyLink& link) {
    if (orq_watch(link.handle, bench::boardID, bench::accXID, 0) != ERROR_NO) return;
    orq_event e{};
    while (orq_next_event(link.handle, &e, 100) == ERROR_NO) {
    }
    const int samples = 1000;
    // When each change was written, and seen by each host (ns on the
    // steady clock; 0: not yet).
    std::vector<int64_t> written(samples);
    std::vector<std::atomic<int64_t>> evented(samples), polled(samples);
    std::atomic<int> current{-1};
    std::atomic<bool> stop{false};
    // x of sample i: distinct from the value before (100) and from each other.
    auto xOf = [](int i) { return static_cast<int>(bench::distinctX(static_cast<unsigned>(i) + 1000)); };
    std::thread events([&] {
        orq_event got{};
        while (!stop.load()) {
            if (orq_next_event(link.handle, &got, 100) != ERROR_NO || got.type != ORQ_EVENT_VALUE_CHANGED) continue;
            const int i = current.load();
            if (i >= 0 && got.value == xOf(i)) evented[i] = nowNs();
        }
    });
    std::thread poller([&] {
        int seen = -1;
        while (!stop.load()) {
            const int i = current.load();
            if (i > seen && link.accX() == xOf(i)) {
                polled[i] = nowNs();
                seen = i;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::mt19937 rng(7);
    for (int i = 0; i < samples; ++i) {
        current = i;
        written[i] = nowNs();
        link.write(bench::accFrame(bench::boardID, bench::hostID, static_cast<int16_t>(xOf(i)), 2, 3));
        waitUntil([&] { return evented[i] != 0 && polled[i] != 0; },
                  std::chrono::seconds(1));
        std::this_thread::sleep_for(std::chrono::microseconds(500 + rng() % 2000));
    }
    stop = true;
    events.join();
    poller.join();
    orq_unwatch(link.handle, bench::boardID, bench::accXID, 0);
    std::vector<double> byEvent, byPolling;
    for (int i = 0; i < samples; ++i) {
        if (evented[i] != 0) byEvent.push_back(static_cast<double>(evented[i] - written[i]) / 1000);
        if (polled[i] != 0) byPolling.push_back(static_cast<double>(polled[i] - written[i]) / 1000);
    }
    std::fprintf(out, "event latency: %zu of %d changes as events, %zu seen by polling\n", byEvent.size(), samples,
                 byPolling.size());
    const bool whole = byEvent.size() == static_cast<size_t>(samples);
    bench::compare(out, "r4", "watched value: device write -> orq_next_event, p50, vs polling orq_get every 1 ms",
                   whole ? bench::percentile(byEvent, 0.5) : 1e9, bench::percentile(byPolling, 0.5), "us", 1);
    bench::beside(out, "r4", "watched value: device write -> orq_next_event, p99, vs polling orq_get every 1 ms",
                  bench::percentile(byEvent, 0.99), bench::percentile(byPolling, 0.99), "us");
}

// The 50 items: the flight board's values its reports carry.
std::vector<std::pair<int, int>> fiftyItems() {
    std::vector<std::pair<int, int>> items;
    for (int id : {1, 2, 3, 4, 5, 6, 7, 8, 14, 18, 19, 20, 22, 32, 35, 44, 46, 48, 51}) items.emplace_back(id, 0);
    for (int id : {9, 10, 11, 13, 15, 16, 17, 23, 24, 25, 27, 28}) {
        items.emplace_back(id, 0);
        items.emplace_back(id, 1);
    }
    for (int index = 0; index < 4; ++index) items.emplace_back(12, index);
    for (int index = 0; index < 3; ++index) items.emplace_back(39, index);
    return items;
}

// A writer thread playing flight board 5 as the simulator does (its 300
// reports a second, 1 ms at a time) for `seconds`; the host side runs
// `host` on this thread meanwhile. Returns the process's CPU share in % of
// a core, the writer's left out.
double withBoardReports(PtyLink& link, double seconds, const std::function<void(const std::atomic<bool>&)>& host) {
    std::atomic<bool> done{false};
    double writerCpu = 0;
    const double cpu0 = bench::processCpuSeconds();
    const auto t0 = Clock::now();
    std::thread writer([&] {
        const double c0 = bench::threadCpuSeconds();
        ORQSim::SimDevice board(bench::boardID, ORQSim::SimDevice::FlightBoard, 1, 1.0, 0);
        std::vector<ORQSim::SimMessage> reports;
        uint8_t frame[ORQSim::SimCodec::maxFrame];
        for (int64_t ms = 1; ms <= static_cast<int64_t>(seconds * 1000); ++ms) {
            std::this_thread::sleep_until(t0 + std::chrono::milliseconds(ms));
            reports.clear();
            board.collectReports(ms, reports);
            for (ORQSim::SimMessage& m : reports) {
                m.receiver = bench::hostID;
                link.write(frame, ORQSim::SimCodec::encodeFrame(m, frame, sizeof frame));
            }
            link.drain();
        }
        writerCpu = bench::threadCpuSeconds() - c0;
        done = true;
    });
    host(done);
    writer.join();
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    return (bench::processCpuSeconds() - cpu0 - writerCpu) / wall * 100;
}

// 50 watched items, their events drained, beside the same items polled with
// orq_get_many at the board's 300 Hz, in turns (poll, events, ...); the
// figure is the turn with the median ratio.
void watchedItems(std::FILE* out, PtyLink& link) {
    const std::vector<std::pair<int, int>> items = fiftyItems();
    std::vector<int> ids, indexes;
    for (const auto& item : items) {
        ids.push_back(item.first);
        indexes.push_back(item.second);
    }
    const int n = static_cast<int>(items.size());
    std::vector<int> values(items.size());
    // Every item must read before either side is measured.
    bool readable = false;
    withBoardReports(link, 1.0, [&](const std::atomic<bool>& done) {
        while (!done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        int size = n;
        readable = orq_get_many(link.handle, bench::boardID, ids.data(), indexes.data(), n, values.data(), &size) == ERROR_NO;
    });
    if (!readable) {
        std::fprintf(out, "watched items: not every one of the %d items reads\n", n);
        return;
    }
    const double seconds = 4;
    struct Turn {
        double events, polling;
        uint64_t delivered;
    };
    std::vector<Turn> turns;
    for (int i = 0; i < 3; ++i) {
        Turn t{};
        int polls = 0;
        t.polling = withBoardReports(link, seconds, [&](const std::atomic<bool>& done) {
            auto next = Clock::now();
            while (!done.load()) {
                int size = n;
                orq_get_many(link.handle, bench::boardID, ids.data(), indexes.data(), n, values.data(), &size);
                ++polls;
                next += std::chrono::microseconds(3333);
                std::this_thread::sleep_until(next);
            }
        });
        for (const auto& item : items) orq_watch(link.handle, bench::boardID, item.first, item.second);
        t.events = withBoardReports(link, seconds, [&](const std::atomic<bool>& done) {
            orq_event e{};
            while (!done.load()) {
                if (orq_next_event(link.handle, &e, 100) == ERROR_NO) ++t.delivered;
            }
        });
        for (const auto& item : items) orq_unwatch(link.handle, bench::boardID, item.first, item.second);
        orq_event e{};
        while (orq_next_event(link.handle, &e, 0) == ERROR_NO) {
        }
        std::fprintf(out, "watched turn: events %.2f %% core (%.0f events/s), polling %.2f %% core (%.0f polls/s)\n",
                     t.events, t.delivered / seconds, t.polling, polls / seconds);
        turns.push_back(t);
    }
    std::sort(turns.begin(), turns.end(),
              [](const Turn& a, const Turn& b) { return a.events / a.polling < b.events / b.polling; });
    const Turn median = turns[turns.size() / 2];
    bench::compare(out, "r4", "50 watched items, 300 reports/s: process CPU draining events vs polling get_many at 300 Hz",
                   median.events, median.polling, "% core", 1.5);
}

}  // namespace

int main() {
    // The figures go to the original standard output; the library's lines
    // to /dev/null.
    std::FILE* out = fdopen(dup(1), "w");
    bench::QuietStdout quiet;
    try {
        std::vector<std::unique_ptr<PtyLink>> links;
        for (int i = 0; i < linkCount; ++i) links.push_back(std::make_unique<PtyLink>());
        idle(out);
        split(out, links);
        links.resize(1);
        eventLatency(out, *links[0]);
        watchedItems(out, *links[0]);
    } catch (const std::exception& e) {
        std::fprintf(out, "bench_links: %s\n", e.what());
        return 1;
    }
    std::fclose(out);
    return 0;
}
