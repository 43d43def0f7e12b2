/*
 * Maps flight-board data IDs onto fields of a ComponentVKRClient. The map's own rows and the
 * shared rows are indexed at compile time. Each exported part looks up its row and passes it to
 * DataMapPart::read or set. Every set goes through writeAndSend, so the field it touched (a value,
 * a whole waypoint point or the whole command word) gets its old content back when the client
 * refuses the message. The batch calls run the parts one by one through DataMapPart::items and
 * stop at the first failure.
 */
#include "datamaps/ComponentVKRInterface.h"

#include <cstdint>

#include "models/ComponentVKRClient.h"
#include "datamaps/DataMapPart.h"
#include "datamaps/SharedDataRows.h"

namespace {

using K = ORQ::ComponentVKRClient;
using namespace DataIds;
using Row = DataMapPart::Row<K, FLIGHT_BOARD>;
using DataMapPart::inUse;
using DataMapPart::setDebugElement;
using DataMapPart::single;
using DataMapPart::writeAndSend;

// Every position field uses the position array's bound and every waypoint field uses the waypoint
// array's bound. An index that is valid for one field of a record is therefore valid for all
// fields of it.
int positionIndexes(const K& k) { return inUse(k.currentPosition, k.currentPositionSize); }
int waypointIndexes(const K& k) { return inUse(k.waypoint, k.waypointSize); }

// State bits for the host: motor, calibratedGyro, calibratedAccel,
// rotationFree and autoRotate as bits 0 to 4 (unknown and safeMode left out).
int stateBits(const K& k) {
    // For example, with motor and autoRotate set and the other three clear, the result is 1 | 1 <<
    // 4 = 17.
    return static_cast<int>(k.hwState.motor) | static_cast<int>(k.hwState.calibratedGyro) << 1 |
           static_cast<int>(k.hwState.calibratedAccel) << 2 | static_cast<int>(k.hwState.rotationFree) << 3 |
           static_cast<int>(k.hwState.autoRotate) << 4;
}

// A waypoint field's set: the whole record is sent to the board.
template <class Write>
bool setWaypoint(K& k, uint8_t index, Write write) {
    // The reference is to the whole point, so writeAndSend saves and restores the entire record,
    // not just the one field written. set(index) then sends that record.
    ORQ::Container::GPSWaypoint::GPSPoint_t& wp = k.waypoint[index].point;
    return writeAndSend(wp, [&] { write(wp); }, [&] { return k.waypointClient->set(index); });
}

// A command flag's set: the whole command word is sent to the board.
template <class Write>
bool setCmd(K& k, Write write) {
    // The object saved is the whole cmd word, so a refused send also undoes the flag just written.
    // Flags already in the word stay as they were.
    return writeAndSend(k.cmd, write, [&] { return k.cmdClient->send(0); });
}

// The flight board's own rows (the shared ones are in SharedDataRows.h):
// ID, bound, read, what a set accepts, what a set does.
template <class Name>
constexpr Id<FLIGHT_BOARD> id = DataIds::id<FLIGHT_BOARD, Name>;

// A null read makes reads of that ID -63, and a null apply does the same for sets. So DISTANCE and
// the position fields are read-only, and MOTOR_ON, ACT_GAS and PWM_OUTPUT are set-only. The debug
// rows give setDebugElement their field's position in debugData, taken as a pointer difference.
constexpr Row rows[] = {
    {id<DISTANCE>, [](const K& k) { return inUse(k.dist, k.distSize); }, [](K& k, int i, int) -> int { return k.dist[i]; },
     nullptr, nullptr},
    {id<LONGITUDE>, positionIndexes, [](K& k, int i, int) -> int { return k.currentPosition[i].longitude; }, nullptr, nullptr},
    {id<LATITUDE>, positionIndexes, [](K& k, int i, int) -> int { return k.currentPosition[i].latitude; }, nullptr, nullptr},
    {id<ALTITUDE>, positionIndexes, [](K& k, int i, int) -> int { return k.currentPosition[i].altitude; }, nullptr, nullptr},
    {id<GPS_STATUS>, positionIndexes, [](K& k, int i, int) -> int { return k.currentPosition[i].status; }, nullptr, nullptr},
    {id<WAYPOINT_LONGITUDE>, waypointIndexes, [](K& k, int i, int) -> int { return k.waypoint[i].point.Position.longitude; }, nullptr,
     [](K& k, uint8_t i, int v) { return setWaypoint(k, i, [&](auto& wp) { wp.Position.longitude = v; }); }},
    {id<WAYPOINT_LATITUDE>, waypointIndexes, [](K& k, int i, int) -> int { return k.waypoint[i].point.Position.latitude; }, nullptr,
     [](K& k, uint8_t i, int v) { return setWaypoint(k, i, [&](auto& wp) { wp.Position.latitude = v; }); }},
    {id<WAYPOINT_ALTITUDE>, waypointIndexes, [](K& k, int i, int) -> int { return k.waypoint[i].point.Position.altitude; }, nullptr,
     [](K& k, uint8_t i, int v) { return setWaypoint(k, i, [&](auto& wp) { wp.Position.altitude = v; }); }},
    {id<WAYPOINT_TOLERANCE_RADIUS>, waypointIndexes, [](K& k, int i, int) -> int { return k.waypoint[i].point.ToleranceRadius; }, nullptr,
     [](K& k, uint8_t i, int v) {
         // ToleranceRadius and HoldTime have no accepts check, so a value is just narrowed to
         // uint8_t: a set of 260 stores 4.
         return setWaypoint(k, i, [&](auto& wp) { wp.ToleranceRadius = static_cast<uint8_t>(v); });
     }},
    {id<WAYPOINT_HOLD_TIME>, waypointIndexes, [](K& k, int i, int) -> int { return k.waypoint[i].point.HoldTime; }, nullptr,
     [](K& k, uint8_t i, int v) { return setWaypoint(k, i, [&](auto& wp) { wp.HoldTime = static_cast<uint8_t>(v); }); }},
    {id<MOTOR_ON>, single<K>, nullptr, nullptr,
     [](K& k, uint8_t, int v) {
         // Only set: a read of MOTOR_ON has no entry and gives -63. A refused send restores the
         // previous motorOn byte.
         return writeAndSend(k.motorOn, [&] { k.motorOn = static_cast<uint8_t>(v); },
                             [&] { return k.motorOnClient->send(0); });
     }},
    // The board may report any byte; only the four modes the host knows are
    // handed over, anything else leaves the slot as it was. GPSModeUnknown
    // cannot be commanded.
    {id<GPS_MODE>, single<K>,
     [](K& k, int, int slot) {
         // Widened to uint32_t before the comparison, whatever type the board's report holds.
         const uint32_t mode = k.gpsModeIs;
         // Handing back the incoming slot means an unknown mode leaves the host's value as it
         // passed it. The read still counts as a success and moves on to the next slot.
         return mode <= ORQ::ComponentVKR::GPSModeUnknown ? static_cast<int>(mode) : slot;
     },
     [](int v) { return v >= 0 && v <= 2; },
     [](K& k, uint8_t, int v) {
         // Reached only for v from 0 to 2, because DataMapPart::set runs accepts first and returns
         // -67 for any other value without touching the model.
         return writeAndSend(k.gpsMode, [&] { k.gpsMode = static_cast<decltype(k.gpsMode)>(v); },
                             [&] { return k.gpsModeClient->send(0); });
     }},
    // 33 and 34 only ever raise their flag.
    {id<CALIBRATE_GYRO>, single<K>, nullptr, [](int v) { return v == 1; },
     [](K& k, uint8_t, int) { return setCmd(k, [&] { k.cmd.gyro = 1; }); }},
    {id<CALIBRATE_ACCEL>, single<K>, nullptr, [](int v) { return v == 1; },
     [](K& k, uint8_t, int) { return setCmd(k, [&] { k.cmd.accel = 1; }); }},
    {id<STATE>, single<K>, [](K& k, int, int) { return stateBits(k); }, nullptr, nullptr},
    {id<ROTATION_FREE>, single<K>, nullptr, nullptr, [](K& k, uint8_t, int v) { return setCmd(k, [&] { k.cmd.rotationFree = v != 0; }); }},
    {id<AUTO_ROTATE>, single<K>, nullptr, nullptr, [](K& k, uint8_t, int v) { return setCmd(k, [&] { k.cmd.autoRotate = v != 0; }); }},
    {id<SIMULATE_RC_LOSS>, single<K>, [](K& k, int, int) -> int { return *k.simulateRCLoss; }, nullptr,
     [](K& k, uint8_t, int v) { return setDebugElement(k, k.simulateRCLoss - k.debugData, v); }},
    // A read gives the safe-mode flag, a set commands the accelerometer flag.
    {id<SAFE_MODE>, single<K>, [](K& k, int, int) -> int { return k.cmd.safeMode; }, nullptr,
     [](K& k, uint8_t, int v) { return setCmd(k, [&] { k.cmd.accel = v != 0; }); }},
    {id<ACT_GAS>, single<K>, nullptr, nullptr, [](K& k, uint8_t, int v) { return setDebugElement(k, k.actGas - k.debugData, v); }},
    {id<UPTIME>, single<K>, [](K& k, int, int) -> int { return *k.uptime; }, nullptr, nullptr},
    {id<RECEIVED_MESSAGES>, single<K>, [](K& k, int, int) -> int { return k.recvMessageCounter; }, nullptr, nullptr},
    {id<PWM_OUTPUT>, [](const K& k) { return inUse(k.pwmOutput, k.pwmOutputSize); }, nullptr, nullptr,
     [](K& k, uint8_t i, int v) {
         // The index picks the array element and is also passed to send. A refused send restores
         // only pwmOutput[i]. The value is narrowed to uint16_t: a set of 70000 stores 4464.
         return writeAndSend(k.pwmOutput[i], [&] { k.pwmOutput[i] = static_cast<uint16_t>(v); },
                             [&] { return k.pwmOutputClient->send(0, i); });
     }},
};
constexpr const auto& sharedRows = DataMapPart::sharedRows<K, FLIGHT_BOARD>;
// A second row for an ID fails the build here. Without this check, RowIndex would keep only the
// later row and the earlier one would silently never be found.
static_assert(DataMapPart::distinctIds(rows, sharedRows), "one row per data ID");
constexpr auto index = DataMapPart::indexRows(rows, sharedRows);
// Also fails for a row whose ID falls outside 0 to 255, because such an ID would never be entered
// into the index.
static_assert(index.holdsAll(), "every row is found by its ID");

const Row* rowOf(int dataID) { return index.find(dataID); }

}  // namespace

