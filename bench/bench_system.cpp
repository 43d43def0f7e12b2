// Figures of the whole library as a host runs it (liborq.so, its threads, a
// pseudo-terminal as the serial line), each beside a baseline measured in the
// same run where it has one: CPU per report under a flood from a writer
// process (beside a bare reader of the same pty), CPU per report with a
// capture running and one frame per read (beside no capture), setData to the
// wire over the pty and every network kind (beside a bare send of the same
// kind), idle CPU with 1 and 254 boards (beside a bare 10 ms sleeper), memory
// per mirrored flight board, receive latency and the time deinit takes. The
// program plays the device side on the pty master; the library's own lines
// go to /dev/null.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <poll.h>
#include <random>
#include <stdexcept>
#include <string>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "BenchSupport.h"
#include "Dll.h"
#include "LoopbackAddress.h"

namespace {

using bench::Bytes;
using Clock = std::chrono::steady_clock;

using bench::boardID;
using bench::hostID;
using bench::accXID;
const int gpsModeID = 32;  // settable: 0 to 2, sent at once
const uint8_t gpsModeSet = ORQ::DataType::gpsMode.set;
const int statReceived = 46;
const int statErrors = 45;

double ns(Clock::duration d) { return std::chrono::duration<double, std::nano>(d).count(); }

// CPU time of the whole process: the library's threads, and the benchmark's,
// which sleep or wait while it counts.
double cpuSeconds() { return bench::processCpuSeconds(); }
using bench::threadCpuSeconds;

long rssKiB() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::atol(line + 6);
    }
    std::fclose(f);
    return kib;
}

using bench::percentile;

// The device end of the link: a raw, non-blocking pty master, or the far end
// of a loopback network link of each kind: a TCP server the library connects
// to, a TCP client of the library's listener, a UDP socket that speaks first
// to where the library listens, a UDP socket the library speaks to first. A
// reader thread takes everything the library sends and notes when each
// frame's end byte became readable.
//
// Beside the library, the host has a bare way to the same reader, for the
// baseline of a set: a second descriptor on the pty, a second TCP connection
// whose far end the reader also reads, a second UDP socket sending to the
// device's socket.
class DeviceSide {
public:
    enum Kind { Pty, Tcp, TcpIn, UdpIn, UdpOut };

    // `watch`: a thread notes the frames the library sends (a pty that only
    // a bare reader uses needs none, and its polling would cost CPU).
    explicit DeviceSide(Kind kind = Pty, bool watch = true) : kind(kind) {
        if (pipe(stopPipe) != 0) throw std::runtime_error("no pipe");
        if (kind == Pty) {
            master = bench::openPtyMaster(slave);
            if (watch) reader = std::make_unique<std::thread>([this] { readLoop(); });
            return;
        }
        switch (kind) {
        case Tcp:
            listener = listening(boundSocket(SOCK_STREAM));
            slave = "tcp://127.0.0.1:" + std::to_string(portOf(listener));
            break;
        case TcpIn:
            libraryPort = freePort(SOCK_STREAM);
            slave = "tcpin://127.0.0.1:" + std::to_string(libraryPort);
            break;
        case UdpIn:
            master = boundSocket(SOCK_DGRAM);
            libraryPort = freePort(SOCK_DGRAM);
            to = ORQSim::loopbackAddress(libraryPort);
            slave = "udpin://127.0.0.1:" + std::to_string(libraryPort);
            break;
        case UdpOut:
            master = boundSocket(SOCK_DGRAM);
            slave = "udpout://127.0.0.1:" + std::to_string(portOf(master));
            break;
        case Pty:
            break;
        }
    }

