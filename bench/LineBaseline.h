#ifndef ORQ_BENCH_LINE_BASELINE_H
#define ORQ_BENCH_LINE_BASELINE_H
/* The baseline beside which bench_line measures the library's threads: a bare
 * reader of one serial line in plain C, as lean as a hand-written receiver
 * gets. Its one thread waits with epoll, reads what is there, frames it
 * (start, end and escape bytes, the XOR check byte), decodes each Smal
 * layout into a struct and publishes the last acceleration report under a
 * mutex, as a host would read it. A read that returned less than its buffer
 * is followed by the wait, never by a second read: two system calls a
 * wake-up.
 *
 * Threads: line_baseline_start and line_baseline_stop on one thread; the
 * other calls from any thread. The mutex guards the published report. */
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The line's framing and the one report the baseline publishes. */
enum {
    LINE_FRAME_START = 0xFD,
    LINE_FRAME_END = 0xFC,
    LINE_FRAME_ESCAPE = 0xFE,
    LINE_ACC_REPORT = 6
};

/* Starts the reader thread on the open descriptor fd (made non-blocking);
 * 0 on success. */
int line_baseline_start(int fd);
/* Stops and joins the reader thread. */
void line_baseline_stop(void);
/* acc x of the last acceleration report, and how many reports were decoded. */
void line_baseline_last(int* x, unsigned* reports);
/* The reader thread's kernel thread id (0 before it runs). */
pid_t line_baseline_tid(void);
/* The reader thread's body: named so that a profiler can count it alone. */
void* line_baseline_run(void* unused);

#ifdef __cplusplus
}
#endif

#endif
