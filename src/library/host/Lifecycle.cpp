// Start and stop of the whole library and the one place where the exported
// functions find the current start (Library::current).
//
// init and deinit may be called from any thread at any time, also while other
// threads make data calls: they are serialized by lifecycleMutex, which makes
// the thread holding it the owner of the slot of the current instance; a data
// call uses either the old instance (destroyed once no call uses it) or the
// new one.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "link/ConnectionString.h"
#include "host/Dll.h"
#include "host/InstanceSlot.h"
#include "host/Library.h"
#include "host/LibraryInstance.h"
#include "log/LogLine.h"

namespace {

// Serializes init and deinit; never taken by the data calls.
std::mutex lifecycleMutex;
// Replaced under lifecycleMutex only.
InstanceSlot slot;

// lifecycleMutex held.
void stopCurrent() {
    ORQ::logLine("[DLL] deinit()");
    if (LibraryInstance* running = slot.owned()) {
        running->stop();
    }
    ORQ::logLine("[DLL] deinit() OK");
}

int startLibrary(int tabletID, const char* dev) {
    // A connection string that names no link starts (and stops) nothing.
    const ORQ::ConnectionString connection = ORQ::ConnectionString::parse(dev);
    if (!Library::accepted(connection)) return ERROR_START_DLL;

    std::lock_guard<std::mutex> lock(lifecycleMutex);
    // A start while running first stops the running instance, so there is
    // never a second main loop or a second driver on the device.
    if (LibraryInstance* previous = slot.owned()) {
        if (previous->workerThreadHandle() != nullptr) {
            stopCurrent();
        }
    }
    // The old instance goes before the new one opens the device, once the
    // data calls still using it have finished on it; stopped, it ends every
    // wait at once.
    slot.replace(nullptr);
    std::unique_ptr<LibraryInstance> next(new LibraryInstance(tabletID, connection));
    const int result = Library::start(*next, connection);
    // Even a failed start becomes current: the data calls then find its
    // (empty) world model, as after any other init.
    slot.replace(std::move(next));
    return result;
}

}  // namespace

namespace Library {

InstanceSlot::Use current() {
    return slot.use();
}

namespace {

// After a failed start: the text meant, when the connection was written in
// another tool's way.
void suggestInstead(const ORQ::ConnectionString& connection) {
    const std::vector<char> meant = connection.suggestion();
    if (!meant.empty()) {
        ORQ::logLine("[DLL] did you mean `", meant.data(), "`?");
    }
}

}  // namespace

bool accepted(const ORQ::ConnectionString& connection) {
    if (connection.kind() != ORQ::ConnectionString::Invalid) return true;
    ORQ::logLine("[UartSerial] bad connection string \"", connection.text(), "\": ", connection.error());
    suggestInstead(connection);
    return false;
}

int start(LibraryInstance& instance, const ORQ::ConnectionString& connection) {
    const int result = instance.start();
    if (result != ERROR_NO) suggestInstead(connection);
    return result;
}

}  // namespace Library

extern "C" {

int init(int tabletID, DWORD handle, const char* dev) {
    (void)handle;  // accepted for the host's sake, not used
    try {
        return startLibrary(tabletID, dev);
    } catch (...) {
        return ERROR_START_DLL;
    }
}

int deinit(void) {
    try {
        std::lock_guard<std::mutex> lock(lifecycleMutex);
        stopCurrent();
    } catch (...) {
    }
    return ERROR_NO;
}

int getThreadID(void** workerThreadHandle, void** uartThreadHandle) {
    const InstanceSlot::Use current = Library::current();
    if (workerThreadHandle != nullptr) {
        *workerThreadHandle = current ? current->workerThreadHandle() : nullptr;
    }
    if (uartThreadHandle != nullptr) {
        *uartThreadHandle = current ? current->uartThreadHandle() : nullptr;
    }
    return ERROR_NO;
}

int readBegin(void) {
    return ERROR_NO;
}

int readEnd(void) {
    return ERROR_NO;
}

}  // extern "C"
