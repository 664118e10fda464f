// The runtime's messages on standard error.
#ifndef KAVLOR_RUNTIME_RUNTIME_LOG_H
#define KAVLOR_RUNTIME_RUNTIME_LOG_H

// Writes the runtime's prefix (zivra_log_prefix), then the formatted text,
// as one write to standard error's descriptor. Neither the stream's lock nor
// (while the worker may be held in its signal handler) the C library's
// time-zone lock is taken, so the timer thread can log whatever the worker
// was doing when it was held. The text starts with its own blank, e.g.
// runtime_log(" Can't acquire lockfile (%d) - exiting\n", retval).
void runtime_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Notes the local time's offset from UTC, which runtime_log uses while it
// must not convert times itself. Called at start-up; each log line made
// while the worker runs freely refreshes it (daylight saving time).
void keep_local_time_offset();

#endif  // KAVLOR_RUNTIME_RUNTIME_LOG_H
