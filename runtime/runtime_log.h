// The runtime's messages on standard error.
#ifndef KAVLOR_RUNTIME_RUNTIME_LOG_H
#define KAVLOR_RUNTIME_RUNTIME_LOG_H

// Writes the runtime's prefix (zivra_log_prefix), then the formatted text,
// as one write to standard error. The text starts with its own blank, e.g.
// runtime_log(" Can't acquire lockfile (%d) - exiting\n", retval).
void runtime_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

#endif  // KAVLOR_RUNTIME_RUNTIME_LOG_H
