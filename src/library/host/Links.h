#pragma once
/* Several links in one process, each reached through a handle, and the
 * events of each link, which the host drains instead of polling.
 *
 * Beside the functions of Dll.h, which act on one default link (init opens
 * it, deinit closes it) and stay exactly as they are: the links opened here
 * never change what the default link's host sees, and the default link is
 * none of them.
 *
 * Each link is isolated: its own world model, send queue, I/O thread and
 * main-loop thread, hold and drop counts, capture and statistics. A link that
 * fails, reconnects or is closed does not disturb the others.
 *
 * Codes: every function returns 0 (ERROR_NO) or a negative code of Dll.h, or
 * ORQ_ERROR_NO_LINK below. No exception crosses this interface.
 *
 * Handles: orq_open gives a handle (> 0). It stays valid until orq_close on
 * it returns; from then on every call with it gets ORQ_ERROR_NO_LINK, never a
 * crash, and the handle is never given to another link (a handle that names
 * no open link, 0 and negative numbers included, is answered the same way).
 *
 * Threads: every function may be called from any thread at any time, on the
 * same handle too. A call that uses a link while another thread closes it
 * finishes on it (a wait ends at once with ORQ_ERROR_NO_LINK); orq_close
 * returns once no call uses the link any more. No function calls back into
 * host code: events wait in the link's queue until the host takes them. */
#include <stdint.h>

#include "Dll.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The handle names no open link: closed, never opened, or not a handle. */
#define ORQ_ERROR_NO_LINK (-69)

/* Links open at once, at most (the default link of init not counted). */
#define ORQ_LINKS_MAX 64
/* Longest link name, in bytes. */
#define ORQ_NAME_MAX 31
/* Items watched per link, at most. */
#define ORQ_WATCH_MAX 1024
/* Events a link's queue holds, at most (see orq_next_event). */
#define ORQ_EVENT_QUEUE 1024

typedef int32_t orq_link;

/* Opens the link that `connection` names (the connection strings of init,
 * the README's "Links") under own ID ownId (1 to 255), as init does for the default
 * link, and sets *link to its handle.
 * name: NULL or "" for none; else 1 to ORQ_NAME_MAX characters of A-Z a-z
 * 0-9 . _ -, unique among the open links. Every log line of a named link
 * begins with "[name] " (the rest as the default link's lines).
 * 0: open (whatever its far end does next: a link that cannot reach its
 * device keeps trying, as the default link does). ERROR_START_DLL (-68): it
 * could not start (bad connection string, device that cannot be opened, a
 * capture refused), with the log lines init gives, or ORQ_LINKS_MAX links are
 * open already; nothing was opened. ERROR_INVALID_VALUE (-67): connection or
 * link NULL, ownId out of range, a name not as above or already taken.
 * The environment variable ORQ_CAPTURE applies to the default link only. */
ORQ_EXPORT int orq_open(const char* connection, int ownId, const char* name, orq_link* link);

/* Stops the link (what was queued reaches the device as on deinit, or is
 * counted as dropped), ends its capture and every wait on it, and frees it
 * once no call uses it. 0, or ORQ_ERROR_NO_LINK. */
ORQ_EXPORT int orq_close(orq_link link);

/* The link's name as given to orq_open ("" for none), NUL-terminated, into
 * name[0..size-1]. ERROR_BUFFER_TOO_SMAL when it does not fit (nothing
 * written). */
ORQ_EXPORT int orq_link_name(orq_link link, char* name, int size);

/* Data calls: as getData, setData, getDataKomplex and setDataKomplex of
 * Dll.h (same codes and data IDs, node = the component's ID; own ID: the
 * link's statistics), on this link. A set is made only while the link is
 * open. */
ORQ_EXPORT int orq_get(orq_link link, int node, int dataId, int index, int* value);
ORQ_EXPORT int orq_set(orq_link link, int node, int dataId, int index, int value);
ORQ_EXPORT int orq_get_many(orq_link link, int node, const int* dataIds, const int* indexes, int count, int* values,
                            int* size);
ORQ_EXPORT int orq_set_many(orq_link link, int node, const int* dataIds, const int* indexes, int count, int* values,
                            int* size);

/* Nodes of the link: as getComponents of Dll.h. */
ORQ_EXPORT int orq_nodes(orq_link link, int* ids, int* types, int* size);

/* Waits for node (1 to 255) to be typed: as waitForComponent of Dll.h, except
 * that a link closed meanwhile gives ORQ_ERROR_NO_LINK. */
