// Wall clock, fractional sleeps and the time stamp of library messages.
#ifndef KAVLOR_LIB_TIME_UTIL_H
#define KAVLOR_LIB_TIME_UTIL_H

// Wall-clock time in seconds since the epoch, with microsecond resolution.
double dtime();

// Sleeps for a fractional number of seconds. A sleep cut short by a signal
// (the runtime's 0.1 s SIGALRM timer) is resumed until the deadline, so the
// call returns no earlier than about 0.01 s before `seconds` have passed.
// Zero, negative and NaN values return after one zero-length sleep.
void zivra_sleep(double seconds);

// Local time of `t` (seconds since the epoch, truncated to whole seconds) as
// "21-Dec-2014 02:23:17"; "---" for 0. The text lives in a buffer of the
// calling thread that its next call overwrites.
const char* time_to_string(double t);

#endif  // KAVLOR_LIB_TIME_UTIL_H
