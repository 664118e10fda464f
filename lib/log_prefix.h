// The local-time stamps of log lines: the prefix of the runtime's messages on
// standard error (which the reader of the client's init data uses too) and
// the stamp of the wrapper log line.
#ifndef KAVLOR_LIB_LOG_PREFIX_H
#define KAVLOR_LIB_LOG_PREFIX_H

#include <cstddef>
#include <ctime>

// Writes the local time of `now` formatted with the strftime `format` into
// `buf` (at most `size` bytes, always terminated when `size` is not 0). A
// clock that could not be read ((time_t)-1), a time that has no local form
// and a stamp that does not fit give "time() failed", "localtime() failed"
// and "strftime() failed" instead, never an uninitialised text. Returns
// false on such a failure.
bool format_local_time(time_t now, const char* format, char* buf, size_t size)
    __attribute__((format(strftime, 2, 0)));

// Writes the local time "%H:%M:%S", a blank and the process id in
// parentheses, then a colon ("14:03:07 (4242):"), into `buf`: at most `size`
// bytes, always terminated when `size` is not 0. When a call on the way
// fails, the text names it instead ("time() failed", "localtime() failed",
// "strftime() failed", "sprintf() failed"). Returns `buf`.
char* format_log_prefix(char* buf, size_t size);

#endif  // KAVLOR_LIB_LOG_PREFIX_H
