// The work whose instructions run_bench.sh counts under
// `valgrind --tool=callgrind`, N and then 2N times: the difference of the two
// totals divided by N is the cost of one, free of the start-up work that both
// runs share.
//
//   bench_instructions receive N       N acceleration reports of the only
//                                      mirrored flight board, one frame per read
//   bench_instructions receive-last N  the same from the oldest of 254 boards
//   bench_instructions lean N          the same reports through the yardstick
//                                      path (LeanPath.h)
//   bench_instructions tick B N        N main-loop ticks with B boards mirrored
//   bench_instructions getdata N       N exported getData calls of a host, on
//                                      the library started on a pty
//                                      (StartedLibrary.h)
//   bench_instructions komplex N       N exported getDataKomplex calls of 20
//                                      items each, the same way
//   bench_instructions getdata-entry N N getData calls of the entry behind the
//                                      export (Library.h) on an instance over
//                                      the receive benchmark's manager: the
//                                      read without the way to the current start
//   bench_instructions capture N       N one-frame chunks recorded into a
//                                      capture: record() on this thread, the
//                                      writer thread's check and write
//
// The measured part is in functions of its own (bench::measured*), so that a
// profile can collect exactly it: bench/profile.sh.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "BenchSupport.h"
#include "LeanPath.h"
#include "ReceiveRig.h"
#include "StartedLibrary.h"
#include "host/Dll.h"
#include "host/Library.h"
#include "host/LibraryInstance.h"
#include "capture/CaptureWriter.h"

namespace bench {

__attribute__((noinline)) void measuredReceive(ReceiveRig& rig, const std::vector<Bytes>& frames, long n) {
    for (long i = 0; i < n; ++i) rig.feed(frames[static_cast<size_t>(i) % frames.size()]);
}

__attribute__((noinline)) void measuredLean(LeanPath& path, const std::vector<Bytes>& frames, long n) {
    for (long i = 0; i < n; ++i) {
        const Bytes& f = frames[static_cast<size_t>(i) % frames.size()];
        path.feed(f.data(), f.size());
    }
}

__attribute__((noinline)) void measuredCapture(ORQ::CaptureWriter& writer, const std::vector<Bytes>& frames, long n) {
    for (long i = 0; i < n; ++i) {
        const Bytes& f = frames[static_cast<size_t>(i) % frames.size()];
        writer.record(ORQ::CaptureWriter::RECEIVED, f.data(), f.size());
    }
}

__attribute__((noinline)) void measuredTicks(ReceiveRig& rig, long n) {
    for (long i = 0; i < n; ++i) rig.tick();
}

// The sum of the values read, so that no call can be left out.
__attribute__((noinline)) long measuredGetData(long n) {
    long sum = 0;
    for (long i = 0; i < n; ++i) {
        int value = 0;
        if (::getData(5, 3, &value, 0) != ERROR_NO) return -1;
        sum += value;
    }
    return sum;
}

__attribute__((noinline)) long measuredEntry(LibraryInstance& instance, long n) {
    long sum = 0;
    for (long i = 0; i < n; ++i) {
        int value = 0;
        if (Library::getData(instance, ReceiveRig::boardID, 3, &value, 0) != ERROR_NO) return -1;
        sum += value;
    }
    return sum;
}

__attribute__((noinline)) long measuredKomplex(long n) {
    int ids[20] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 15, 16, 17, 12, 13, 14, 1, 2, 30, 32, 35};
    int indexes[20] = {};
    long sum = 0;
    for (long i = 0; i < n; ++i) {
        int values[20];
        int size = 20;
        if (::getDataKomplex(5, ids, indexes, 20, values, &size) != ERROR_NO) return -1;
        sum += values[0];
    }
    return sum;
}

}  // namespace bench

