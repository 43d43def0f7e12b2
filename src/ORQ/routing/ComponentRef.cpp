/*
 * Out-of-line parts of the component use: moves that hand over use and lock, and the slower lock
 * paths.
 */
#include "routing/ComponentRef.h"

#include "routing/MessageManager.h"

namespace ORQ {

ComponentRef::ComponentRef(ComponentRef&& other) noexcept : c(other.c), data(std::move(other.data)) {
    // Emptied so the moved-from ref's destructor gives back no use.
    other.c = nullptr;
}

ComponentRef& ComponentRef::operator=(ComponentRef&& other) noexcept {
    if (this != &other) {
        reset();
        c = other.c;
        data = std::move(other.data);
        other.c = nullptr;
    }
    return *this;
}

void ComponentRef::wakeForRetired(MessageManager* manager) { manager->wakeMainLoop(); }

bool ComponentRef::tryLock() {
    if (c == nullptr) return false;
    // A failed try leaves data empty, so a later call tries again.
    if (!data.owns_lock()) data = std::unique_lock<DataLock>(c->mutexData, std::try_to_lock);
    return data.owns_lock();
}

bool ComponentRef::lockWaiting() {
    data = c->lockData();
    return data.owns_lock();
}

}  // namespace ORQ
