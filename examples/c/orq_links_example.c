/* A C host of liborq on two links at once (two aircraft, say), each opened
 * with orq_open under a name: on every link it waits for a flight board, sets
 * its GPS mode to Home and watches the mode until it reads Home, all from
 * the links' events, then closes both links.
 *
 * The library calls nothing back: the host takes each link's events with
 * orq_next_event, here in one thread that looks at the links in turn.
 *
 *     make        (pkg-config finds orq: set PKG_CONFIG_PATH=P/lib/pkgconfig for a prefix P)
 *     ./orq_links_example /dev/ttyUSB0 tcp://192.168.4.1:2000
 */
#include <orq/Links.h>
#include <stdio.h>
#include <time.h>

/* Data IDs by name (FLIGHT_BOARD_GPS_MODE, ...), from the library's list. */
enum DataIds {
#define ORQ_DATA_ID(DEVICE, ID, NAME, ACCESS, UNIT, TEXT) DEVICE##_##NAME = ID,
#include <orq/DataIds.def>
#undef ORQ_DATA_ID
};

enum { OWN_ID = 1, TYPE_FLIGHT_BOARD = 1, GPS_MODE_HOME = 2, LINKS = 2, WAIT_S = 30, STEP_MS = 50 };

struct aircraft {
    const char* name;
    orq_link link;
    int board; /* the flight board's ID once discovered, else 0 */
    int home;  /* 1 once the board reported GPS mode Home */
};

/* Acts on one event of a link; -1 when the link failed, else 0. */
static int on_event(struct aircraft* a, const orq_event* e) {
    switch (e->type) {
    case ORQ_EVENT_LINK_UP: printf("%s: link up\n", a->name); break;
    case ORQ_EVENT_LINK_DOWN: printf("%s: link down\n", a->name); break;
    case ORQ_EVENT_EVENTS_LOST: printf("%s: %d events lost\n", a->name, e->value); break;
    case ORQ_EVENT_NODE_DISCOVERED:
        printf("%s: node %d discovered (type %d)\n", a->name, e->node, e->value);
        if (e->value == TYPE_FLIGHT_BOARD && a->board == 0) {
            a->board = e->node;
            /* The first value comes as an event too, then every change. */
            if (orq_watch(a->link, a->board, FLIGHT_BOARD_GPS_MODE, 0) != ERROR_NO) return -1;
            if (orq_set(a->link, a->board, FLIGHT_BOARD_GPS_MODE, 0, GPS_MODE_HOME) != ERROR_NO) return -1;
        }
        break;
    case ORQ_EVENT_VALUE_CHANGED:
        printf("%s: flight board %d GPS mode: %d\n", a->name, e->node, e->value);
        if (e->value == GPS_MODE_HOME) a->home = 1;
        break;
    default: break;
    }
    return 0;
}

int main(int argc, char** argv) {
    struct aircraft planes[LINKS] = {{"first", 0, 0, 0}, {"second", 0, 0, 0}};
    int i, done = 0, failed = 0;
    time_t deadline;
    orq_event e;

    if (argc != 1 + LINKS) {
        fprintf(stderr, "usage: %s CONNECTION CONNECTION\n", argv[0]);
        return 2;
    }
    for (i = 0; i < LINKS; ++i) {
        int result = orq_open(argv[1 + i], OWN_ID, planes[i].name, &planes[i].link);
        if (result != ERROR_NO) {
            fprintf(stderr, "%s: orq_open failed: %d\n", planes[i].name, result);
            while (i-- > 0) orq_close(planes[i].link);
            return 1;
        }
    }
    /* Each turn waits a little on each link that is not done yet. */
    for (deadline = time(NULL) + WAIT_S; !failed && done < LINKS && time(NULL) < deadline;) {
        for (i = 0, done = 0; i < LINKS; ++i) {
            if (!planes[i].home && orq_next_event(planes[i].link, &e, STEP_MS) == ERROR_NO)
                failed |= on_event(&planes[i], &e) != 0;
            done += planes[i].home;
        }
    }
    for (i = 0; i < LINKS; ++i) orq_close(planes[i].link); /* sends what is queued first */
    return done == LINKS && !failed ? 0 : 1;
}