    // After init: a network kind takes (tcp://) or makes (tcpin://) the
    // library's connection, or learns the library's port from its first
    // datagram (udpout://), and starts the reader; every kind opens its bare
    // way (on the pty only a privileged host can, once the library holds it).
    bool connect() {
        if (kind == Pty) {
            bare = ::open(slave.c_str(), O_WRONLY | O_NOCTTY);
            return true;
        }
        if (kind == Tcp) {
            master = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        } else if (kind == TcpIn) {
            master = connected(SOCK_STREAM, libraryPort);
        } else if (kind == UdpOut) {
            pollfd pf{master, POLLIN, 0};
            socklen_t size = sizeof to;
            if (poll(&pf, 1, 5000) != 1 ||
                recvfrom(master, nullptr, 0, 0, reinterpret_cast<sockaddr*>(&to), &size) < 0) {
                return false;
            }
        }
        if (master < 0) return false;
        if (kind == Tcp || kind == TcpIn) {
            noDelay(master);
            if (listener < 0) listener = listening(boundSocket(SOCK_STREAM));
            bare = connected(SOCK_STREAM, portOf(listener));
            bareEnd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            noDelay(bareEnd);
            fcntl(bareEnd, F_SETFL, fcntl(bareEnd, F_GETFL) | O_NONBLOCK);
        } else {
            // Unconnected, as the library's socket is: it hears anyone.
            bare = boundSocket(SOCK_DGRAM);
            device = ORQSim::loopbackAddress(portOf(master));
        }
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        reader = std::make_unique<std::thread>([this] { readLoop(); });
        return bare >= 0 && (bareEnd >= 0 || kind == UdpIn || kind == UdpOut);
    }

    ~DeviceSide() {
        const char b = 0;
        (void)!::write(stopPipe[1], &b, 1);
        if (reader) reader->join();
        for (int fd : {master, listener, bare, bareEnd}) {
            if (fd >= 0) ::close(fd);
        }
    }

    void write(const Bytes& bytes) {
        if (kind == UdpIn || kind == UdpOut) {
            (void)!sendto(master, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            return;
        }
        writeAll(master, bytes.data(), bytes.size());
    }

    // Sends bytes the bare way (see above), as the library does: one write,
    // or one datagram sent to an address. False when there is no bare way.
    bool sendBare(const Bytes& bytes) {
        if (bare < 0) return false;
        if (kind == UdpIn || kind == UdpOut) {
            (void)!sendto(bare, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&device),
                          sizeof device);
        } else {
            writeAll(bare, bytes.data(), bytes.size());
        }
        return true;
    }

    // Writes everything, waiting while the line is full; safe in a forked child.
    static void writeAll(int fd, const uint8_t* p, size_t n) {
        while (n > 0) {
            const ssize_t w = ::write(fd, p, n);
            if (w > 0) {
                p += w;
                n -= static_cast<size_t>(w);
            } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
                return;
            } else {
                pollfd pf{fd, POLLOUT, 0};
                poll(&pf, 1, 100);
            }
        }
    }

    const Kind kind;
    int master = -1;
    std::string slave;  // the connection string init takes
    std::atomic<uint64_t> frameEnds{0};
    std::atomic<int64_t> lastFrameEndNs{0};

