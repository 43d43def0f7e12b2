/*
 * Maps ground-station data IDs onto fields of a ComponentQRNClient. The map's own rows and the
 * shared rows are indexed once, at compile time. Each exported part looks up its row and hands it
 * to DataMapPart::read or set, which check the slot, the entry and the index in that order. The
 * batch calls wrap a part in a lambda so that DataMapPart::items can run it for each item.
 */
#include "datamaps/ComponentQRNInterface.h"

#include <cstdint>

#include "models/ComponentQRNClient.h"
#include "datamaps/DataMapPart.h"
#include "datamaps/SharedDataRows.h"

namespace {

using Q = ORQ::ComponentQRNClient;
using namespace DataIds;
using Row = DataMapPart::Row<Q, GROUND_STATION>;
using DataMapPart::inUse;

// The ground station's own rows (the shared ones are in SharedDataRows.h):
// ID, bound, read, what a set accepts, what a set does.
template <class Name>
constexpr Id<GROUND_STATION> id = DataIds::id<GROUND_STATION, Name>;

// RC_RECEIVER can only be read and RC_SENDER can only be set, so the other direction of each gives
// -63. Each bound is the client's size byte capped at its array's length, so an index past either
// gives -65 before any field is touched.
constexpr Row rows[] = {
    {id<RC_RECEIVER>, [](const Q& q) { return inUse(q.rcReceiver, q.rcReceiverSize); },
     [](Q& q, int i, int) -> int { return q.rcReceiver[i]; }, nullptr, nullptr},
    {id<RC_SENDER>, [](const Q& q) { return inUse(q.rcSender, q.rcSenderSize); }, nullptr, nullptr,
     [](Q& q, uint8_t i, int v) {
         // There is no accepts check, so the value is simply narrowed: a set of 300 stores 44. If
         // send(i) refuses the message, writeAndSend puts the old byte back and the set returns
         // -66.
         return DataMapPart::writeAndSend(q.rcSender[i], [&] { q.rcSender[i] = static_cast<unsigned char>(v); },
                                          [&] { return q.rcSenderClient->send(i); });
     }},
};
constexpr const auto& sharedRows = DataMapPart::sharedRows<Q, GROUND_STATION>;
static_assert(DataMapPart::distinctIds(rows, sharedRows), "one row per data ID");
// Built while compiling, so rowOf is one range check and one table load instead of a walk through
// both tables.
constexpr auto index = DataMapPart::indexRows(rows, sharedRows);
static_assert(index.holdsAll(), "every row is found by its ID");

const Row* rowOf(int dataID) { return index.find(dataID); }

}  // namespace

// An ID without a row makes rowOf return null. DataMapPart::read still checks the slot first, so
// that ID gives -66 when no slot is left and -63 otherwise.
int ComponentQRNInterface::getDataKomplexPart(Q* q, int dataID, int index, int** value, int* size) {
    return DataMapPart::read(rowOf(dataID), *q, index, value, size);
}

int ComponentQRNInterface::setDataKomplexPart(Q* q, int dataID, int index, int** value, int* size) {
    return DataMapPart::set(rowOf(dataID), *q, index, value, size);
}

int ComponentQRNInterface::getDataKomplex(Q* q, const int* dataIDs, const int* indexs, int komplexSize,
                                         int* value, int* size) {
    const auto part = [q](int dataID, int index, int** slot, int* left) {
        return getDataKomplexPart(q, dataID, index, slot, left);
    };
    return DataMapPart::items(part, dataIDs, indexs, komplexSize, value, size);
}

int ComponentQRNInterface::setDataKomplex(Q* q, const int* dataIDs, const int* indexs, int komplexSize,
                                         int* value, int* size) {
    const auto part = [q](int dataID, int index, int** slot, int* left) {
        return setDataKomplexPart(q, dataID, index, slot, left);
    };
    return DataMapPart::items(part, dataIDs, indexs, komplexSize, value, size);
}