// An ID with no row gives null, which read turns into -63, but only after the slot check, so -66
// comes first when no slot is left.
int ComponentVKRInterface::getDataKomplexPart(K* k, int dataID, int index, int** value, int* size) {
    return DataMapPart::read(rowOf(dataID), *k, index, value, size);
}

int ComponentVKRInterface::setDataKomplexPart(K* k, int dataID, int index, int** value, int* size) {
    return DataMapPart::set(rowOf(dataID), *k, index, value, size);
}

// k is a pointer captured by value, so the lambda stays cheap to copy into items. A failing item
// returns its own code, and *size is left as the host passed it.
int ComponentVKRInterface::getDataKomplex(K* k, const int* dataIDs, const int* indexs, int komplexSize,
                                         int* value, int* size) {
    const auto part = [k](int dataID, int index, int** slot, int* left) {
        return getDataKomplexPart(k, dataID, index, slot, left);
    };
    return DataMapPart::items(part, dataIDs, indexs, komplexSize, value, size);
}

// Items before a failing one stay applied and their messages stay queued. Only *size is left
// unchanged, so the host cannot tell from it how many of the sets took effect.
int ComponentVKRInterface::setDataKomplex(K* k, const int* dataIDs, const int* indexs, int komplexSize,
                                         int* value, int* size) {
    const auto part = [k](int dataID, int index, int** slot, int* left) {
        return setDataKomplexPart(k, dataID, index, slot, left);
    };
    return DataMapPart::items(part, dataIDs, indexs, komplexSize, value, size);
}
