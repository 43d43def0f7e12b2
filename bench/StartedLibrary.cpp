/*
 * Starts the library on a fresh pty and plays flight boards on its master end until the host API
 * sees each one. The quiet member is built before master, so the library's start-up lines already
 * go to /dev/null. Each board gets a report, its type reply and a second report, and the
 * constructor waits until getData returns the second report's x.
 */
#include "StartedLibrary.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "host/Dll.h"

namespace bench {

namespace {

void writeAll(int fd, const Bytes& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        // A zero-byte write or a failed one both end the write with an exception.
        if (w <= 0) throw std::runtime_error("cannot write to the pty");
        done += static_cast<size_t>(w);
    }
}

// Whether the host sees board id's acc[0].x as x within a generous deadline;
// takes what the library sent (its type requests) off the line meanwhile.
bool mirrored(int master, int id, int x) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        uint8_t sink[256];
        // Drains what the library wrote to the line; the master is non-blocking, so this stops
        // once nothing is left.
        while (::read(master, sink, sizeof sink) > 0) {
        }
        int value = 0;
        if (getData(id, accXID, &value, 0) == ERROR_NO && value == x) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

StartedLibrary::StartedLibrary() : master(posix_openpt(O_RDWR | O_NOCTTY)) {
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) throw std::runtime_error("no pty");
    termios tio;
    tcgetattr(master, &tio);
    cfmakeraw(&tio);
    tcsetattr(master, TCSANOW, &tio);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    try {
        if (init(hostID, 0, ptsname(master)) != ERROR_NO) throw std::runtime_error("init failed");
        // Board 3, for one, must come back with x = 103, which tells its last report from the
        // first one's x of 1.
        for (int id = 1; id <= boards; ++id) {
            const uint8_t board = static_cast<uint8_t>(id);
            writeAll(master, accFrame(board, hostID, 1, 2, 3));
            writeAll(master, flightBoardReply(board, hostID));
            writeAll(master, accFrame(board, hostID, static_cast<int16_t>(100 + id), 2, 3));
            if (!mirrored(master, id, 100 + id)) throw std::runtime_error("a board was not mirrored");
        }
    } catch (...) {
        // The destructor does not run for a throwing constructor, so the start and the pty are
        // released here.
        deinit();
        ::close(master);
        throw;
    }
}

StartedLibrary::~StartedLibrary() {
    deinit();
    ::close(master);
}

}  // namespace bench
