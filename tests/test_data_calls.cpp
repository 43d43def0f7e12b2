// The host's data calls on a manager the test built (no serial device), as
// the exported functions run them once they found the current start: batch
// semantics, the component checks, the library's own ID, null pointers from
// the host, and a component whose data lock another thread keeps. The
// exported functions themselves: the calls with fixed results, every call
// before init, and the calls through liborq.so on a simulated line.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "node/Component.h"
#include "models/ComponentQRNClient.h"
#include "routing/ComponentRef.h"
#include "models/ComponentVKRClient.h"
#include "datamaps/DeviceModelFactory.h"
#include "host/Dll.h"
#include "HostCalls.h"
#include "HostLibrary.h"
#include "host/Library.h"
#include "routing/MessageManager.h"
#include "wire/MessageSystem.h"
#include "ProcessProbe.h"
#include "Simulator.h"
#include "TestMessages.h"

namespace {

using namespace std::chrono_literals;

// Sentinel put into output slots before a call; an assertion that a slot still holds it checks
// that the call left that slot alone.
const int untouched = 0x5A5A5A5A;

// Manager with own ID 200, observing and adding new senders like a started
// library; a flight board with ID 1 and a ground station with ID 7.
class DataCalls : public ::testing::Test {
protected:
    // Data calls on this ID, or on this ID plus 256, read the message system's link statistics
    // instead of a component (see TheLibrarysOwnIdReadsTheLinkStatistics).
    static constexpr uint8_t ownID = 200;
    static constexpr uint8_t boardID = 1;
    static constexpr uint8_t stationID = 7;

    // Both components are allocated here and handed to the world model, which owns and frees them.
    // The fixture keeps raw pointers only to inspect fields after a set.
    DataCalls() : board(new ORQ::ComponentVKRClient(boardID)), station(new ORQ::ComponentQRNClient(stationID)) {
        mm.setObserve(1);
        mm.setAutoAddNewComponents(1);
        // With auto-add on, this factory turns an unknown sender's first message into a
        // placeholder component. ASenderStillWaitingForItsTypeIsNotSupported depends on that.
        mm.setComponentFactory(&ORQ::makeDeviceModel);
        mm.addMessageSystem(&ms);
        mm.setMyID(ownID);
        mm.getWorldModel()->addComponent(board);
        mm.getWorldModel()->addComponent(station);
    }

    // Data types of everything queued since the last call, oldest first.
    std::vector<int> drainTypes() {
        std::vector<int> types;
        ORQ::MessageQueue* q = ms.getMessageQueue();
        // Each head message is deleted as it is read, so the queue is empty afterwards. A later
        // drain then sees only what was sent after this one.
        while (ORQ::Message* m = q->getFirstMessage()) {
            types.push_back(m->dataType);
            q->deleteFirst();
        }
        return types;
    }

