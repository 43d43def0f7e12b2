/* The host headers as a C host sees them: compiled as C99 with every warning an
 * error (see CMakeLists.txt), nothing of Windows needed. A build failure here
 * is the test. */
#include "Dll.h"
#include "Links.h"

int orq_header_c99_check(void);

int orq_header_c99_check(void) {
    int ids[4], types[4], size = 4;
    DWORD handle = 0;
    enum ERRORS none = ERROR_NO;
    orq_link link = 0;
    orq_event event;
    orq_stats stats;
    if (orq_open("/dev/null", 1, "c99", &link) == none && orq_next_event(link, &event, 0) == none &&
        event.type == ORQ_EVENT_LINK_UP && orq_link_stats(link, &stats) == none) {
        orq_close(link);
    }
    return init(1, handle, "/dev/null") == none ? getComponents(ids, types, &size) : deinit();
}