namespace {

using bench::Bytes;
using bench::ReceiveRig;

std::vector<Bytes> reports() {
    std::vector<Bytes> frames;
    for (unsigned i = 0; i < 20000; ++i) {
        frames.push_back(bench::accFrame(ReceiveRig::boardID, ReceiveRig::hostID, bench::distinctX(i), -2, 3));
    }
    return frames;
}

int expectedX(long n) { return bench::distinctX(static_cast<unsigned>((n - 1) % 20000)); }

// The same work as measured is done first, so that both runs start alike.
const unsigned warm = 1000;

int receive(unsigned boards, long n) {
    ReceiveRig rig(boards);
    const std::vector<Bytes> frames = reports();
    for (unsigned i = 0; i < warm; ++i) rig.feed(frames[i]);
    bench::measuredReceive(rig, frames, n);
    if (n > 0 && rig.accX() != expectedX(n)) {
        std::fprintf(stderr, "the last report was not mirrored\n");
        return 1;
    }
    return 0;
}

int lean(long n) {
    bench::LeanPath path;
    path.addBoard(ReceiveRig::boardID);
    const std::vector<Bytes> frames = reports();
    for (unsigned i = 0; i < warm; ++i) path.feed(frames[i].data(), frames[i].size());
    bench::measuredLean(path, frames, n);
    if (n > 0 && path.accX(ReceiveRig::boardID) != expectedX(n)) {
        std::fprintf(stderr, "the last report was not mirrored\n");
        return 1;
    }
    return 0;
}

int tick(unsigned boards, long n) {
    ReceiveRig rig(boards);
    for (unsigned i = 0; i < warm; ++i) rig.tick();
    bench::measuredTicks(rig, n);
    // No board may age out meanwhile: N ticks of 10 ms stay far below the
    // age limit for any N the script uses.
    if (rig.mirrored() != boards) {
        std::fprintf(stderr, "%u of %u boards left\n", rig.mirrored(), boards);
        return 1;
    }
    return 0;
}

// The host's calls on the started library; the same calls first, so that both
// runs start alike.
int hostCalls(long (*measured)(long), long n) {
    try {
        bench::StartedLibrary library;
        if (measured(warm) < 0 || measured(n) != 105 * n) {
            std::fprintf(stderr, "a host call failed or read another value\n");
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

int entry(long n) {
    ReceiveRig rig;
    rig.feed(bench::accFrame(ReceiveRig::boardID, ReceiveRig::hostID, 105, -2, 3));
    LibraryInstance instance(&rig.mm, &rig.ms);
    if (bench::measuredEntry(instance, warm) < 0 || bench::measuredEntry(instance, n) != 105 * n) {
        std::fprintf(stderr, "the entry failed or read another value\n");
        return 1;
    }
    return 0;
}

// The writer's ring of the default size holds every chunk of a run of up to
// 30000 (the writer thread may not run before stop() under callgrind, which
// runs one thread at a time): none is dropped, or the run fails.
int capture(long n) {
    char dir[] = "/tmp/orq-bench-capture-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    const std::string path = std::string(dir) + "/chunks.orqcap";
    const std::vector<Bytes> frames = reports();
    std::unique_ptr<ORQ::CaptureWriter> writer = ORQ::CaptureWriter::create(path.c_str());
    if (!writer || !writer->start(ReceiveRig::hostID, "/dev/ttyUSB0")) return 1;
    bench::measuredCapture(*writer, frames, warm);
    bench::measuredCapture(*writer, frames, n);
    writer->stop();
    const bool whole = writer->droppedChunks() == 0;
    writer.reset();
    std::remove(path.c_str());
    ::rmdir(dir);
    if (!whole) std::fprintf(stderr, "chunks were dropped\n");
    return whole ? 0 : 1;
}

int usage() {
    std::fprintf(stderr,
                 "usage: bench_instructions receive|receive-last|lean|getdata|getdata-entry|komplex|capture N"
                 " | tick BOARDS N\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const char* what = argv[1];
    if (std::strcmp(what, "tick") == 0) {
        if (argc < 4) return usage();
        const long boards = std::atol(argv[2]);
        if (boards < 1 || boards > static_cast<long>(ReceiveRig::maxBoards)) return usage();
        return tick(static_cast<unsigned>(boards), std::atol(argv[3]));
    }
    const long n = std::atol(argv[2]);
    if (std::strcmp(what, "receive") == 0) return receive(1, n);
    if (std::strcmp(what, "receive-last") == 0) return receive(ReceiveRig::maxBoards, n);
    if (std::strcmp(what, "lean") == 0) return lean(n);
    if (std::strcmp(what, "getdata-entry") == 0) return entry(n);
    if (std::strcmp(what, "getdata") == 0) return hostCalls(bench::measuredGetData, n);
    if (std::strcmp(what, "komplex") == 0) return hostCalls(bench::measuredKomplex, n);
    if (std::strcmp(what, "capture") == 0) return capture(n);
    return usage();
}
