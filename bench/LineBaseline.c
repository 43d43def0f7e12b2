/*
 * Reads one serial line on its own thread and keeps the x of the latest acceleration report. The
 * reader waits with epoll on the line and on an eventfd, and feeds each read through take(), which
 * frames and unescapes byte by byte into the static current. publish() decodes a finished layout
 * and stores x and a count under published_lock. line_baseline_stop wakes the reader through the
 * eventfd and joins it; _GNU_SOURCE comes before any include so that glibc declares gettid.
 */
#define _GNU_SOURCE
#include "LineBaseline.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

/* An escaped byte travels with ESCAPE_OFFSET added: 0x7D after the escape byte decodes to 0xFD in
   8-bit arithmetic. */
enum { ESCAPE_OFFSET = 0x80, LAYOUT_SMAL = 3, SMAL_HEADER = 5, MAX_LAYOUT = 64 };

struct report {
    uint8_t data_type;
    uint8_t sender;
    uint8_t receiver;
    uint8_t channel;
    uint8_t size;
    uint8_t payload[MAX_LAYOUT];
};

static int line_fd = -1;
static int stop_fd = -1;
static pthread_t reader;
/* Atomic because the reader writes it and other threads read it. */
static atomic_int reader_tid;

static pthread_mutex_t published_lock = PTHREAD_MUTEX_INITIALIZER;
static int16_t published_x;
static unsigned published_reports;

/* The frame being assembled: unescaped layout bytes since the last start
 * byte, kept across reads. */
struct frame {
    uint8_t layout[MAX_LAYOUT];
    unsigned length;
    uint8_t check;
    uint8_t in_frame;
    uint8_t escaped;
};
/* Touched only by the reader thread, so it needs no lock. */
static struct frame current;

static void publish(const uint8_t* l, unsigned n) {
    struct report r;
    /* A layout needs its five header bytes and the check byte. */
    if (n < SMAL_HEADER + 1 || l[0] != LAYOUT_SMAL) return;
    r.data_type = l[1];
    r.sender = l[2];
    r.receiver = l[3];
    r.channel = l[4];
    r.size = (uint8_t)(n - SMAL_HEADER - 1);
    /* n never exceeds MAX_LAYOUT, so the copy fits the payload. */
    memcpy(r.payload, l + SMAL_HEADER, r.size);
    if (r.data_type != LINE_ACC_REPORT || r.size != 6) return;
    pthread_mutex_lock(&published_lock);
    published_x = (int16_t)(r.payload[0] | r.payload[1] << 8);
    ++published_reports;
    pthread_mutex_unlock(&published_lock);
}

/* Frames the bytes of one read; a frame cut by the end of the read goes on
 * in the next. The state lives in locals while the bytes are looked at. */
static void take(const uint8_t* p, size_t n) {
    struct frame f = current;
    for (const uint8_t* const end = p + n; p < end; ++p) {
        uint8_t b = *p;
        /* The framing bytes are 0xFC, 0xFD and 0xFE, so any byte outside that range is content. */
        if (b < LINE_FRAME_END || b > LINE_FRAME_ESCAPE) {
            /* Content: every byte but the three framing bytes. */
            if (!f.in_frame) continue;
            if (f.escaped) b = (uint8_t)(b - ESCAPE_OFFSET);
            f.escaped = 0;
            /* A layout past MAX_LAYOUT abandons the frame, and its remaining bytes are skipped
               until the next start. */
            if (f.length == MAX_LAYOUT) {
                f.in_frame = 0;
                continue;
            }
            f.layout[f.length++] = b;
            f.check ^= b;
        } else if (b == LINE_FRAME_START) {
            /* A start byte begins afresh even inside a frame, discarding what was gathered. */
            f.in_frame = 1;
            f.escaped = 0;
            f.length = 0;
            f.check = 0;
        } else if (!f.in_frame) {
        } else if (b == LINE_FRAME_END) {
            /* The check byte folds into the XOR of the whole layout as zero. */
            if (!f.escaped && f.check == 0) publish(f.layout, f.length);
            /* Published or not, the frame ends here; an end byte right after an escape byte is
               never published. */
            f.in_frame = 0;
        } else if (b == LINE_FRAME_ESCAPE) {
            f.escaped = 1;
        }
    }
    current = f;
}

void* line_baseline_run(void* unused) {
    (void)unused;
    uint8_t buffer[4096];
    struct epoll_event ev;
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    /* Stored before the epoll check, so the thread id is known even when the reader ends at once. */
    atomic_store(&reader_tid, (int)gettid());
    if (ep < 0) return NULL;
    ev.events = EPOLLIN;
    ev.data.fd = line_fd;
    epoll_ctl(ep, EPOLL_CTL_ADD, line_fd, &ev);
    ev.data.fd = stop_fd;
    epoll_ctl(ep, EPOLL_CTL_ADD, stop_fd, &ev);
    for (;;) {
        /* One event per wait; a signal interrupting the wait is retried, and any other failure
           ends the thread. */
        if (epoll_wait(ep, &ev, 1, -1) != 1) {
            if (errno == EINTR) continue;
            break;
        }
        /* The reported descriptor decides: an event on the eventfd ends the loop. */
        if (ev.data.fd == stop_fd) break;
        ssize_t n;
        /* Reads again only while a read fills the buffer; a short read, or −1 on an empty
           non-blocking line, goes back to the wait. */
        do {
            n = read(line_fd, buffer, sizeof buffer);
            if (n > 0) take(buffer, (size_t)n);
        } while (n == (ssize_t)sizeof buffer);
    }
    close(ep);
    return NULL;
}

int line_baseline_start(int fd) {
    line_fd = fd;
    /* Non-blocking so the repeat read after a full buffer cannot hang. */
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    stop_fd = eventfd(0, EFD_CLOEXEC);
    if (stop_fd < 0) return -1;
    /* Returns pthread_create's result: 0, or an error number. */
    return pthread_create(&reader, NULL, line_baseline_run, NULL);
}

void line_baseline_stop(void) {
    const uint64_t one = 1;
    /* If the eventfd write fails, the reader is neither stopped nor joined. */
    if (write(stop_fd, &one, sizeof one) != (ssize_t)sizeof one) return;
    pthread_join(reader, NULL);
    close(stop_fd);
    stop_fd = -1;
}

void line_baseline_last(int* x, unsigned* reports) {
    pthread_mutex_lock(&published_lock);
    *x = published_x;
    *reports = published_reports;
    pthread_mutex_unlock(&published_lock);
}

pid_t line_baseline_tid(void) { return (pid_t)atomic_load(&reader_tid); }