    ORQ::MessageSystem ms;
    ORQ::MessageManager mm;
    ORQ::ComponentVKRClient* board;    // owned by the world model
    ORQ::ComponentQRNClient* station;  // owned by the world model
    // Declared after ms and mm so both are built before HostCalls takes them. It runs the data
    // calls on this manager directly, not through Library::current().
    ORQ::test::HostCalls host{mm, ms};
};

TEST_F(DataCalls, ABatchThatRunsOutOfSlotsFillsWhatFitsAndKeepsTheCount) {
    int ids[] = {1, 2, 30};  // HWversion 256, FWversion 1, type 1
    int indexs[] = {0, 0, 0};
    int value[3] = {untouched, untouched, untouched};
    // Two slots for three items: items 1 and 2 fill value[0] and value[1]. Item 30 finds no slot,
    // so the call returns ERROR_BUFFER_TOO_SMAL with value[2] unwritten and size left at 2.
    int size = 2;
    EXPECT_EQ(ERROR_BUFFER_TOO_SMAL, host.getDataKomplex(boardID, ids, indexs, 3, value, &size));
    EXPECT_EQ(256, value[0]);
    EXPECT_EQ(1, value[1]);
    EXPECT_EQ(untouched, value[2]);
    EXPECT_EQ(2, size);
}

TEST_F(DataCalls, ABatchWithSpareSlotsReportsTheSlotsUsed) {
    int ids[] = {1, 2, 30};
    int indexs[] = {0, 0, 0};
    int value[5] = {untouched, untouched, untouched, untouched, untouched};
    // Five slots for three items: size comes back as 3, the slots actually used, and the spare
    // slots stay untouched.
    int size = 5;
    ASSERT_EQ(ERROR_NO, host.getDataKomplex(boardID, ids, indexs, 3, value, &size));
    EXPECT_EQ(3, size);
    EXPECT_EQ(256, value[0]);
    EXPECT_EQ(1, value[1]);
    EXPECT_EQ(1, value[2]);
    EXPECT_EQ(untouched, value[3]);
    EXPECT_EQ(untouched, value[4]);
}

TEST_F(DataCalls, ASetBatchKeepsTheItemsBeforeAFailureAndStopsThere) {
    int ids[] = {31, 1, 52};  // motorOn, no set entry, activControl
    int indexs[] = {0, 0, 0};
    int value[] = {7, 1, 9};
    int size = 3;
    // Items are applied in order, and the first unsupported one ends the batch. Item 31 is set and
    // sent, item 1 has no set entry, and item 52 is never reached.
    EXPECT_EQ(ERROR_DATATYPE_NOT_SUPPORTED, host.setDataKomplex(boardID, ids, indexs, 3, value, &size));
    // On a failing batch the size is left as passed in, not reduced to the number of items
    // applied.
    EXPECT_EQ(3, size);
    EXPECT_EQ(7, board->motorOn);        // first item applied
    EXPECT_EQ(0, board->activControl);   // third never looked at
    EXPECT_EQ(std::vector<int>({19}), drainTypes());  // and only the first was sent
}

TEST_F(DataCalls, ABatchOfNoItemsSucceedsWithNoSlotsUsed) {
    // A zero or negative item count reads no item, so null id and index arrays are accepted. Size
    // is written as 0 whatever it held, even a negative start, and nothing is sent.
    for (int komplexSize : {0, -4}) {
        for (int startSize : {5, -2}) {
            int value = untouched;
            int size = startSize;
            EXPECT_EQ(ERROR_NO, host.getDataKomplex(boardID, nullptr, nullptr, komplexSize, &value, &size));
            EXPECT_EQ(0, size);
            size = startSize;
            EXPECT_EQ(ERROR_NO, host.setDataKomplex(stationID, nullptr, nullptr, komplexSize, &value, &size));
            EXPECT_EQ(0, size);
            EXPECT_EQ(untouched, value);
        }
    }
    EXPECT_TRUE(drainTypes().empty());
}

TEST_F(DataCalls, ANegativeSlotCountIsNoSlotAtTheFirstItem) {
    int id = 1, index = 0, value = untouched, size = -1;
    // A negative slot count means no slot is free for the first item. The call fails before
    // writing anything and keeps size at -1.
    EXPECT_EQ(ERROR_BUFFER_TOO_SMAL, host.getDataKomplex(boardID, &id, &index, 1, &value, &size));
    EXPECT_EQ(untouched, value);
    EXPECT_EQ(-1, size);
}

TEST_F(DataCalls, SingleCallsReachBothDeviceMaps) {
    int value = untouched;
    ASSERT_EQ(ERROR_NO, host.getData(boardID, 30, &value, 0));
    EXPECT_EQ(1, value);
    ASSERT_EQ(ERROR_NO, host.getData(stationID, 30, &value, 0));
    EXPECT_EQ(0, value);
    ASSERT_EQ(ERROR_NO, host.getData(stationID, 29, &value, 7));
    EXPECT_EQ(0, value);

    // The value 300 reads back as 44, which is 300 − 256, so only the low byte of the value is
    // stored in that field.
    ASSERT_EQ(ERROR_NO, host.setData(stationID, 37, 300, 3));
    EXPECT_EQ(44, station->rcSender[3]);
    // Index 8 is out of range for data ID 37 on the station. The board has no data ID 37 at all,
    // so that call gives a different error.
    EXPECT_EQ(ERROR_INDEX_NOT_SUPPORTED, host.setData(stationID, 37, 1, 8));
    EXPECT_EQ(ERROR_DATATYPE_NOT_SUPPORTED, host.setData(boardID, 37, 1, 0));
    EXPECT_EQ(ERROR_INVALID_VALUE, host.setData(boardID, 32, 3, 0));
    // Only the one successful set (station, data ID 37) produced a message; every refused set sent
    // nothing.
    EXPECT_EQ(std::vector<int>({17}), drainTypes());
}

TEST_F(DataCalls, OnlyTheLow8BitsOfTheComponentIdCount) {
    int value = untouched;
    ASSERT_EQ(ERROR_NO, host.getData(256 + boardID, 30, &value, 0));
    EXPECT_EQ(1, value);
    // -256 + 7 = -249, whose low byte in two's complement is 7. The call therefore reads the
    // station's data ID 1, which is 256.
    ASSERT_EQ(ERROR_NO, host.getData(-256 + stationID, 1, &value, 0));
    EXPECT_EQ(256, value);
}

TEST_F(DataCalls, UnknownComponentsAndIdZeroAreNotSupported) {
    // 256 reduces to 0 by the low-byte rule, so it fails the same way as 0. 99 matches no
    // component in the world model.
    for (int id : {0, 256, 99}) {
        int value = untouched;
        EXPECT_EQ(ERROR_COMPONENT_NOT_SUPPORTED, host.getData(id, 30, &value, 0)) << id;
        EXPECT_EQ(untouched, value);
        EXPECT_EQ(ERROR_COMPONENT_NOT_SUPPORTED, host.setData(id, 31, 1, 0)) << id;
    }
    EXPECT_TRUE(drainTypes().empty());
}

TEST_F(DataCalls, ASenderStillWaitingForItsTypeIsNotSupported) {
    // The first message of an unknown sender creates a placeholder.
    ORQ::Message m = ORQ::test::makeMessage(54, 42, ownID, 0, {0});
    // After this message, component 42 exists in the world model. As long as it is only a
    // placeholder, every read and set on it reports the component as not supported.
    mm.procMessage(&m, &ms);
    ASSERT_NE(nullptr, mm.getWorldModel()->getComponent(42));

    for (int dataID : {1, 30, 48, 51}) {
        int value = untouched;
        EXPECT_EQ(ERROR_COMPONENT_NOT_SUPPORTED, host.getData(42, dataID, &value, 0)) << dataID;
        EXPECT_EQ(untouched, value);
    }
    EXPECT_EQ(ERROR_COMPONENT_NOT_SUPPORTED, host.setData(42, 52, 1, 0));
}

TEST_F(DataCalls, AComponentOfAnotherTypeOrClassIsRefused) {
    ORQ::Component* odd = new ORQ::Component(20);
    odd->type = 2;
    ORQ::Component* fakeBoard = new ORQ::Component(21);
    fakeBoard->type = 1;
    mm.getWorldModel()->addComponent(odd);
    mm.getWorldModel()->addComponent(fakeBoard);

    int id = 30, index = 0, value = untouched, size = 1;
    // A component whose type number no device map handles gets the component-type error. Size and
    // value stay as they were.
    EXPECT_EQ(ERROR_COMPONENTTYPE_NOT_SUPPORTED, host.getDataKomplex(20, &id, &index, 1, &value, &size));
    EXPECT_EQ(1, size);
    EXPECT_EQ(untouched, value);
    // Component 21 carries the board's type number 1 but is a plain Component rather than a
    // ComponentVKRClient. It is refused as an unsupported component, so the class is checked, not
    // only the type field.
    EXPECT_EQ(ERROR_COMPONENT_NOT_SUPPORTED, host.getDataKomplex(21, &id, &index, 1, &value, &size));
    EXPECT_EQ(1, size);

    // Each call gave the lock back.
    EXPECT_TRUE(mm.getWorldModel()->acquireComponent(20).lock());
    EXPECT_TRUE(mm.getWorldModel()->acquireComponent(21).lock());
    EXPECT_EQ(0, odd->useCount() + fakeBoard->useCount());
}

TEST_F(DataCalls, TheLibrarysOwnIdReadsTheLinkStatistics) {
    // One good frame and one with a wrong check byte reach the message system.
    const std::vector<uint8_t> layout = {3, 54, 9, ownID, 0, 1};
    // The check byte is the XOR of the layout bytes framed between 0xFD and 0xFC. XOR-ing it with
    // 0x10 in the second copy makes that frame's check fail.
    uint8_t crc = 0;
    for (uint8_t b : layout) crc ^= b;
    std::vector<uint8_t> bytes = {0xFD};
    bytes.insert(bytes.end(), layout.begin(), layout.end());
    bytes.push_back(crc);
    bytes.push_back(0xFC);
    bytes.push_back(0xFD);
    bytes.insert(bytes.end(), layout.begin(), layout.end());
    bytes.push_back(static_cast<uint8_t>(crc ^ 0x10));
    bytes.push_back(0xFC);
    ms.procNewData(bytes.data(), static_cast<uint8_t>(bytes.size()));
    while (ORQ::Message* m = ms.getNewMessage()) delete m;

    // The own ID and the own ID plus 256 share a low byte, so both name the link.
    for (int componenID : {int(ownID), ownID + 256}) {
        int ids[] = {45, 46, 47};
        // The indexes 3, 0 and -1 are all accepted for these statistics. Data ID 46 reads 2 after
        // the two frames were fed in, and 45 and 47 mirror the receive-error and byte counters.
        int indexs[] = {3, 0, -1};
        int value[3] = {untouched, untouched, untouched};
        int size = 3;
        ASSERT_EQ(ERROR_NO, host.getDataKomplex(componenID, ids, indexs, 3, value, &size));
        EXPECT_EQ(3, size);
        EXPECT_EQ(int(ms.statistics().receiveError), value[0]);
        EXPECT_GE(value[0], 1);
        EXPECT_EQ(2, value[1]);
        EXPECT_EQ(int(ms.statistics().receivedBytes), value[2]);
    }

    int value = untouched;
    // On the own ID only the statistics IDs can be read, and no data ID can be set.
    EXPECT_EQ(ERROR_DATATYPE_NOT_SUPPORTED, host.getData(ownID, 1, &value, 0));
    EXPECT_EQ(ERROR_DATATYPE_NOT_SUPPORTED, host.setData(ownID, 45, 0, 0));
    int id = 45, index = 0, size = 0;
    // A batch with one item but zero slots is refused as a buffer error before the set is looked
    // at. The value is never read back into.
    EXPECT_EQ(ERROR_BUFFER_TOO_SMAL, host.setDataKomplex(ownID, &id, &index, 1, &value, &size));
    EXPECT_EQ(untouched, value);
}

TEST_F(DataCalls, NullPointersFromTheHostAreNoSlotBuffer) {
    int id = 31, index = 0, value = 5, size = 1;
    EXPECT_EQ(ERROR_BUFFER_TOO_SMAL, host.getDataKomplex(boardID, &id, &index, 1, nullptr, &size));
    EXPECT_EQ(ERROR_BUFFER_TOO_SMAL, host.getDataKomplex(boardID, &id, &index, 1, &value, nullptr));
    EXPECT_EQ(ERROR_BUFFER_TOO_SMAL, host.setDataKomplex(boardID, nullptr, &index, 1, &value, &size));
    EXPECT_EQ(ERROR_BUFFER_TOO_SMAL, host.setDataKomplex(boardID, &id, nullptr, 1, &value, &size));
    // A null size pointer is refused even for an empty batch, unlike a non-null size, which an
    // empty batch sets to 0.
    EXPECT_EQ(ERROR_BUFFER_TOO_SMAL, host.setDataKomplex(boardID, &id, &index, 0, &value, nullptr));
    EXPECT_EQ(ERROR_BUFFER_TOO_SMAL, host.getData(boardID, 30, nullptr, 0));
    EXPECT_EQ(ERROR_BUFFER_TOO_SMAL, waitForData(1, 2, nullptr));
    EXPECT_EQ(ERROR_BUFFER_TOO_SMAL, waitForDataValue(1, 2, nullptr, 0));
    // None of the refused calls wrote size, set motorOn, or queued a message.
    EXPECT_EQ(1, size);
    EXPECT_EQ(0, board->motorOn);
    EXPECT_TRUE(drainTypes().empty());
}

TEST(FixedResultCalls, AnswerAtOnceWithTheirFixedResults) {
    int value = untouched;
    // These calls need no fixture or start: the results depend only on the arguments.
    EXPECT_EQ(ERROR_NO, waitForData(2, 3, &value));
    EXPECT_EQ(24, value);
    EXPECT_EQ(ERROR_NO, waitForDataValue(2, 3, &value, 7));
    EXPECT_EQ(18, value);
    // The large first argument makes the 32-bit result wrap to 0 instead of failing.
    EXPECT_EQ(ERROR_NO, waitForData(0x40000000, 1, &value));  // 32-bit wrap
    EXPECT_EQ(0, value);
    EXPECT_EQ(ERROR_NO, waitForDataValue(-1, 5, &value, 0));
    EXPECT_EQ(-15, value);

    int size = 4;
    value = untouched;
    // getDataRaw fails the same way whatever it is given, null pointers included, and leaves value
    // and size unwritten.
    EXPECT_EQ(ERROR_UNEXPECTED_EXCEPTION, getDataRaw(1, 1, &value, &size, 0));
    EXPECT_EQ(ERROR_UNEXPECTED_EXCEPTION, getDataRaw(0, -5, nullptr, nullptr, 9));
    EXPECT_EQ(untouched, value);
    EXPECT_EQ(4, size);
}

TEST(BeforeInit, DataCallsTouchNothingAndFindNoComponent) {
    // With no current start, the exported data calls find no component at all.
    ASSERT_FALSE(Library::current()) << "nothing in this program calls init in-process";
    int value = untouched;
    EXPECT_EQ(ERROR_COMPONENT_NOT_SUPPORTED, getData(1, 30, &value, 0));
    EXPECT_EQ(ERROR_COMPONENT_NOT_SUPPORTED, setData(1, 31, 1, 0));
    int id = 30, index = 0, size = 1;
    EXPECT_EQ(ERROR_COMPONENT_NOT_SUPPORTED, getDataKomplex(1, &id, &index, 1, &value, &size));
    EXPECT_EQ(ERROR_COMPONENT_NOT_SUPPORTED, setDataKomplex(1, &id, &index, 1, &value, &size));
    // With null pointers and no start, the missing start is reported rather than the buffer error.
    EXPECT_EQ(ERROR_COMPONENT_NOT_SUPPORTED, getDataKomplex(1, nullptr, nullptr, 1, nullptr, nullptr));
    EXPECT_EQ(untouched, value);
    EXPECT_EQ(1, size);
    // The fixed-result calls still answer before init.
    EXPECT_EQ(ERROR_NO, waitForData(2, 3, &value));
    EXPECT_EQ(ERROR_UNEXPECTED_EXCEPTION, getDataRaw(1, 1, &value, &size, 0));
}

TEST(BeforeInit, AnInstanceBuiltOutsideInitIsNotTheCurrentStart) {
    ORQ::MessageSystem ms;
    ORQ::MessageManager mm;
    mm.addMessageSystem(&ms);
    mm.getWorldModel()->addComponent(new ORQ::ComponentVKRClient(1));
    ORQ::test::HostCalls host(mm, ms);

    int value = untouched;
    // HostCalls reaches a manager built by hand, but the exported getData below only uses the
    // current start, which init alone sets.
    ASSERT_EQ(ERROR_NO, host.getData(1, 30, &value, 0));
    EXPECT_EQ(1, value);
    value = untouched;
    EXPECT_EQ(ERROR_COMPONENT_NOT_SUPPORTED, getData(1, 30, &value, 0));
    EXPECT_EQ(untouched, value);
    EXPECT_FALSE(Library::current());
}

// Keeps a component's data lock on its own thread until released.
class LockHolder {
public:
    explicit LockHolder(ORQ::Component* c) : thread([this, c] {
        // The lock is taken on this thread and held by use. Use lives until the wait below
        // returns, so the component stays locked until the destructor sets released.
        ORQ::ComponentRef use(c);
        const bool held = use.lock();
        {
            std::unique_lock<std::mutex> l(m);
            // The result is published under the mutex. The constructor's wait then sees either
            // true or false, never a missing value.
            locked = held;
            cv.notify_all();
            cv.wait(l, [this] { return released; });
        }
    }) {
        std::unique_lock<std::mutex> l(m);
        // The constructor blocks until the lock attempt has finished, so holds() is meaningful as
        // soon as construction returns.
        cv.wait(l, [this] { return locked.has_value(); });
    }
    ~LockHolder() {
        {
            std::lock_guard<std::mutex> l(m);
            // Setting released under the mutex means the thread either sees it before waiting or
            // is woken by the notify that follows. Join then waits for use to unlock.
            released = true;
        }
        cv.notify_all();
        thread.join();
    }
    bool holds() {
        std::lock_guard<std::mutex> l(m);
        // Before the thread reports, the value counts as not held.
        return locked.value_or(false);
    }

private:
    std::mutex m;
    std::condition_variable cv;
    std::optional<bool> locked;
    bool released = false;
    std::thread thread;  // last: starts once the state above exists
};

TEST_F(DataCalls, AComponentLockedElsewhereForLongerThanTheLimitIsNotSupported) {
    {
        LockHolder holder(board);
        ASSERT_TRUE(holder.holds());
        // The board stays locked by the holder for longer than the call waits. The set fails with
        // the component error, writes no motorOn, and sends nothing.
        EXPECT_EQ(ERROR_COMPONENT_NOT_SUPPORTED, host.setData(boardID, 31, 9, 0));
        int value = untouched;
        EXPECT_EQ(ERROR_COMPONENT_NOT_SUPPORTED, host.getData(boardID, 30, &value, 0));
        EXPECT_EQ(untouched, value);
    }
    // Checked after the holder's destructor has joined, so the lock is released and nothing
    // arrived late.
    EXPECT_EQ(0, board->motorOn);
    EXPECT_TRUE(drainTypes().empty());

    // Once the lock is free again the same set goes through.
    EXPECT_EQ(ERROR_NO, host.setData(boardID, 31, 9, 0));
    EXPECT_EQ(9, board->motorOn);
}

// The host's own view: liborq.so loaded by path, started on a pseudo-terminal
// where a simulated flight board (5) and ground station (6) answer.
class HostPath : public ::testing::Test {
protected:
    // The library is loaded from the ORQ_SHARED_LIBRARY path. The fixture keeps a reference to it,
    // and each test's TearDown calls deinit on it.
    HostPath() : lib(ORQ::test::HostLibrary::load(ORQ_SHARED_LIBRARY)) {}