private:
    static int boundSocket(int type) {
        const int s = socket(AF_INET, type | SOCK_CLOEXEC, 0);
        sockaddr_in a = ORQSim::loopbackAddress(0);
        if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("no socket");
        return s;
    }
    static int listening(int s) {
        if (listen(s, 2) != 0) throw std::runtime_error("cannot listen");
        return s;
    }
    static uint16_t portOf(int s) {
        sockaddr_in a{};
        socklen_t size = sizeof a;
        if (getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) != 0) throw std::runtime_error("no port");
        return ntohs(a.sin_port);
    }
    // A free port for the library, taken from a socket bound to 0.
    static uint16_t freePort(int type) {
        const int probe = boundSocket(type);
        const uint16_t port = portOf(probe);
        ::close(probe);
        return port;
    }
    static int connected(int type, uint16_t port) {
        const int s = socket(AF_INET, type | SOCK_CLOEXEC, 0);
        const sockaddr_in a = ORQSim::loopbackAddress(port);
        if (s >= 0 && ::connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
            ::close(s);
            return -1;
        }
        if (s >= 0 && type == SOCK_STREAM) noDelay(s);
        return s;
    }
    static void noDelay(int s) {
        const int on = 1;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }

    void readLoop() {
        uint8_t buf[4096];
        for (;;) {
            pollfd pf[3] = {{master, POLLIN, 0}, {bareEnd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
            poll(pf, 3, -1);
            if (pf[2].revents) return;
            const int fd = pf[0].revents ? master : bareEnd;
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 || (n == 0 && kind != UdpIn && kind != UdpOut)) {
                // No slave open (the library is stopped): the master reports
                // a hang-up until the next start opens it again.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            const int64_t now = Clock::now().time_since_epoch().count();
            uint64_t ends = 0;
            for (ssize_t i = 0; i < n; ++i) ends += buf[i] == 0xFC;
            if (ends) {
                lastFrameEndNs = now;
                frameEnds += ends;
            }
        }
    }

    int listener = -1;
    int bare = -1;
    int bareEnd = -1;  // the reader's end of a bare TCP connection
    uint16_t libraryPort = 0;
    sockaddr_in to{};      // UDP: the library's address
    sockaddr_in device{};  // UDP: the device's, for the bare sends
    int stopPipe[2] = {-1, -1};
    std::unique_ptr<std::thread> reader;
};

using bench::waitUntil;

bool boardMirrored(int id) {
    int v = 0;
    return getData(id, accXID, &v, 0) == ERROR_NO;
}

// A new flight board: its first report creates the placeholder, its type
// reply the mirrored model.
bool addBoard(DeviceSide& line, int id) {
    line.write(bench::accFrame(static_cast<uint8_t>(id), hostID, 1, 2, 3));
    line.write(bench::flightBoardReply(static_cast<uint8_t>(id), hostID));
    return waitUntil([id] { return boardMirrored(id); }, std::chrono::seconds(5));
}

int linkStat(int dataID) {
    int v = 0;
    getData(hostID, dataID, &v, 0);
    return v;
}

// From the writer's last byte of a report to the library holding its value
// (a goal of the first round). The host must not contend for the board's
// data lock while it waits, or the receive thread would sleep on it in many
// samples: so each write carries the report twice, the host watches the
// link's count of frames received (an atomic, no lock) until both are taken,
// which means the first was stored, and only then reads the value once with
// getData. The second frame's framing, a few ten nanoseconds, is counted in.
// `over` names the link in the figures ("" for the pty).
void receiveLatency(std::FILE* out, DeviceSide& line, const std::string& over) {
    std::vector<double> samples;
    std::mt19937 rng(7);
    for (unsigned i = 0; i < 2000; ++i) {
        const int16_t x = bench::distinctX(i + 1);
        Bytes twice = bench::accFrame(boardID, hostID, x, 0, 0);
        twice.insert(twice.end(), twice.begin(), twice.end());
        const uint16_t before = static_cast<uint16_t>(linkStat(statReceived));
        // Taken before the write: the library may well have the value before
        // the writer is back from write().
        const auto t0 = Clock::now();
        line.write(twice);
        bool taken = false;
        while (Clock::now() - t0 < std::chrono::seconds(1)) {
            if (static_cast<uint16_t>(linkStat(statReceived) - before) >= 2) {
                taken = true;
                break;
            }
            std::this_thread::yield();
        }
        const auto t1 = Clock::now();
        int v = -1;
        if (taken && getData(boardID, accXID, &v, 0) == ERROR_NO && v == x) samples.push_back(ns(t1 - t0) / 1000);
        std::this_thread::sleep_for(std::chrono::microseconds(100 + rng() % 400));
    }
    std::fprintf(out, "receive latency%s: %zu of 2000 reports seen\n", over.c_str(), samples.size());
    bench::figure(out, "r1", "receive latency p50 (write -> value stored)" + over, percentile(samples, 0.5), "us", 50,
                  true);
    bench::figure(out, "r1", "receive latency p99 (write -> value stored)" + over, percentile(samples, 0.99), "us",
                  200, true);
}

// Time from t0 until a frame's end byte became readable on the device side
// (us), or -1 when none came within a second.
double untilFrameEnd(DeviceSide& line, uint64_t before, Clock::time_point t0) {
    while (line.frameEnds.load() == before && Clock::now() - t0 < std::chrono::seconds(1)) {
    }
    if (line.frameEnds.load() == before) return -1;
    const Clock::time_point t1{Clock::duration(line.lastFrameEndNs.load())};
    return ns(t1 - t0) / 1000;
}

// setData to the frame's last byte readable on the device side, beside the
// same frame sent the bare way by the host's thread (DeviceSide), the two
// taken in turns: goal 5 of the second round on the pty, goal 3 of the third
// on every kind.
void sendLatency(std::FILE* out, DeviceSide& line, const std::string& over) {
    std::vector<double> samples;
    std::vector<double> bareSamples;
    std::mt19937 rng(11);
    for (unsigned i = 0; i < 1000; ++i) {
        const int mode = static_cast<int>(i % 3);
        uint64_t before = line.frameEnds.load();
        auto t0 = Clock::now();
        if (setData(boardID, gpsModeID, mode, 0) == ERROR_NO) {
            const double us = untilFrameEnd(line, before, t0);
            if (us >= 0) samples.push_back(us);
        }
        // Uniformly placed against any periodic work of the library.
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 2000));
        const uint8_t m = static_cast<uint8_t>(mode);
        const Bytes f = bench::frame(gpsModeSet, hostID, boardID, 0, &m, 1);
        before = line.frameEnds.load();
        t0 = Clock::now();
        if (!line.sendBare(f)) continue;
        const double us = untilFrameEnd(line, before, t0);
        if (us >= 0) bareSamples.push_back(us);
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 2000));
    }
    std::fprintf(out, "send latency%s: %zu of 1000 frames seen, %zu of 1000 bare sends\n", over.c_str(),
                 samples.size(), bareSamples.size());
    const double p50 = percentile(samples, 0.5);
    const double p99 = percentile(samples, 0.99);
    if (bareSamples.empty()) {
        // Not the pty's owner: no second way in to compare with.
        bench::info(out, "r3.3", "setData -> last byte readable, p50" + over, p50, "us");
        return;
    }
    const double bareP50 = percentile(bareSamples, 0.5);
    const double bareP99 = percentile(bareSamples, 0.99);
    if (line.kind == DeviceSide::Pty) {
        bench::compare(out, "5", "setData -> last byte readable, p50, vs a direct write" + over, p50, bareP50, "us",
                       1.25);
        bench::compare(out, "5", "setData -> last byte readable, p99, vs a direct write" + over, p99, bareP99, "us",
                       1.25);
    }
    bench::compare(out, "r3.3", "setData -> last byte readable, p50, vs a bare send" + over, p50, bareP50, "us", 1.3);
    bench::beside(out, "r3.3", "setData -> last byte readable, p99, vs a bare send" + over, p99, bareP99, "us");
}

