#include "host/LinkTable.h"

#include <cstring>
#include <memory>

#include "host/Library.h"
#include "link/ConnectionString.h"
#include "log/LogLine.h"

namespace {

// 1 to ORQ_NAME_MAX of A-Z a-z 0-9 . _ - : a name that can stand in a log
// line, a file name or a path segment as it is.
bool validName(const char* name) {
    const std::size_t n = std::strlen(name);
    if (n == 0 || n > ORQ_NAME_MAX) return false;
    for (const char* p = name; *p != '\0'; ++p) {
        const char c = *p;
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

LinkTable& LinkTable::process() {
    static LinkTable table;
    return table;
}

bool LinkTable::nameTaken(const char* name) const {
    if (*name == '\0') return false;
    for (const Entry& e : entries) {
        if (e.state != State::free && std::strcmp(e.name, name) == 0) return true;
    }
    return false;
}

LinkTable::Entry* LinkTable::entryOf(orq_link handle) {
    if (handle <= 0) return nullptr;
    const int32_t index = (handle - 1) % entryStride;
    return index < ORQ_LINKS_MAX ? &entries[index] : nullptr;
}

void LinkTable::release(Entry& entry) {
    std::lock_guard<std::mutex> lock(mutex);
    entry.state = State::free;
    entry.name[0] = '\0';
}

int LinkTable::open(const char* connectionText, int ownId, const char* name, orq_link* handle) {
    if (name == nullptr) name = "";
    if (connectionText == nullptr || handle == nullptr || ownId < 1 || ownId > 255) return ERROR_INVALID_VALUE;
    if (*name != '\0' && !validName(name)) return ERROR_INVALID_VALUE;
    const ORQ::LogScope scope(name);
    const ORQ::ConnectionString connection = ORQ::ConnectionString::parse(connectionText);
    if (!Library::accepted(connection)) return ERROR_START_DLL;

    Entry* entry = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (nameTaken(name)) return ERROR_INVALID_VALUE;
        for (Entry& e : entries) {
            if (e.state == State::free) {
                entry = &e;
                break;
            }
        }
        if (entry == nullptr) {
            ORQ::logLine("[DLL] open: ", ORQ_LINKS_MAX, " links are open already");
            return ERROR_START_DLL;
        }
        entry->state = State::opening;
        std::strcpy(entry->name, name);
    }
    // This thread owns the entry's slot until the entry is open or free again.
    int result = ERROR_START_DLL;
    try {
        std::unique_ptr<LibraryInstance> instance(new LibraryInstance(ownId, connection, name));
        result = Library::start(*instance, connection);
        if (result == ERROR_NO) entry->slot.replace(std::move(instance));
    } catch (...) {
        result = ERROR_START_DLL;
    }
    if (result != ERROR_NO) {
        release(*entry);
        return result;
    }
    std::lock_guard<std::mutex> lock(mutex);
    entry->generation = (entry->generation + 1) % (0x7FFFFFFF / entryStride);
    const orq_link h = static_cast<orq_link>(entry->generation) * entryStride + static_cast<orq_link>(entry - entries) + 1;
    entry->handle.store(h);
    entry->state = State::open;
    *handle = h;
    return ERROR_NO;
}

int LinkTable::close(orq_link handle) {
    Entry* entry = entryOf(handle);
    if (entry == nullptr) return ORQ_ERROR_NO_LINK;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (entry->state != State::open || entry->handle.load() != handle) return ORQ_ERROR_NO_LINK;
        entry->state = State::closing;
        // From here on new calls with the handle get ORQ_ERROR_NO_LINK.
        entry->handle.store(0);
    }
    // This thread owns the entry's slot until the entry is free again. The
    // stop ends every wait on the link, so the calls still using it end
    // promptly and the replacement below does not wait long for them.
    try {
        entry->slot.owned()->stop();
    } catch (...) {
    }
    entry->slot.replace(nullptr);
    release(*entry);
    return ERROR_NO;
}
