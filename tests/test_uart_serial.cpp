// The serial link and its pump, on a pseudo-terminal whose master plays the
// remote device: framing of received bytes, the Uart operations, sending, and
// stopping while the far end never reads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "DeviceFrames.h"
#include "routing/MessageDebugger.h"
#include "routing/MessageManager.h"
#include "wire/MessageSystem.h"
#include "ProcessProbe.h"
#include "Pty.h"
#include "StdoutCapture.h"
#include "TestMessages.h"
#include "host/Pump.h"
#include "link/UartSerial.h"

// Allocations made by the test's thread while it counts them.
namespace {
// Thread-local, so allocations made by other threads (the pump's receive thread, gtest) are never
// counted, even while the test thread has counting switched on.
thread_local bool countingAllocations = false;
// Atomic because the replaced operator new can run on any thread, though only a thread whose own
// flag is set increments it.
std::atomic<unsigned> allocations(0);

// Maps a zero-byte request to one byte, because malloc(0) may return null, which would make the
// throwing operator new below raise bad_alloc for a legal request.
void* allocate(std::size_t size) noexcept {
    if (countingAllocations) ++allocations;
    return std::malloc(size ? size : 1);
}
}  // namespace

// Replacing the global operator new sends every allocation in this test binary through allocate();
// the throwing forms throw bad_alloc when malloc fails, and the nothrow forms below return null
// instead.
void* operator new(std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
// Not inlined: the compiler would see free() called on what operator new returned.
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
// The array and sized forms free the same way, since allocate() takes every block from malloc; the
// size argument is ignored.
__attribute__((noinline)) void operator delete[](void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

using namespace ORQ::test;

namespace {

// Upper bound given to every wait in this file.
const std::chrono::milliseconds kDeadline(20000);

// A copy of a routed message's header and payload, taken inside procMessage, since the Message
// pointer is not kept past that call.
struct Routed {
    uint8_t dataType;
    uint8_t senderID;
    uint8_t receiverID;
    uint8_t channel;
    Bytes payload;
};

// Records every message the manager routes (called on the receive thread).
class RoutedMessages : public ORQ::MessageDebugger {
public:
    // Locks because the test thread reads the list through all() while the receive thread appends.
    void procMessage(ORQ::Message* m, ORQ::MessageSystem*) override {
        std::lock_guard<std::mutex> lock(mutex);
        routed.push_back(Routed{m->dataType, m->senderID, m->receiverID, m->channel, payloadOf(*m)});
    }
    // Returns a copy under the lock, so callers can index or iterate while routing goes on.
    std::vector<Routed> all() {
        std::lock_guard<std::mutex> lock(mutex);
        return routed;
    }
    std::size_t count() { return all().size(); }

private:
    std::mutex mutex;
    std::vector<Routed> routed;
};

// Members are built in declaration order. out captures stdout before anything prints, device
// exists before uart opens its slave path, and ms, mm and routed exist before pump takes them.
class UartSerialTest : public ::testing::Test {
protected:
    UartSerialTest() : uart(device.slavePath().c_str()), pump(uart, ms, mm, ORQ::Pump::Clock::none) {
        mm.setMessageDebugger(&routed);
    }
    // Stops the pump before any member is destroyed, so no thread still uses uart, mm or the pty;
    // it also runs for tests that never called start().
    ~UartSerialTest() override { pump.stop(); }

    // A failing ASSERT here only leaves this helper, so the calling test body still runs on.
    void start() {
        pump.start();
        ASSERT_EQ(1, uart.getIsOpen());
    }

    StdoutCapture out;
    Pty device;
    ORQ::MessageSystem ms;
    ORQ::MessageManager mm;
    RoutedMessages routed;
    ORQ::UartSerial uart;
    ORQ::Pump pump;
};

TEST_F(UartSerialTest, FrameIsRoutedWhenItsEndByteArrivesNotBefore) {
    start();
    // The bytes before 0xFC must not be routed: newData() counts them as gathered, and only the
    // final 0xFC completes the frame and clears the count to 0.
    const Bytes frame = smalFrame(54, 7, 1, 2, {0x01});
    device.write(Bytes(frame.begin(), frame.end() - 1));
    ASSERT_TRUE(eventually([&] { return pump.newData() == frame.size() - 1; }, kDeadline));
    EXPECT_EQ(0u, routed.count());

    device.write({0xFC});
    ASSERT_TRUE(eventually([&] { return routed.count() == 1; }, kDeadline));
    const Routed m = routed.all()[0];
    EXPECT_EQ(54, m.dataType);
    EXPECT_EQ(7, m.senderID);
    EXPECT_EQ(1, m.receiverID);
    EXPECT_EQ(2, m.channel);
    EXPECT_EQ(Bytes{0x01}, m.payload);
    EXPECT_EQ(0, pump.newData());
}

TEST_F(UartSerialTest, EveryFrameOfAStreamIsRouted) {
    start();
    Bytes stream;
    // Twenty frames from senders 2 to 21; all[i] must come from sender i + 2, so routing keeps
    // arrival order, and 0xFD arrives unescaped.
    for (uint8_t id = 2; id < 22; ++id) {
        const Bytes frame = smalFrame(54, id, 1, 0, {id, 0xFD});  // 0xFD goes out escaped
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    device.write(stream);
    ASSERT_TRUE(eventually([&] { return routed.count() == 20; }, kDeadline));
    const std::vector<Routed> all = routed.all();
    for (uint8_t i = 0; i < 20; ++i) {
        EXPECT_EQ(i + 2, all[i].senderID);
        EXPECT_EQ((Bytes{static_cast<uint8_t>(i + 2), 0xFD}), all[i].payload);
    }
}

// More than the pty holds and more than one read takes, with nothing after
// it: every frame is read without waiting for bytes that never come.
TEST_F(UartSerialTest, BurstLongerThanSeveralReadsIsRoutedWithNothingAfterIt) {
    start();
    Bytes stream;
    // 2000 frames exceed 3 × 4096 bytes. The sender cycles through 2 to 201, so the last frame (i
    // = 1999) comes from 2 + 199 = 201, and its payload byte is 1999 mod 256 = 207.
    const unsigned frames = 2000;
    for (unsigned i = 0; i < frames; ++i) {
        const Bytes frame = smalFrame(54, static_cast<uint8_t>(2 + i % 200), 1, 0, {static_cast<uint8_t>(i)});
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    ASSERT_GT(stream.size(), 3 * 4096u);
    device.write(stream);
    ASSERT_TRUE(eventually([&] { return routed.count() == frames; }, kDeadline)) << routed.count();
    const std::vector<Routed> all = routed.all();
    EXPECT_EQ(static_cast<uint8_t>(2 + (frames - 1) % 200), all.back().senderID);
    EXPECT_EQ(Bytes{static_cast<uint8_t>(frames - 1)}, all.back().payload);
}

TEST_F(UartSerialTest, GatheredBytesAreDroppedWhenTheBufferFillsWithoutAnEndByte) {
    start();
    // 1000 bytes with no 0xFC leave newData() at 250, and the full-buffer line is logged exactly
    // once.
    device.write(Bytes(1000, 0x55));
    ASSERT_TRUE(eventually([&] { return pump.newData() == 250; }, kDeadline));
    // The receive thread keeps reading: the next frame is still routed.
    device.write(smalFrame(54, 7, 1, 0, {0x01}));
    EXPECT_TRUE(eventually([&] { return routed.count() == 1; }, kDeadline));
    EXPECT_EQ(1u, out.count("[UartSerial] workerRecv buffer (1000) full, waiting..."));
}

TEST_F(UartSerialTest, FrameAfterMoreNoiseThanTheReceiveBufferHoldsIsRouted) {
    start();
    // 600 noise bytes, more than the buffer holds, are dropped without raising receiveError, and
    // the frame after them is still found.
    Bytes stream(600, 0x55);
    const Bytes frame = smalFrame(54, 7, 1, 0, {0x01});
    stream.insert(stream.end(), frame.begin(), frame.end());
    device.write(stream);
    ASSERT_TRUE(eventually([&] { return routed.count() == 1; }, kDeadline));
    EXPECT_EQ(7, routed.all()[0].senderID);
    EXPECT_EQ(0, ms.statistics().receiveError);
}

TEST_F(UartSerialTest, BytesReadFromThePortAreCountedAsReceived) {
    start();
    Bytes stream(30, 0x55);
    const Bytes frame = smalFrame(54, 7, 1, 0, {0x01});
    stream.insert(stream.end(), frame.begin(), frame.end());
    device.write(stream);
    ASSERT_TRUE(eventually([&] { return routed.count() == 1; }, kDeadline));
    // receivedBytes counts every byte read, noise included: 30 plus the frame's length.
    EXPECT_EQ(stream.size(), ms.statistics().receivedBytes);
}

// waiting bytes are written, and newDataBefore is what newData() settles at before receive(buffer,
// take) returns taken. For example, with 300 written, newData() stops at 250; receive(…, 250)
// takes 250, and the drain loop still yields the other 50 in order.
struct Waiting {
    std::size_t waiting;   // bytes received without an end byte
    uint8_t take;          // receive() limit
    uint8_t newDataBefore;
    uint8_t taken;
};

class UartReceiveTest : public UartSerialTest, public ::testing::WithParamInterface<Waiting> {};

TEST_P(UartReceiveTest, ReceiveMovesTheOldestBytesAndKeepsTheRestInOrder) {
    const Waiting p = GetParam();
    start();
    Bytes sent;
    for (std::size_t i = 0; i < p.waiting; ++i) {
        // i % 200 keeps every byte below 200, clear of the 0xFC end byte and the escaped 0xFD, so
        // none is treated as framing.
        sent.push_back(static_cast<uint8_t>(i % 200));
    }
    device.write(sent);
    ASSERT_TRUE(eventually([&] { return pump.newData() == p.newDataBefore; }, kDeadline));

    uint8_t buffer[255] = {};
    ASSERT_EQ(p.taken, pump.receive(buffer, p.take));
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + p.taken), Bytes(buffer, buffer + p.taken));

    Bytes rest;
    // n is a uint8_t, so each call moves at most 255 bytes, and a return of 0 ends the drain.
    while (uint8_t n = pump.receive(buffer, 255)) {
        rest.insert(rest.end(), buffer, buffer + n);
    }
    EXPECT_EQ(Bytes(sent.begin() + p.taken, sent.end()), rest);
    EXPECT_EQ(0, pump.newData());
}

INSTANTIATE_TEST_SUITE_P(Amounts, UartReceiveTest,
                         ::testing::Values(Waiting{120, 50, 120, 50}, Waiting{300, 250, 250, 250},
                                           Waiting{10, 50, 10, 10}, Waiting{1, 0, 1, 0}),
                         [](const ::testing::TestParamInfo<Waiting>& p) {
                             return std::to_string(p.param.waiting) + "Waiting" +
                                    std::to_string(p.param.take) + "Asked";
                         });

TEST_F(UartSerialTest, QueuedMessageGoesOutAsOneEscapedFrame) {
    start();
    ORQ::Message m = makeMessage(0x10, 1, 2, 0, {0xFD, 0x20});
    ms.send(&m);
    // The payload's 0xFD appears on the wire as the two-byte pair FE 7D, and the frame ends with
    // 0xFC.
    const Bytes expected{0xFD, 0x03, 0x10, 0x01, 0x02, 0x00, 0xFE, 0x7D, 0x20, 0xCD, 0xFC};
    EXPECT_TRUE(device.waitForSequence(expected, kDeadline));
    // The queue empties only once the message has been taken off it for writing.
    EXPECT_TRUE(eventually([&] { return ms.getMessageQueue()->getElementCount() == 0; }, kDeadline));
    EXPECT_EQ(expected, device.received());
}

// No start(): the port is closed, so send() fails and logs. After uart.open() the pump can write
// directly, without a receive thread.
TEST_F(UartSerialTest, SendNeedsAnOpenPort) {
    uint8_t bytes[] = {0x11, 0x22, 0x33};
    EXPECT_EQ(ORQ::Uart::ERROR_EXCEPTION, pump.send(bytes, 3));
    EXPECT_EQ(1u, out.count("[UartSerial] ERROR in send() not open!"));

    ASSERT_EQ(ORQ::Uart::ERROR_NO, uart.open(device.slavePath().c_str()));
    EXPECT_EQ(ORQ::Uart::ERROR_NO, pump.send(bytes, 3));
    EXPECT_TRUE(device.waitForSequence({0x11, 0x22, 0x33}, kDeadline));
}

TEST_F(UartSerialTest, SendWhileRunningGoesThroughTheDriver) {
    start();
    uint8_t bytes[] = {0x44, 0x55};
    EXPECT_EQ(ORQ::Uart::ERROR_NO, pump.send(bytes, 2));
    EXPECT_TRUE(device.waitForSequence({0x44, 0x55}, kDeadline));
}

TEST_F(UartSerialTest, RepeatedInitAndOpenChangeNothing) {
    start();
    // A second start() and a second open() are logged once each and change nothing; a frame routed
    // exactly once shows that only one reader exists.
    pump.start();
    EXPECT_EQ(1u, out.count("[UartSerial] already running..."));
    EXPECT_EQ(ORQ::Uart::ERROR_NO, uart.open(device.slavePath().c_str()));
    EXPECT_EQ(1u, out.count("[UartSerial] already open!!!"));
    // Still one working driver.
    device.write(smalFrame(54, 7, 1, 0, {0x01}));
    EXPECT_TRUE(eventually([&] { return routed.count() == 1; }, kDeadline));
}

TEST_F(UartSerialTest, DeinitReturnsWhileTheFarEndNeverReads) {
    // Taken before start(), so after stop() the thread count must return to it, meaning every
    // worker thread has ended.
    const std::size_t threadsBefore = threadCount();
    start();
    // Keep the line busy until nothing drains any more: the pty fills, the
    // one frame the driver holds waits for a reader that never comes, and the
    // messages wait in the queue until it refuses new ones.
    const Bytes payload(50, 0x5A);
    ORQ::MessageQueue* queue = ms.getMessageQueue();
    // Sends until the queue first refuses a message, or for at most 2000 rounds; sleeping 5 ms
    // after every 60 sends gives the send thread time to fill the pty.
    for (int round = 0; round < 2000 && queue->getErrorCount() == 0; ++round) {
        ORQ::Message m = makeMessage(40, 1, 2, 0, payload, 0, 0, false);  // never merged
        ms.send(&m);
        if (round % 60 == 59) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GT(queue->getErrorCount(), 0);
    // The bytes sit unread in the pty, so a write is held back when stop() is called.
    EXPECT_TRUE(eventually([&] { return device.unreadBytes() > 0; }, kDeadline));
    // Held back, not dropped: no frame was thrown away for want of room.
    EXPECT_EQ(0u, out.count("[UartSerial] ERROR in workerSend()"));

    // stop() must return even though the far end never reads, and it must report deinit OK.
    EXPECT_TRUE(finishesWithin([&] { pump.stop(); }, kDeadline));
    EXPECT_EQ(1u, out.count("[UartSerial] deinit(): OK"));
    EXPECT_TRUE(eventually([&] { return threadCount() == threadsBefore; }, kDeadline));
}

TEST_F(UartSerialTest, DriverThatNeverOpenedStopsWithoutJoinLines) {
    ORQ::UartSerial missing("/nonexistent/orq/ttyS9");
    ORQ::Pump missingPump(missing, ms, mm, ORQ::Pump::Clock::none);
    const std::size_t before = out.lines().size();
    // Opening fails, so no receive thread exists, and stop() prints only the open error and the
    // deinit lines, with no join lines.
    missingPump.start();
    EXPECT_EQ(0, missing.getIsOpen());
    EXPECT_EQ(nullptr, missing.getWorkerRecvThread());
    missingPump.stop();
    EXPECT_EQ((std::vector<std::string>{"[UartSerial] open \"/nonexistent/orq/ttyS9\"", "[UartSerial] error while open",
                                        "[UartSerial] reason: No such file or directory", "[UartSerial] deinit()",
                                        "[UartSerial] deinit(): OK"}),
              out.linesFrom(before));
}

// --- The receive path allocates nothing once a board is mirrored --------------

// Counts what the manager routes, without allocating.
class RouteCounter : public ORQ::MessageDebugger {
public:
    // Only increments a counter, so routing adds no allocation of its own, unlike RoutedMessages,
    // which pushes into a vector.
    void procMessage(ORQ::Message*, ORQ::MessageSystem*) override { ++routed; }
    unsigned routed = 0;
};

struct ReadPattern {
    const char* name;
    std::size_t framesPerRead;  // reports handed over in one read
    // With splitAt 5, the first read takes frameSize + 5 bytes, and each later read ends 5 bytes
    // into a frame.
    std::size_t splitAt;        // 0, or: each read ends this many bytes into the next frame
};

class ReceiveAllocationTest : public ::testing::TestWithParam<ReadPattern> {};

TEST_P(ReceiveAllocationTest, RoutingReportsOfAMirroredBoardAllocatesNothing) {
    const ReadPattern p = GetParam();
    const uint8_t hostID = 255, boardID = 5;
    const uint8_t accType = 6, typeReply = 4, flightBoard = 1;
    StdoutCapture out;
    ORQ::MessageManager mm;
    ORQ::MessageSystem ms;
    // procReceivedBytes is called directly on the test thread, so the thread-local counting flag
    // covers the whole receive path.
    ORQ::UartSerial link("");  // never opened: the test is its I/O thread
    ORQ::Pump pump(link, ms, mm, ORQ::Pump::Clock::none);
    RouteCounter counter;
    // Observe and auto-add make the board's first report create a placeholder; host ID 255 is the
    // receiver of every frame.
    mm.setObserve(1);
    mm.setAutoAddNewComponents(1);
    mm.addMessageSystem(&ms);
    mm.setMyID(hostID);
    mm.setMessageDebugger(&counter);
    auto read = [&](const Bytes& b) { pump.procReceivedBytes(b.data(), b.size()); };
    // Creating the placeholder and the typed model, and retiring the placeholder with run(10), all
    // allocate, so these steps are done before counting starts.
    read(smalFrame(accType, boardID, hostID, 0, {1, 0, 2, 0, 3, 0}));  // placeholder
    read(smalFrame(typeReply, boardID, hostID, 0, {flightBoard}));     // typed model
    mm.run(10);                                                        // placeholder gone

    Bytes stream;
    // i stays below 240, never a framing byte seen above such as 0xFC, 0xFD or 0xFE, so every
    // report has the same length frameSize. The fixed 0xFD gives each frame one escaped byte.
    const unsigned reports = 240;
    for (unsigned i = 0; i < reports; ++i) {
        const Bytes f = smalFrame(accType, boardID, hostID, 0, {static_cast<uint8_t>(i), 0xFD, 2, 0, 3, 0});
        stream.insert(stream.end(), f.begin(), f.end());
    }
    const std::size_t frameSize = smalFrame(accType, boardID, hostID, 0, {0, 0xFD, 2, 0, 3, 0}).size();
    std::vector<Bytes> reads;
    const std::size_t readSize = frameSize * p.framesPerRead;
    // Cuts the stream into reads of framesPerRead frames, and the first read is lengthened by
    // splitAt so that later reads split frames. The last read is whatever remains.
    for (std::size_t at = 0; at < stream.size();) {
        const std::size_t first = reads.empty() ? p.splitAt : 0;
        const std::size_t n = std::min(stream.size() - at, readSize + first);
        reads.emplace_back(stream.begin() + at, stream.begin() + at + n);
        at += n;
    }
    const unsigned before = counter.routed;
    // reads was built beforehand, so only the routing inside the loop is counted.
    countingAllocations = true;
    allocations = 0;
    for (const Bytes& r : reads) read(r);
    countingAllocations = false;
    // All 240 reports must be routed, with zero allocations on this thread.
    EXPECT_EQ(reports, counter.routed - before);
    EXPECT_EQ(0u, allocations.load());
}

INSTANTIATE_TEST_SUITE_P(Reads, ReceiveAllocationTest,
                         ::testing::Values(ReadPattern{"OneFramePerRead", 1, 0},
                                           ReadPattern{"FramesSplitAcrossReads", 1, 5},
                                           ReadPattern{"ManyFramesPerRead", 16, 0}),
                         [](const ::testing::TestParamInfo<ReadPattern>& p) { return p.param.name; });

}  // namespace
