#include "host/InstanceSlot.h"

#include <chrono>
#include <thread>

#include "host/LibraryInstance.h"

InstanceSlot::~InstanceSlot() {
    replace(nullptr);
}

void InstanceSlot::replace(std::unique_ptr<LibraryInstance> next) {
    std::unique_ptr<LibraryInstance> previous(current.exchange(next.release()));
    if (!previous) return;
    const unsigned left = generation.load(std::memory_order_relaxed);  // only the owner writes it
    generation.store(left ^ 1u);
    // Calls are short, and a stopped instance ends its waits within a few
    // milliseconds; a replacement is rare, so polling costs nothing a call
    // would notice, where a signal would cost every call.
    while (inFlight[left].load() != 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}