    void SetUp() override {
        ASSERT_TRUE(sim.openPty());
        for (const auto& device : {std::make_pair(5, ORQSim::SimDevice::FlightBoard),
                                   std::make_pair(6, ORQSim::SimDevice::GroundStation)}) {
            ASSERT_TRUE(sim.addDevice(static_cast<uint8_t>(device.first), device.second));
        }
        ASSERT_TRUE(sim.start());
    }
    void TearDown() override {
        // deinit runs before the simulator stops, so the library stops the line while the
        // pseudo-terminal still exists.
        lib.deinit();
        sim.stop();
    }

    // init on the line (own ID 1), then waits until both devices are typed.
    void startAndWaitForTypes() {
        // 257 has the low byte 1, which gives the library own ID 1.
        ASSERT_EQ(ERROR_NO, lib.callInit(257, 0, sim.path().c_str()));
        auto typeOf = [this](int id) {
            int type = -1;
            // A failing read gives -1, which matches neither expected type, so the wait continues
            // until data ID 30 reads 1 for the board and 0 for the station.
            return lib.getData(id, 30, &type, 0) == ERROR_NO ? type : -1;
        };
        // Startup is polled for up to 30 seconds until both simulated devices have been typed.
        ASSERT_TRUE(ORQ::test::eventually([&] { return typeOf(5) == 1 && typeOf(6) == 0; }, 30s));
    }

