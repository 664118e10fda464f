// Wall clock, the monotonic clock, fractional sleeps and the time stamp of
// library messages.
#ifndef KAVLOR_LIB_TIME_UTIL_H
#define KAVLOR_LIB_TIME_UTIL_H

#include <time.h>

// Wall-clock time in seconds since the epoch, with microsecond resolution:
// for dates and stamps only, since the wall clock may be stepped back or
// forward at any moment (an NTP correction, a resumed laptop). 0 if the
// clock cannot be read.
double dtime();

// Seconds on the monotonic clock, from an arbitrary origin: never steps,
// never goes backwards, so deadlines and lengths of time are measured on it.
// Should the clock not be readable, the last value read is returned again.
double monotonic_time();

// Sleeps for a fractional number of seconds, to a deadline on the monotonic
// clock. A sleep cut short by a signal (the runtime's 0.1 s SIGALRM timer) is
// resumed until the deadline; a step of the wall clock changes nothing.
// Zero, negative and NaN values return at once; durations beyond about 68
// years are cut to that.
void zivra_sleep(double seconds);

// A point of the monotonic clock in monotonic_time's seconds (0 or more) as
// a timespec of CLOCK_MONOTONIC.
struct timespec monotonic_point(double seconds);
// And back: a timespec of CLOCK_MONOTONIC in monotonic_time's seconds.
double monotonic_seconds_of(const struct timespec& point);

// Sleeps until `deadline` on CLOCK_MONOTONIC, resuming after signals as
// zivra_sleep does; a deadline already past returns at once.
void zivra_sleep_until(const struct timespec& deadline);

// The points origin + k * period (k whole) of a fixed schedule: the first
// one after `t`, and the one nearest to it. `period` must be positive.
double next_on_schedule(double t, double origin, double period);
double nearest_on_schedule(double t, double origin, double period);

// Local time of `t` (seconds since the epoch, truncated to whole seconds) as
// "21-Dec-2014 02:23:17"; "---" for 0 and for a time that cannot be
// converted. The text lives in a buffer of the calling thread that its next
// call overwrites.
const char* time_to_string(double t);

#endif  // KAVLOR_LIB_TIME_UTIL_H