// The bytes of `count` acceleration reports of the board; the last carries
// x = floodLastX, which no distinctX value reaches.
const int16_t floodLastX = 32000;
Bytes floodBytes(unsigned count) {
    Bytes all;
    all.reserve(count * 15);
    for (unsigned i = 0; i < count; ++i) {
        const Bytes f = bench::accFrame(boardID, hostID, i + 1 == count ? floodLastX : bench::distinctX(i), 7, -7);
        all.insert(all.end(), f.begin(), f.end());
    }
    return all;
}

// A writer process that writes `all` to the pty master once go() is called:
// as fast as the line takes it, or (paceMicros > 0) one frame at a time with
// a sleep of paceMicros after each, so that each read of the library takes
// one frame, as from a line at its own pace.
class FloodWriter {
public:
    FloodWriter(DeviceSide& line, const Bytes& all, unsigned paceMicros = 0) {
        if (pipe(start) != 0) return;
        pid = fork();
        if (pid == 0) {
            char b;
            if (::read(start[0], &b, 1) != 1) _exit(0);
            if (paceMicros == 0) {
                DeviceSide::writeAll(line.master, all.data(), all.size());
                _exit(0);
            }
            const uint8_t* at = all.data();
            const uint8_t* const end = at + all.size();
            while (at < end) {
                const void* frameEnd = std::memchr(at, 0xFC, static_cast<size_t>(end - at));
                const uint8_t* next = frameEnd ? static_cast<const uint8_t*>(frameEnd) + 1 : end;
                DeviceSide::writeAll(line.master, at, static_cast<size_t>(next - at));
                at = next;
                std::this_thread::sleep_for(std::chrono::microseconds(paceMicros));
            }
            _exit(0);
        }
    }
    ~FloodWriter() {
        if (pid > 0) waitpid(pid, nullptr, 0);
        ::close(start[0]);
        ::close(start[1]);
    }
    FloodWriter(const FloodWriter&) = delete;
    FloodWriter& operator=(const FloodWriter&) = delete;

