// The wrapper log line: local time and process id, then the message, on
// standard error. The job reader, the controller and the driver all log
// through it; the command trace starts its entries the same way.
#ifndef KAVLOR_LIB_WRAPPER_LOG_H
#define KAVLOR_LIB_WRAPPER_LOG_H

#include <cstddef>
#include <cstdio>

// Writes the start of a wrapper log line, "%Y-%m-%d %H:%M:%S (pid): " in
// local time, to `f`.
void write_wrapper_log_prefix(FILE* f);

// Writes "%Y-%m-%d %H:%M:%S (pid): " (local time), then the message formatted
// from format, then a newline, to standard error. Returns the number of
// characters of the message; a null format writes nothing and returns 0.
// The line goes out whole in one write, however long; the stamp is formatted
// once a second per thread.
int wrapper_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The line wrapper_log("%.*s", size, text) writes: the text up to its first
// NUL, literally, without formatting it.
void wrapper_log_text(const char* text, size_t size);

#endif  // KAVLOR_LIB_WRAPPER_LOG_H
