/*
 * Loads the library once per process and keeps one object for it, behind a mutex-guarded static.
 * The constructor opens the file, then resolves every exported function by name into the member
 * pointer of matching type, so a missing export fails at load time rather than at the first call.
 * callInit wraps init so that started() can tell whether the library has been initialised in this
 * process.
 */
#include "HostLibrary.h"

#include <dlfcn.h>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace ORQ {
namespace test {

namespace {

// Casts the looked-up address to the pointer type of `target`; a missing name throws with that
// name in the message.
template <typename F>
void resolve(void* handle, const char* name, F& target) {
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr) {
        throw std::runtime_error(std::string("liborq.so does not export ") + name);
    }
    target = reinterpret_cast<F>(symbol);
}

}  // namespace

// Only the first call's path is used; later calls return the same object whatever path they pass.
// If the constructor throws, `library` stays empty and the next call tries again.
HostLibrary& HostLibrary::load(const std::string& path) {
    static std::unique_ptr<HostLibrary> library;
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    if (!library) {
        library.reset(new HostLibrary(path));
    }
    return *library;
}

// RTLD_NOW makes the library's own unresolved symbols fail here rather than on first use.
HostLibrary::HostLibrary(const std::string& path) : initCalled(false) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = dlerror();
        throw std::runtime_error(std::string("cannot load ") + path + ": " + (error ? error : "?"));
    }
    resolve(handle, "init", init);
    resolve(handle, "deinit", deinit);
    resolve(handle, "getThreadID", getThreadID);
    resolve(handle, "readBegin", readBegin);
    resolve(handle, "readEnd", readEnd);
    resolve(handle, "getData", getData);
    resolve(handle, "setData", setData);
    resolve(handle, "getDataKomplex", getDataKomplex);
    resolve(handle, "setDataKomplex", setDataKomplex);
    resolve(handle, "getDataRaw", getDataRaw);
    resolve(handle, "waitForData", waitForData);
    resolve(handle, "waitForDataValue", waitForDataValue);
    resolve(handle, "getComponents", getComponents);
    resolve(handle, "waitForComponent", waitForComponent);
    resolve(handle, "startCapture", startCapture);
    resolve(handle, "stopCapture", stopCapture);
    resolve(handle, "orq_open", openLink);
    resolve(handle, "orq_close", closeLink);
    resolve(handle, "orq_get", get);
    resolve(handle, "orq_set", set);
    resolve(handle, "orq_nodes", nodes);
    resolve(handle, "orq_wait_node", waitNode);
    resolve(handle, "orq_link_stats", linkStats);
    resolve(handle, "orq_next_event", nextEvent);
}

bool HostLibrary::started() const {
    return initCalled;
}

// The flag is set before init runs, so started() is true even when init fails.
int HostLibrary::callInit(int tabletID, uint32_t handle, const char* dev) {
    initCalled = true;
    return init(tabletID, handle, dev);
}

}  // namespace test
}  // namespace ORQ