    bool started() const { return pid > 0; }
    void go() { (void)!::write(start[1], "g", 1); }

private:
    int start[2] = {-1, -1};
    pid_t pid = -1;
};

const unsigned floodCount = 400000;
const int floodTurns = 5;

// The baseline of goal 4: a bare reader of a second pty (`spare`), reading
// 4 KiB at a time until every byte of the flood is in. Returns its CPU time
// per report in ns, or -1.
double bareReaderCpuPerReport(DeviceSide& spare) {
    const int fd = ::open(spare.slave.c_str(), O_RDONLY | O_NOCTTY);
    if (fd < 0) return -1;
    termios tio;
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
    const Bytes all = floodBytes(floodCount);
    FloodWriter writer(spare, all);
    if (!writer.started()) {
        ::close(fd);
        return -1;
    }
    uint8_t buf[4096];
    size_t got = 0;
    const double cpu0 = threadCpuSeconds();
    writer.go();
    while (got < all.size()) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    const double cpu = threadCpuSeconds() - cpu0;
    ::close(fd);
    return got == all.size() ? cpu / floodCount * 1e9 : -1;
}

// One flood into the library: a writer process writes `count` reports of one
// board, as fast as the line takes them or paced (FloodWriter); every report
// must be mirrored. Returns the library's CPU time per report in ns, or -1
// when a report was lost.
double libraryFloodCpuPerReport(std::FILE* out, DeviceSide& line, unsigned count = floodCount,
                                unsigned paceMicros = 0) {
    const Bytes all = floodBytes(count);
    FloodWriter writer(line, all, paceMicros);
    if (!writer.started()) return -1;
    // The previous flood ended with the same marker: take it away first.
    line.write(bench::accFrame(boardID, hostID, 0, 7, -7));
    int x = -1;
    if (!waitUntil([&x] { return getData(boardID, accXID, &x, 0) == ERROR_NO && x == 0; }, std::chrono::seconds(5))) {
        return -1;
    }
    uint16_t lastReceived = static_cast<uint16_t>(linkStat(statReceived));
    const int errorsBefore = linkStat(statErrors);
    uint64_t received = 0;
    // The library's threads only: this thread's polling is the benchmark's.
    const double cpu0 = cpuSeconds() - threadCpuSeconds();
    const auto t0 = Clock::now();
    writer.go();
    bool done = false;
    while (!done && Clock::now() - t0 < std::chrono::seconds(60)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        done = getData(boardID, accXID, &x, 0) == ERROR_NO && x == floodLastX;
        const uint16_t now = static_cast<uint16_t>(linkStat(statReceived));
        received += static_cast<uint16_t>(now - lastReceived);
        lastReceived = now;
    }
    const auto t1 = Clock::now();
    const double cpu1 = cpuSeconds() - threadCpuSeconds();
    const double seconds = std::chrono::duration<double>(t1 - t0).count();
    const long lost = static_cast<long>(count) - static_cast<long>(received);
    const int errors = static_cast<uint16_t>(linkStat(statErrors) - errorsBefore);
    std::fprintf(out, "%s: %u reports written, %llu counted by the library, %ld lost, %d receive errors, %.2f s\n",
                 paceMicros ? "paced" : "flood", count, static_cast<unsigned long long>(received), lost, errors,
                 seconds);
    if (!done || lost != 0 || errors != 0) return -1;
    return (cpu1 - cpu0) / count * 1e9;
}

