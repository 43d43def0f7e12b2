/*
 * Builds a constant table of device kinds, each row binding a type code to a factory for its model
 * class and to its data map's get and set batches, adapted to take a plain Component. A
 * compile-time check keeps each code to one row. Lookups scan the rows in order, and listedCode
 * adds the class check to the lookup.
 */
#include "datamaps/DeviceKind.h"

#include "DataTypes.h"
#include "datamaps/ComponentQRNInterface.h"
#include "datamaps/ComponentVKRInterface.h"
#include "models/ComponentQRNClient.h"
#include "models/ComponentVKRClient.h"

namespace {

template <class Model>
ORQ::Component* make(uint8_t id) {
    return new Model(id);
}

// A map's batch on a component the kind models, so of the map's class.
template <class Model, int (*batch)(Model*, const int*, const int*, int, int*, int*)>
int onModel(ORQ::Component& c, const int* dataIDs, const int* indexs, int komplexSize, int* value, int* size) {
    // The static_cast holds only when c really is a Model, so callers check models(c) first.
    return batch(static_cast<Model*>(&c), dataIDs, indexs, komplexSize, value, size);
}

template <class Model, class Map>
constexpr DeviceKind kind(uint8_t code) {
    return {code, make<Model>, onModel<Model, Map::getDataKomplex>, onModel<Model, Map::setDataKomplex>};
}

constexpr DeviceKind kinds[] = {
    kind<ORQ::ComponentQRNClient, ComponentQRNInterface>(ORQ::DeviceCode::groundStation),
    kind<ORQ::ComponentVKRClient, ComponentVKRInterface>(ORQ::DeviceCode::flightBoard),
};

constexpr bool oneRowPerCode() {
    for (const DeviceKind& a : kinds) {
        int rows = 0;
        // Counts the rows that carry a's code; two rows with the same code give 2 and fail the
        // static_assert.
        for (const DeviceKind& b : kinds) rows += b.code == a.code;
        if (rows != 1) return false;
    }
    return true;
}
static_assert(oneRowPerCode(), "one row per type code");

}  // namespace

const DeviceKind* DeviceKind::of(uint8_t code) {
    for (const DeviceKind& k : kinds) {
        if (k.code == code) return &k;
    }
    return nullptr;
}

int DeviceKind::listedCode(const ORQ::Component& c) {
    const DeviceKind* k = of(c.type);
    // Gives -1 both for a code no row has and for a component whose class does not answer its
    // code.
    return k != nullptr && k->models(c) ? k->code : -1;
}

bool DeviceKind::models(const ORQ::Component& c) const { return c.deviceCode() == code; }
