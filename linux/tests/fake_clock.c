/* A monotonic clock for speedtrial's check: every reading is 700 us after the
 * previous one, starting 300 us before the microsecond count passes 2^32, so
 * the first step's two readings lie on both sides of the wrap. */
#include <stdint.h>
#include <time.h>

static uint64_t us = 4294967296ull - 300;

int fake_clock_gettime(clockid_t id, struct timespec *ts)
{
    (void)id;
    ts->tv_sec = (time_t)(us / 1000000u);
    ts->tv_nsec = (long)(us % 1000000u) * 1000;
    us += 700;
    return 0;
}