// Goal 4: the library's CPU per report under a flood beside a bare reader's,
// in turns (bare, library, bare, ...) so that load on the machine falls on
// both; the figure is the turn with the median ratio. The library keeps
// running, idle, while the bare reader reads the second pty.
void flood(std::FILE* out, DeviceSide& line, DeviceSide& spare) {
    struct Turn {
        double library, bare;
    };
    std::vector<Turn> turns;
    double fastest = 0;
    bool whole = true;
    for (int i = 0; i < floodTurns; ++i) {
        const double bare = bareReaderCpuPerReport(spare);
        const auto t0 = Clock::now();
        const double library = libraryFloodCpuPerReport(out, line);
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        if (library < 0 || bare <= 0) {
            whole = false;
            continue;
        }
        fastest = std::max(fastest, floodCount / seconds);
        turns.push_back({library, bare});
    }
    std::sort(turns.begin(), turns.end(),
              [](const Turn& a, const Turn& b) { return a.library / a.bare < b.library / b.bare; });
    for (const Turn& t : turns) {
        std::fprintf(out, "flood turn: library %.1f ns, bare reader %.1f ns per report, %.2fx\n", t.library, t.bare,
                     t.library / t.bare);
    }
    // A flood that lost reports costs nothing per report it did not take.
    const Turn median = whole && !turns.empty() ? turns[turns.size() / 2] : Turn{1e9, 1};
    bench::compare(out, "4", "flood CPU per report vs a bare reader with 4 KiB reads, median of 5 turns",
                   median.library, median.bare, "ns", 2);
    bench::figure(out, "r1", "flood through the pty, reports/s mirrored without loss", whole ? fastest : 0, "1/s",
                  250000, false);
}

// Goal 3: a started library, no traffic, `boards` boards mirrored, beside a
// bare thread that sleeps 10 ms at a time, measured over the same 10 s.
void idle(std::FILE* out, int boards) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    double bareCpu = 0;
    const double cpu0 = cpuSeconds();
    const auto t0 = Clock::now();
    std::thread bare([&bareCpu] {
        const double c0 = threadCpuSeconds();
        for (int i = 0; i < 1000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        bareCpu = threadCpuSeconds() - c0;
    });
    bare.join();
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double library = cpuSeconds() - cpu0 - bareCpu;
    bench::compare(out, "3", "idle CPU, " + std::to_string(boards) + (boards == 1 ? " board" : " boards") +
                                  ", vs a bare 10 ms sleeper",
                   library / wall * 100, bareCpu / wall * 100, "% core", 0.5);
}