    ORQ::test::HostLibrary& lib;
    ORQSim::Simulator sim;
};

TEST_F(HostPath, DataCallsThroughTheSharedLibraryOnASimulatedLine) {
    int value = untouched;
    // If no start is current yet, the data calls must report no component and write nothing.
    if (!lib.started()) {
        EXPECT_EQ(ERROR_COMPONENT_NOT_SUPPORTED, lib.getData(5, 30, &value, 0));
        EXPECT_EQ(ERROR_COMPONENT_NOT_SUPPORTED, lib.setData(5, 31, 1, 0));
        EXPECT_EQ(untouched, value);
    }
    ASSERT_NO_FATAL_FAILURE(startAndWaitForTypes());

    int ids[] = {1, 2, 30};
    int indexs[] = {0, 0, 0};
    int slots[3] = {untouched, untouched, untouched};
    int size = 2;
    // This is the fixture's short-slot batch again, now through the shared library. The first slot
    // must equal the hardware version the simulator holds for device 5.
    EXPECT_EQ(ERROR_BUFFER_TOO_SMAL, lib.getDataKomplex(5, ids, indexs, 3, slots, &size));
    EXPECT_EQ(2, size);
    EXPECT_EQ(untouched, slots[2]);
    int32_t hwVersion = 0;
    ASSERT_TRUE(sim.currentValue(5, 1, 0, hwVersion));
    EXPECT_EQ(hwVersion, slots[0]);

    EXPECT_EQ(ERROR_NO, lib.setData(5, 31, 1, 0));
    // A successful set returns at once; the simulator sees the value only after it has crossed the
    // line.
    EXPECT_TRUE(sim.waitForValue(5, 31, 0, 1, 10s));
    EXPECT_EQ(ERROR_NO, lib.setData(6, 52, 0x1234, 0));
    EXPECT_TRUE(sim.waitForValue(6, 52, 0, 0x1234, 10s));
    EXPECT_EQ(ERROR_DATATYPE_NOT_SUPPORTED, lib.setData(5, 1, 0, 0));
    EXPECT_EQ(ERROR_INDEX_NOT_SUPPORTED, lib.setData(5, 54, 1, 4));
    EXPECT_EQ(ERROR_COMPONENT_NOT_SUPPORTED, lib.getData(77, 30, &value, 0));

    // The library's own ID names its link: frames have been received by now.
    int received = 0;
    // Data ID 46 on the own ID counts frames received on the link. By now it must be above zero.
    EXPECT_EQ(ERROR_NO, lib.getData(1, 46, &received, 0));
    EXPECT_GT(received, 0);
    EXPECT_EQ(ERROR_DATATYPE_NOT_SUPPORTED, lib.setData(1, 46, 0, 0));

    int fixed = 0;
    EXPECT_EQ(ERROR_NO, lib.waitForData(2, 3, &fixed));
    EXPECT_EQ(24, fixed);
    EXPECT_EQ(ERROR_UNEXPECTED_EXCEPTION, lib.getDataRaw(5, 1, &fixed, &size, 0));

    EXPECT_EQ(ERROR_NO, lib.deinit());
}

// A set that no link will carry. Once deinit has stopped the link, and after
// an init that failed, every set entry point refuses with -62 and writes
// nothing into the model; reads go on giving the last mirrored values. The
// next init that opens a link takes sets again.
TEST_F(HostPath, SetsWhileNoLinkRunsAreRefusedAndChangeNothing) {
    ASSERT_NO_FATAL_FAILURE(startAndWaitForTypes());
    // Value 111 is written into the model while the link runs, so after deinit it can be checked
    // as the last mirrored value.
    ASSERT_EQ(ERROR_NO, lib.setData(5, 23, 111, 0));
    ASSERT_EQ(ERROR_NO, lib.setData(5, 31, 1, 0));
    ASSERT_TRUE(sim.waitForValue(5, 31, 0, 1, 10s));
    ASSERT_EQ(ERROR_NO, lib.deinit());

    // Each a set the running library takes (or, on its own ID, refuses with
    // -63), with values the entries accept; the waypoint fields (23, 24) read
    // back what a set wrote into the model.
    struct SetCall {
        const char* label;
        int componentID;
        std::vector<int> dataIDs;
        std::vector<int> values;
        bool single;  // setData; else one setDataKomplex batch
    };
    const std::vector<SetCall> calls = {
        {"setData on the board", 5, {23}, {123456789}, true},
        {"setDataKomplex of one item on the station", 6, {52}, {0x1234}, false},
        {"setDataKomplex of two items on the board", 5, {23, 24}, {-5, 7}, false},
        {"setData on the library's own ID", 1, {46}, {0}, true},
    };
    // A failing read records the sentinel, so a read that fails both before and after still
    // compares equal.
    auto reads = [this](const SetCall& c) {
        std::vector<int> values;
        for (int id : c.dataIDs) {
            int v = untouched;
            values.push_back(lib.getData(c.componentID, id, &v, 0) == ERROR_NO ? v : untouched);
        }
        return values;
    };
    auto refusedWithoutChange = [&](const char* state) {
        for (const SetCall& c : calls) {
            const std::vector<int> before = reads(c);
            int result;
            if (c.single) {
                result = lib.setData(c.componentID, c.dataIDs[0], c.values[0], 0);
            } else {
                std::vector<int> ids = c.dataIDs;
                std::vector<int> indexs(ids.size(), 0);
                std::vector<int> values = c.values;
                int size = static_cast<int>(values.size());
                // Size starts at the item count. A refused batch must leave it unchanged, as
                // checked below.
                result = lib.setDataKomplex(c.componentID, ids.data(), indexs.data(), static_cast<int>(ids.size()),
                                            values.data(), &size);
                EXPECT_EQ(static_cast<int>(values.size()), size) << state << ": " << c.label;
            }
            // Every entry is refused with the same component error, the own ID included, which a
            // running library would refuse as an unsupported data ID.
            EXPECT_EQ(ERROR_COMPONENT_NOT_SUPPORTED, result) << state << ": " << c.label;
            // The model reads the same after each refused set, so nothing was written.
            EXPECT_EQ(before, reads(c)) << state << ": " << c.label;
        }
    };

    refusedWithoutChange("after deinit");
    int longitude = untouched;
    EXPECT_EQ(ERROR_NO, lib.getData(5, 23, &longitude, 0));
    EXPECT_EQ(111, longitude) << "the last mirrored value stays readable";

    // Init on a path that does not exist fails with ERROR_START_DLL, and sets stay refused
    // afterwards.
    ASSERT_EQ(ERROR_START_DLL, lib.callInit(257, 0, "/nonexistent/orq/ttyUSB0"));
    refusedWithoutChange("after a failed init");

    // A later init that opens the line accepts sets again, and they reach the simulator.
    ASSERT_NO_FATAL_FAILURE(startAndWaitForTypes());
    EXPECT_EQ(ERROR_NO, lib.setData(5, 31, 0, 0));
    EXPECT_TRUE(sim.waitForValue(5, 31, 0, 0, 10s));
}

}  // namespace