ORQ_EXPORT int orq_wait_node(orq_link link, int node, int timeoutMs);

/* Records this link's traffic into a capture file (docs/capture.md): as
 * startCapture and stopCapture of Dll.h, for this link only. Refused (-68)
 * also when the file is being replayed or recorded by any link of the
 * process. orq_close ends the capture. */
ORQ_EXPORT int orq_capture_start(orq_link link, const char* path);
ORQ_EXPORT int orq_capture_stop(orq_link link);

/* The link's statistics at one instant (counters start at 0 when the link
 * opens and wrap). */
typedef struct orq_stats {
    uint32_t bytesSent;
    uint32_t bytesReceived;
    uint32_t framesSent;
    uint32_t framesReceived;
    uint32_t sendErrors;
    uint32_t receiveErrors;
    uint32_t staleDropped; /* queued messages dropped by the hold */
    uint32_t queueRefused; /* messages the full send queue refused */
    uint32_t queued;       /* messages waiting in the send queue now */
    int32_t up;            /* 1 while the link can send, else 0 */
    int32_t ended;         /* 1 once a replay has passed its end */
} orq_stats;
ORQ_EXPORT int orq_link_stats(orq_link link, orq_stats* stats);

/* --- Events --------------------------------------------------------------
 * Each link keeps a queue of ORQ_EVENT_QUEUE events, from its open on. The
 * library's threads never wait for the host: when the queue is full, the
 * oldest value-changed event gives way to the new event; only when none is
 * left does the oldest event of any kind. Every event given way is counted,
 * and the host's next orq_next_event returns ORQ_EVENT_EVENTS_LOST with the
 * count before any other event. So discovered, lost, up and down are never
 * dropped while a value-changed event is left to drop. */
enum orq_event_type {
    ORQ_EVENT_NODE_DISCOVERED = 1, /* node typed; value: its type code (1 flight board, 0 ground station) */
    ORQ_EVENT_NODE_LOST = 2,       /* typed node aged out (no message for 300 s); value: its type code */
    ORQ_EVENT_LINK_UP = 3,         /* the link can send (device open, connected, UDP peer known) */
    ORQ_EVENT_LINK_DOWN = 4,       /* it cannot (device gone, connection closed) */
    ORQ_EVENT_SET_REFUSED = 5,     /* a set on the link got a code; node, dataId, index of its first
                                      item, value: the code */
    ORQ_EVENT_HOLD_DROPPED = 6,    /* value: queued messages dropped by the hold since the last one */
    ORQ_EVENT_VALUE_CHANGED = 7,   /* a watched item has a new value: node, dataId, index, value */
    ORQ_EVENT_EVENTS_LOST = 8      /* value: events given way since the last one */
};

typedef struct orq_event {
    int32_t type; /* enum orq_event_type */
    int32_t node; /* 0 when it concerns no node */
    int32_t dataId;
    int32_t index;
    int32_t value;
    uint32_t timeMs; /* when it happened: ms since the link opened */
} orq_event;

/* Takes the oldest event into *event, waiting up to timeoutMs ms (0: only
 * looks) for one. 0: an event; ERROR_COMPONENT_NOT_SUPPORTED (-62): none came
 * in time; ORQ_ERROR_NO_LINK: no such link, or it was closed while waiting;
 * ERROR_INVALID_VALUE: event NULL or timeoutMs negative. Several threads may
 * wait; each event goes to one of them. The first events of a link say
 * whether it is up or down. */
ORQ_EXPORT int orq_next_event(orq_link link, orq_event* event, int timeoutMs);

/* Asks for ORQ_EVENT_VALUE_CHANGED of item (node, dataId, index): one with
 * the first value read after this call, and one each time it changes. The
 * items are looked at after every read of the link that carried a message.
 * 0; ERROR_INVALID_VALUE for a node outside 1 to 255, the link's own ID (its
 * statistics change at every read: orq_link_stats gives them), a negative
 * index or data ID; ERROR_BUFFER_TOO_SMAL when ORQ_WATCH_MAX items are watched. Asking
 * again for a watched item changes nothing. */
ORQ_EXPORT int orq_watch(orq_link link, int node, int dataId, int index);
/* Stops that: 0, or ERROR_INVALID_VALUE when the item was not watched. */
ORQ_EXPORT int orq_unwatch(orq_link link, int node, int dataId, int index);

#ifdef __cplusplus
}
#endif