// Goal 6: resident memory per mirrored flight board, 254 boards in all.
void memory(std::FILE* out, DeviceSide& line) {
    const long before = rssKiB();
    int added = 0;
    for (int id = 1; id <= 254; ++id) {
        if (id == boardID) continue;
        if (addBoard(line, id)) ++added;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // placeholders retired
    int mirrored = 0;
    for (int id = 1; id <= 254; ++id) mirrored += boardMirrored(id);
    const long after = rssKiB();
    std::fprintf(out, "memory: %d flight boards mirrored, RSS %ld -> %ld KiB\n", mirrored, before, after);
    const double perBoard = added > 0 ? static_cast<double>(after - before) / added : -1;
    bench::figure(out, "6", "resident memory per mirrored flight board", mirrored == 254 ? perBoard : 1e9, "KiB", 8,
                  true);
}

// deinit of an idle library, over several starts (a goal of the first round).
void deinitTime(std::FILE* out, DeviceSide& line) {
    std::vector<double> samples;
    for (int round = 0; round < 7; ++round) {
        if (round > 0) {
            if (init(hostID, 0, line.slave.c_str()) != ERROR_NO) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        const auto t0 = Clock::now();
        deinit();
        samples.push_back(ns(Clock::now() - t0) / 1e6);
    }
    bench::figure(out, "r1", "deinit when idle, median of 7", percentile(samples, 0.5), "ms", 1, true);
    bench::info(out, "r1", "deinit when idle, slowest of 7", percentile(samples, 1.0), "ms");
}

}  // namespace

// A capture running beside none, with one frame per read: the library's CPU
// per report (its writer thread's included, up to the end of stopCapture,
// which writes what is left) with the capture on, beside the same without,
// in turns (off, on, off, ...) so that load on the machine falls on both;
// the figure is the turn with the median ratio.
void captureCost(std::FILE* out, DeviceSide& line) {
    const unsigned count = 5000;
    const unsigned paceMicros = 50;
    char dir[] = "/tmp/orq-bench-capture-XXXXXX";
    if (!mkdtemp(dir)) return;
    const std::string path = std::string(dir) + "/on.orqcap";
    struct Turn {
        double on, off;
    };
    std::vector<Turn> turns;
    bool whole = true;
    for (int i = 0; i < 5; ++i) {
        double cpu0 = cpuSeconds() - threadCpuSeconds();
        const bool offWhole = libraryFloodCpuPerReport(out, line, count, paceMicros) >= 0;
        const double off = (cpuSeconds() - threadCpuSeconds() - cpu0) / count * 1e9;
        cpu0 = cpuSeconds() - threadCpuSeconds();
        const bool started = startCapture(path.c_str()) == ERROR_NO;
        const bool onWhole = libraryFloodCpuPerReport(out, line, count, paceMicros) >= 0;
        stopCapture();
        const double on = (cpuSeconds() - threadCpuSeconds() - cpu0) / count * 1e9;
        if (!offWhole || !started || !onWhole) {
            whole = false;
            continue;
        }
        turns.push_back({on, off});
    }
    std::remove(path.c_str());
    ::rmdir(dir);
    std::sort(turns.begin(), turns.end(), [](const Turn& a, const Turn& b) { return a.on / a.off < b.on / b.off; });
    for (const Turn& t : turns) {
        std::fprintf(out, "capture turn: on %.0f ns, off %.0f ns per report, %.2fx\n", t.on, t.off, t.on / t.off);
    }
    const Turn median = whole && !turns.empty() ? turns[turns.size() / 2] : Turn{1e9, 1};
    bench::compare(out, "r3.3", "capture on vs off, CPU per report, one frame per read, median of 5 turns",
                   median.on, median.off, "ns", 1.15);
}

int main() {
    // The figures go to the original standard output; the library's lines
    // to /dev/null.
    std::FILE* out = fdopen(dup(1), "w");
    bench::QuietStdout quiet;
    DeviceSide line;
    DeviceSide spare(DeviceSide::Pty, false);  // the bare reader's line
    if (init(hostID, 0, line.slave.c_str()) != ERROR_NO) {
        std::fprintf(out, "init failed on %s\n", line.slave.c_str());
        return 1;
    }
    if (!addBoard(line, boardID)) {
        std::fprintf(out, "board %d was not mirrored\n", boardID);
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // placeholder retired: the line is quiet
    line.connect();
    receiveLatency(out, line, "");
    sendLatency(out, line, "");
    flood(out, line, spare);
    captureCost(out, line);
    idle(out, 1);
    memory(out, line);
    idle(out, 254);
    deinitTime(out, line);

    // The same latencies over every network kind, in the same run.
    const struct {
        DeviceSide::Kind kind;
        const char* over;
    } networks[] = {{DeviceSide::Tcp, " over tcp://"},
                    {DeviceSide::TcpIn, " over tcpin://"},
                    {DeviceSide::UdpIn, " over udpin://"},
                    {DeviceSide::UdpOut, " over udpout://"}};
    for (const auto& network : networks) {
        const std::string over = network.over;
        DeviceSide link(network.kind);
        if (init(hostID, 0, link.slave.c_str()) != ERROR_NO || !link.connect() || !addBoard(link, boardID)) {
            std::fprintf(out, "no board%s on %s\n", over.c_str(), link.slave.c_str());
            deinit();
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        receiveLatency(out, link, over);
        sendLatency(out, link, over);
        deinit();
    }
    std::fclose(out);
    return 0;
}
