// One report per read, as a host pays for it: the program plays a device on
// a pseudo-terminal and writes one acceleration report at a time, each only
// once the reader has taken the one before and gone back to waiting, so that
// every report is a wake-up of its own (a 57600-baud radio, or any device
// reporting at a few hundred hertz, delivers frames so).
//
//   bench_line library N    liborq.so (init on the pty's slave) reads them
//   bench_line baseline N   the plain-C reader of LineBaseline.c reads them
//
// Either prints "threads TID..." (the reader's threads, for strace) and
// "reports N". bench/run_bench.sh runs each mode under callgrind, counting
// only the reader's thread bodies (--toggle-collect), and under strace,
// counting only the reader's threads' system calls, each with N and 2N
// reports: the difference divided by N is the cost of one report.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <set>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "BenchSupport.h"
#include "Dll.h"
#include "LineBaseline.h"
#include "SimCodec.h"

namespace {

static_assert(LINE_FRAME_START == ORQSim::SimCodec::frameStart && LINE_FRAME_END == ORQSim::SimCodec::frameEnd &&
                  LINE_FRAME_ESCAPE == ORQSim::SimCodec::frameEscape && LINE_ACC_REPORT == bench::accReport,
              "the baseline frames and decodes what the simulator's codec writes");

using Clock = std::chrono::steady_clock;

const int hostID = 255;
const uint8_t boardID = 5;
const int accXID = 3;  // host data ID of acc[0].x

// A reader, as the pacing sees it: the acceleration x it last took.
struct Reader {
    virtual ~Reader() = default;
    virtual bool lastX(int& x) = 0;
};

struct LibraryReader : Reader {
    bool lastX(int& x) override { return getData(boardID, accXID, &x, 0) == ERROR_NO; }
};

struct BaselineReader : Reader {
    bool lastX(int& x) override {
        unsigned reports = 0;
        line_baseline_last(&x, &reports);
        return reports > 0;
    }
};

void writeAll(int fd, const bench::Bytes& b) {
    size_t done = 0;
    while (done < b.size()) {
        const ssize_t w = ::write(fd, b.data() + done, b.size() - done);
        if (w > 0) done += static_cast<size_t>(w);
    }
}

// Polls the reader until it took x; false after a generous deadline.
bool waitFor(Reader& reader, int x) {
    const auto end = Clock::now() + std::chrono::seconds(20);
    int v = -1;
    while (!reader.lastX(v) || v != x) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    return true;
}

std::set<std::string> threadsOfProcess() {
    std::set<std::string> ids;
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') ids.insert(e->d_name);
        }
        closedir(d);
    }
    return ids;
}

int usage() {
    std::fprintf(stderr, "usage: bench_line library|baseline N\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return usage();
    const std::string mode = argv[1];
    const long count = std::atol(argv[2]);
    if ((mode != "library" && mode != "baseline") || count <= 0) return usage();

    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::fprintf(stderr, "no pty\n");
        return 1;
    }
    const std::string slave = ptsname(master);
    termios tio;
    tcgetattr(master, &tio);
    cfmakeraw(&tio);
    tcsetattr(master, TCSANOW, &tio);

    std::unique_ptr<Reader> reader;
    std::string threads;
    int slaveFd = -1;
    const std::set<std::string> before = threadsOfProcess();
    if (mode == "library") {
        bench::QuietStdout quiet;
        if (init(hostID, 0, slave.c_str()) != ERROR_NO) {
            std::fprintf(stderr, "init failed on %s\n", slave.c_str());
            return 1;
        }
        reader.reset(new LibraryReader);
        // The board becomes a mirrored flight board: its first report and its
        // type reply; then a report of x = 1 reaches the mirror.
        writeAll(master, bench::accFrame(boardID, hostID, 1, 2, 3));
        writeAll(master, bench::flightBoardReply(boardID, hostID));
        const auto end = Clock::now() + std::chrono::seconds(20);
        int v = 0;
        while (getData(boardID, accXID, &v, 0) != ERROR_NO && Clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        writeAll(master, bench::accFrame(boardID, hostID, 1, 2, 3));
        if (!waitFor(*reader, 1)) {
            std::fprintf(stderr, "the board was not mirrored\n");
            return 1;
        }
        for (const std::string& t : threadsOfProcess()) {
            if (before.count(t) == 0) threads += " " + t;
        }
    } else {
        slaveFd = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        tcgetattr(slaveFd, &tio);
        cfmakeraw(&tio);
        tcsetattr(slaveFd, TCSANOW, &tio);
        if (slaveFd < 0 || line_baseline_start(slaveFd) != 0) {
            std::fprintf(stderr, "the baseline did not start\n");
            return 1;
        }
        reader.reset(new BaselineReader);
        while (line_baseline_tid() == 0) std::this_thread::yield();
        threads = " " + std::to_string(line_baseline_tid());
    }

    long seen = 0;
    for (long i = 0; i < count; ++i) {
        // Each differs from the one before it (and from the setup's 1).
        const int16_t x = bench::distinctX(static_cast<unsigned>(i) + 2);
        writeAll(master, bench::accFrame(boardID, hostID, x, 0, 0));
        if (!waitFor(*reader, x)) break;
        ++seen;
        // The reader finishes the read and waits again before the next report.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::printf("threads%s\nreports %ld\n", threads.c_str(), seen);
    std::fflush(stdout);
    if (mode == "library") {
        bench::QuietStdout quiet;
        deinit();
    } else {
        line_baseline_stop();
        ::close(slaveFd);
    }
    ::close(master);
    return seen == count ? 0 : 1;
}
