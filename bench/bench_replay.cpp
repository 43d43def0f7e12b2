// Replay of a capture as a host pays for it (liborq.so and its threads):
// replay://FILE?speed=0 over a capture of one-frame chunks, its CPU time
// beside orq-dump's reading the same file in the same run (A B A B; CPU,
// not wall time, which the other programs of a shared machine inflate), and the heap
// allocations per chunk, from the difference of a capture of N chunks and
// one of 2N. malloc, calloc and realloc are this program's (below): the
// library's own operator new allocates with malloc, so its allocations are
// counted too.
//
//   bench_replay                   the figures
//   bench_replay capture N FILE    writes a capture of N one-frame chunks
//   bench_replay replay FILE       replays FILE to its end (run_bench.sh
//                                  counts its system calls under strace)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "BenchSupport.h"
#include "Dll.h"
#include "capture/CaptureFormat.h"

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
}

namespace {

std::atomic<bool> counting{false};
std::atomic<size_t> allocations{0};

void count() {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

extern "C" {
void* malloc(size_t n) {
    count();
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t m) {
    count();
    return __libc_calloc(n, m);
}
void* realloc(void* p, size_t n) {
    count();
    return __libc_realloc(p, n);
}
}

namespace {

using bench::Bytes;
using Clock = std::chrono::steady_clock;
using ORQ::CaptureFormat;

const int hostID = 255;
const uint8_t boardID = 5;
const int accXID = 3;
const int ownLinkEnded = 50;  // own ID: 1 once the link has ended for good
const int16_t lastX = 32000;  // the last report's x, which no distinctX value reaches
const unsigned timedChunks = 200000;
const unsigned countedChunks = 50000;

void appendRecord(Bytes& file, uint64_t micros, const Bytes& payload) {
    const std::size_t at = file.size();
    file.resize(at + CaptureFormat::recordOverhead + payload.size());
    CaptureFormat::encodeRecordHead(&file[at], CaptureFormat::KIND_RECEIVED, micros,
                                    static_cast<uint16_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), file.begin() + static_cast<std::ptrdiff_t>(at + CaptureFormat::recordHeadSize));
    const std::size_t body = CaptureFormat::recordHeadSize + payload.size();
    CaptureFormat::put32(&file[at + body], CaptureFormat::crc32(&file[at], body));
}

// A report and the type reply that make the board known, then `chunks`
// acceleration reports 1 ms apart, each a chunk of its own, as a line that
// delivers one frame per read records them.
void writeCapture(const std::string& path, unsigned chunks) {
    CaptureFormat::Header h;
    h.ownID = hostID;
    h.connection = CaptureFormat::textOf("/dev/ttyUSB0");
    Bytes file = CaptureFormat::encodeHeader(h);
    appendRecord(file, 0, bench::accFrame(boardID, hostID, 1, 2, 3));
    appendRecord(file, 0, bench::flightBoardReply(boardID, hostID));
    for (unsigned i = 0; i < chunks; ++i) {
        const int16_t x = i + 1 == chunks ? lastX : bench::distinctX(i);
        appendRecord(file, 1000ull * (i + 1), bench::accFrame(boardID, hostID, x, 7, -7));
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
}

struct Cost {
    double cpuMs = -1;  // -1: the run failed
    double wallMs = -1;
};

double ms(const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; }

double cpuMs(int who) {
    rusage u;
    getrusage(who, &u);
    return ms(u.ru_utime) + ms(u.ru_stime);
}

// Replays the capture as fast as it goes, to its end: the CPU time of the
// library's threads (this one only polls) and the wall time; -1 when it did
// not end with the last report mirrored.
Cost replay(const std::string& path) {
    Cost c;
    const double cpu0 = cpuMs(RUSAGE_SELF) - cpuMs(RUSAGE_THREAD);
    const auto t0 = Clock::now();
    if (init(hostID, 0, ("replay://" + path + "?speed=0").c_str()) != ERROR_NO) return c;
    int ended = 0;
    while (getData(hostID, ownLinkEnded, &ended, 0) != ERROR_NO || ended != 1) {
        if (Clock::now() - t0 > std::chrono::seconds(60)) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const auto t1 = Clock::now();
    const double cpu1 = cpuMs(RUSAGE_SELF) - cpuMs(RUSAGE_THREAD);
    int x = 0;
    const bool whole = ended == 1 && getData(boardID, accXID, &x, 0) == ERROR_NO && x == lastX;
    deinit();
    if (whole) {
        c.cpuMs = cpu1 - cpu0;
        c.wallMs = std::chrono::duration<double, std::milli>(t1 - t0).count();
    }
    return c;
}

// orq-dump of the same file, its output thrown away.
Cost dump(const std::string& path) {
    Cost c;
    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::execl(ORQ_DUMP, "orq-dump", path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage u;
    if (pid < 0 || wait4(pid, &status, 0, &u) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return c;
    c.wallMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    c.cpuMs = ms(u.ru_utime) + ms(u.ru_stime);
    return c;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

size_t allocationsOfReplay(const std::string& path) {
    allocations = 0;
    counting = true;
    replay(path);
    counting = false;
    return allocations;
}

int figures(std::FILE* out) {
    char dirPattern[] = "/tmp/orq-bench-replay-XXXXXX";
    if (!mkdtemp(dirPattern)) return 1;
    const std::string dir = dirPattern;
    const std::string timed = dir + "/timed.orqcap", one = dir + "/n.orqcap", two = dir + "/2n.orqcap";
    writeCapture(timed, timedChunks);
    writeCapture(one, countedChunks);
    writeCapture(two, 2 * countedChunks);

    std::vector<double> replayCpu, replayWall, dumpCpu, dumpWall;
    bool whole = true;
    for (int round = 0; round < 5; ++round) {
        const Cost d = dump(timed);
        const Cost r = replay(timed);
        whole = whole && d.cpuMs >= 0 && r.cpuMs >= 0;
        dumpCpu.push_back(d.cpuMs);
        dumpWall.push_back(d.wallMs);
        replayCpu.push_back(r.cpuMs);
        replayWall.push_back(r.wallMs);
    }
    const double replayMs = whole ? median(replayCpu) : 1e9;
    std::fprintf(out,
                 "replay speed=0 of %u one-frame chunks: %.0f ms CPU, %.0f ms wall (%.2f M reports/s); "
                 "orq-dump %.0f ms CPU, %.0f ms wall; medians of 5\n",
                 timedChunks, replayMs, median(replayWall), timedChunks / median(replayWall) / 1e3, median(dumpCpu),
                 median(dumpWall));
    bench::compare(out, "r3.3",
                   "replay speed=0, 200k one-frame chunks, CPU vs orq-dump's (5x faster than before: <= 0.38x)",
                   replayMs, median(dumpCpu), "ms", 0.38);

    // Warm: the first start of the library makes what it keeps.
    allocationsOfReplay(one);
    const size_t a1 = allocationsOfReplay(one);
    const size_t a2 = allocationsOfReplay(two);
    const double perChunk = a2 > a1 ? static_cast<double>(a2 - a1) / countedChunks : 0;
    bench::figure(out, "r3.3", "replay speed=0, heap allocations per chunk (N/2N)", perChunk, "", 0.01, true);

    std::remove(timed.c_str());
    std::remove(one.c_str());
    std::remove(two.c_str());
    ::rmdir(dir.c_str());
    return whole ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "capture" && argc == 4) {
        writeCapture(argv[3], static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)));
        return 0;
    }
    std::FILE* out = fdopen(dup(1), "w");
    bench::QuietStdout quiet;
    if (mode == "replay" && argc == 3) return replay(argv[2]).cpuMs >= 0 ? 0 : 1;
    if (!mode.empty()) {
        std::fprintf(stderr, "usage: bench_replay [capture N FILE | replay FILE]\n");
        return 2;
    }
    const int status = figures(out);
    std::fclose(out);
    return status;
}
