/*
 * Builds the byte frames the benchmarks write in a flight board's place, measures CPU time,
 * quantiles and waits, opens the pty the device side plays on, and prints the FIGURE lines.
 * frame() fills a simulator message and lets the simulator's codec frame it; accFrame and
 * flightBoardReply only lay out their payloads and go through frame(). QuietStdout swaps
 * descriptor 1 for /dev/null between its constructor and its destructor. The four printers share
 * one pipe-separated layout and flush after each line, so a line is out even if the program stops
 * right after it.
 */
#include "BenchSupport.h"

#include <algorithm>
#include <fcntl.h>
#include <stdexcept>
#include <stdlib.h>
#include <sys/resource.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "SimCodec.h"
#include "SimMessage.h"

namespace bench {

Bytes frame(uint8_t dataType, uint8_t sender, uint8_t receiver, uint8_t channel, const uint8_t* payload,
            uint8_t size) {
    ORQSim::SimMessage m;
    m.dataType = dataType;
    m.sender = sender;
    m.receiver = receiver;
    m.channel = channel;
    m.size = size;
    // Copies at most maxPayload bytes, however large size is.
    for (uint8_t i = 0; i < size && i < ORQSim::SimMessage::maxPayload; ++i) m.payload[i] = payload[i];
    // Sized to the codec's largest frame; only the n bytes encodeFrame reports written go into the
    // result.
    uint8_t out[ORQSim::SimCodec::maxFrame];
    const size_t n = ORQSim::SimCodec::encodeFrame(m, out, sizeof out);
    return Bytes(out, out + n);
}

Bytes accFrame(uint8_t sender, uint8_t receiver, int16_t x, int16_t y, int16_t z) {
    const int16_t v[3] = {x, y, z};
    uint8_t payload[6];
    for (int k = 0; k < 3; ++k) {
        // Each value goes out little-endian through its unsigned bits: x = 258 (0x0102) gives the
        // payload bytes 0x02, 0x01.
        const uint16_t u = static_cast<uint16_t>(v[k]);
        payload[2 * k] = static_cast<uint8_t>(u);
        payload[2 * k + 1] = static_cast<uint8_t>(u >> 8);
    }
    return frame(accReport, sender, receiver, 0, payload, sizeof payload);
}

Bytes flightBoardReply(uint8_t sender, uint8_t receiver) {
    const uint8_t flightBoard = ORQ::DeviceCode::flightBoard;
    return frame(typeReplyType, sender, receiver, 0, &flightBoard, 1);
}

int16_t distinctX(unsigned i) {
    // High byte i / 200, low byte i % 200: i = 450 gives 0x0232 (562), so both bytes stay below
    // 200, and i = 20000 starts over at 0.
    i %= 20000;
    return static_cast<int16_t>(((i / 200) << 8) | (i % 200));
}

namespace {

double cpuSecondsOf(int who) {
    rusage u;
    getrusage(who, &u);
    // User and system time together, whole seconds plus microseconds.
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

double processCpuSeconds() { return cpuSecondsOf(RUSAGE_SELF); }

double threadCpuSeconds() { return cpuSecondsOf(RUSAGE_THREAD); }

double percentile(std::vector<double> samples, double p) {
    if (samples.empty()) return -1;
    std::sort(samples.begin(), samples.end());
    // Rounds p·(n−1) to the nearest index and clamps it to the last: five samples with p = 0.9
    // give 4.1, index 4 (the largest), and p = 0.5 gives index 2, the median.
    const size_t k = std::min(samples.size() - 1, static_cast<size_t>(p * (samples.size() - 1) + 0.5));
    return samples[k];
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // done is tested before the deadline, so a condition that holds late still returns true; false
    // comes only from a failed test after the limit.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

int openPtyMaster(std::string& slave) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) throw std::runtime_error("no pty");
    slave = ptsname(master);
    termios tio;
    tcgetattr(master, &tio);
    // Raw mode so the terminal passes every byte through unchanged; non-blocking so a read of an
    // empty line returns at once.
    cfmakeraw(&tio);
    tcsetattr(master, TCSANOW, &tio);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    return master;
}

QuietStdout::QuietStdout() : saved(-1) {
    // Flushes first so text buffered before the swap still reaches the real output.
    std::fflush(stdout);
    const int null = ::open("/dev/null", O_WRONLY);
    // Without /dev/null nothing is redirected, and saved stays −1 so the destructor does nothing.
    if (null < 0) return;
    saved = ::dup(1);
    ::dup2(null, 1);
    ::close(null);
}

QuietStdout::~QuietStdout() {
    if (saved < 0) return;
    // Flushes what was buffered while quiet into /dev/null before descriptor 1 is given back.
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
}

void figure(std::FILE* out, const std::string& goal, const std::string& what, double measured,
            const std::string& unit, double limit, bool atMost) {
    const bool pass = atMost ? measured <= limit : measured >= limit;
    // Baseline and ratio fields are "-" here; the limit field carries its direction, as in "<= 5".
    std::fprintf(out, "FIGURE|%s|%s|%.6g|%s|-|-|%s %.6g|%s\n", goal.c_str(), what.c_str(), measured, unit.c_str(),
                 atMost ? "<=" : ">=", limit, pass ? "PASS" : "MISS");
    std::fflush(out);
}

void compare(std::FILE* out, const std::string& goal, const std::string& what, double measured, double baseline,
             const std::string& unit, double maxRatio) {
    // Without a baseline (0 or less) the ratio shows as -1 and the goal as missed.
    const double ratio = baseline > 0 ? measured / baseline : -1;
    // A ratio exactly at maxRatio passes.
    const bool pass = ratio >= 0 && ratio <= maxRatio;
    std::fprintf(out, "FIGURE|%s|%s|%.6g|%s|%.6g|%.3gx|<= %.3gx|%s\n", goal.c_str(), what.c_str(), measured,
                 unit.c_str(), baseline, ratio, maxRatio, pass ? "PASS" : "MISS");
    std::fflush(out);
}

void beside(std::FILE* out, const std::string& goal, const std::string& what, double measured, double baseline,
            const std::string& unit) {
    std::fprintf(out, "FIGURE|%s|%s|%.6g|%s|%.6g|%.3gx|-|info\n", goal.c_str(), what.c_str(), measured, unit.c_str(),
                 baseline, baseline > 0 ? measured / baseline : -1);
    std::fflush(out);
}

void info(std::FILE* out, const std::string& goal, const std::string& what, double measured, const std::string& unit) {
    std::fprintf(out, "FIGURE|%s|%s|%.6g|%s|-|-|-|info\n", goal.c_str(), what.c_str(), measured, unit.c_str());
    std::fflush(out);
}

}  // namespace bench
