// The wrapper log line: local time and process id, then the message, on
// standard error. The controller logs through it; the driver uses it too.
#ifndef KAVLOR_VBOX_WRAPPER_LOG_H
#define KAVLOR_VBOX_WRAPPER_LOG_H

// Writes "%Y-%m-%d %H:%M:%S (pid): " (local time), then the message formatted
// from format, then a newline, to standard error. Returns the number of
// characters of the message; a null format writes nothing and returns 0.
int wrapper_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

#endif  // KAVLOR_VBOX_WRAPPER_LOG_H
