// The handle API of Links.h: each call finds its link in the process's
// LinkTable and does the work of the seed's call of the same meaning on that
// link's instance (Library.h), so both kinds of link answer alike.
//
// Any host thread at any time; no exception leaves a call.
#include "host/Links.h"

#include <cstdio>
#include <cstring>

#include "capture/CaptureControl.h"
#include "host/Library.h"
#include "host/LinkEvents.h"
#include "host/LinkTable.h"
#include "wire/MessageQueue.h"
#include "wire/MessageSystem.h"

namespace {

// call(instance) on the link, any exception reported as a code.
template <class Call>
int onLink(orq_link link, Call call) {
    // Any exception from the table lookup or from the call itself ends here and becomes
    // ERROR_UNEXPECTED_EXCEPTION, so it never crosses the C interface.
    try {
        // The table finds the link the handle names and runs the lambda on that link's instance;
        // the code this returns is the code the exported function gives.
        return LinkTable::process().on(link, call);
    } catch (...) {
        return ERROR_UNEXPECTED_EXCEPTION;
    }
}

}  // namespace

extern "C" {

// An open that is cut short by an exception is reported as ERROR_START_DLL (-68), the code for a
// link that could not start, rather than as ERROR_UNEXPECTED_EXCEPTION.
int orq_open(const char* connection, int ownId, const char* name, orq_link* link) {
    try {
        return LinkTable::process().open(connection, ownId, name, link);
    } catch (...) {
        return ERROR_START_DLL;
    }
}

int orq_close(orq_link link) {
    try {
        return LinkTable::process().close(link);
    } catch (...) {
        return ERROR_UNEXPECTED_EXCEPTION;
    }
}

int orq_link_name(orq_link link, char* name, int size) {
    return onLink(link, [&](LibraryInstance& instance) -> int {
        const std::size_t n = std::strlen(instance.name());
        // The buffer needs room for the terminating NUL as well: a name "ab" has n = 2, so size 2
        // is refused and size 3 is accepted. A null buffer or a size of zero or less is also
        // refused, and then nothing is written.
        if (name == nullptr || size <= 0 || n >= static_cast<std::size_t>(size)) return ERROR_BUFFER_TOO_SMAL;
        // Copies n + 1 bytes, so the terminating NUL goes with the name.
        std::memcpy(name, instance.name(), n + 1);
        return ERROR_NO;
    });
}

int orq_get(orq_link link, int node, int dataId, int index, int* value) {
    // Library::getData takes the value pointer before the index, the reverse of the order orq_get
    // uses.
    return onLink(link, [&](LibraryInstance& instance) -> int { return Library::getData(instance, node, dataId, value, index); });
}

int orq_set(orq_link link, int node, int dataId, int index, int value) {
    return onLink(link, [&](LibraryInstance& instance) -> int { return Library::setData(instance, node, dataId, value, index); });
}

// The batches read the IDs and indexes only; the seed's entries take them
// without const for the host interface's sake.
int orq_get_many(orq_link link, int node, const int* dataIds, const int* indexes, int count, int* values, int* size) {
    return onLink(link, [&](LibraryInstance& instance) -> int {
        return Library::getDataKomplex(instance, node, const_cast<int*>(dataIds), const_cast<int*>(indexes), count,
                                       values, size);
    });
}

int orq_set_many(orq_link link, int node, const int* dataIds, const int* indexes, int count, int* values, int* size) {
    return onLink(link, [&](LibraryInstance& instance) -> int {
        return Library::setDataKomplex(instance, node, const_cast<int*>(dataIds), const_cast<int*>(indexes), count,
                                       values, size);
    });
}

int orq_nodes(orq_link link, int* ids, int* types, int* size) {
    return onLink(link, [&](LibraryInstance& instance) -> int { return Library::getComponents(instance, ids, types, size); });
}

int orq_wait_node(orq_link link, int node, int timeoutMs) {
    return onLink(link, [&](LibraryInstance& instance) -> int {
        // A link of the table stops only when it is closed.
        const int result = Library::waitForComponent(instance, node, timeoutMs);
        // For example, a link closed during the wait gives -69 here instead of -68, while every
        // other code is passed on unchanged.
        return result == ERROR_START_DLL ? ORQ_ERROR_NO_LINK : result;
    });
}

int orq_capture_start(orq_link link, const char* path) {
    return onLink(link, [&](LibraryInstance& instance) -> int {
        // A start that is refused gives only a bool, which is mapped to ERROR_START_DLL (-68).
        return instance.captureControl().start(path) ? ERROR_NO : ERROR_START_DLL;
    });
}

int orq_capture_stop(orq_link link) {
    return onLink(link, [&](LibraryInstance& instance) -> int {
        // Stopping reports no failure, so this call gives ERROR_NO whenever the link exists.
        instance.captureControl().stop();
        return ERROR_NO;
    });
}

int orq_link_stats(orq_link link, orq_stats* stats) {
    return onLink(link, [&](LibraryInstance& instance) -> int {
        // This check runs inside the lookup, so an unknown handle gets ORQ_ERROR_NO_LINK even when
        // stats is null.
        if (stats == nullptr) return ERROR_INVALID_VALUE;
        ORQ::MessageSystem* ms = instance.messageSystem();
        // The counters are copied once, but the queue's refused and waiting counts are read after
        // them, so these two belong to a slightly later moment.
        const ORQ::MessageSystem::Statistics s = ms->statistics();
        ORQ::MessageQueue* queue = ms->getMessageQueue();
        *stats = orq_stats{s.sendBytes,
                           s.receivedBytes,
                           s.sendMessages,
                           s.receivedMessages,
                           s.sendError,
                           s.receiveError,
                           s.staleDropped,
                           static_cast<uint32_t>(queue->getRefusedCount()),
                           static_cast<uint32_t>(queue->getElementCount()),
                           instance.linkUp() ? 1 : 0,
                           s.linkEnded};
        return ERROR_NO;
    });
}

int orq_next_event(orq_link link, orq_event* event, int timeoutMs) {
    return onLink(link, [&](LibraryInstance& instance) -> int {
        // A timeout of 0 is allowed and only looks for an event; a negative timeout is refused
        // before any wait starts.
        if (event == nullptr || timeoutMs < 0) return ERROR_INVALID_VALUE;
        return instance.events()->next(*event, timeoutMs);
    });
}

int orq_watch(orq_link link, int node, int dataId, int index) {
    return onLink(link, [&](LibraryInstance& instance) -> int {
        // Only the own-ID check is made at this point, before the item is passed to the link's
        // events.
        if (node == instance.manager()->getMyID()) return ERROR_INVALID_VALUE;
        return instance.events()->watch(node, dataId, index);
    });
}

int orq_unwatch(orq_link link, int node, int dataId, int index) {
    // The item goes straight to the link's events, with no own-ID check here.
    return onLink(link, [&](LibraryInstance& instance) -> int { return instance.events()->unwatch(node, dataId, index); });
}

}  // extern "C"
