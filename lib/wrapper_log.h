// The wrapper log line: local time and process id, then the message, on
// standard error. The job reader, the controller and the driver all log
// through it.
#ifndef KAVLOR_LIB_WRAPPER_LOG_H
#define KAVLOR_LIB_WRAPPER_LOG_H

// Writes "%Y-%m-%d %H:%M:%S (pid): " (local time), then the message formatted
// from format, then a newline, to standard error. Returns the number of
// characters of the message; a null format writes nothing and returns 0.
int wrapper_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

#endif  // KAVLOR_LIB_WRAPPER_LOG_H
