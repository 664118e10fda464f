// The prefix of the runtime's messages on standard error, which the reader of
// the client's init data uses too.
#ifndef KAVLOR_LIB_LOG_PREFIX_H
#define KAVLOR_LIB_LOG_PREFIX_H

#include <cstddef>

// Writes the local time "%H:%M:%S", a blank and the process id in
// parentheses, then a colon ("14:03:07 (4242):"), into `buf`: at most `size`
// bytes, always terminated when `size` is not 0. When a call on the way
// fails, the text names it instead ("time() failed", "localtime() failed",
// "strftime() failed", "sprintf() failed"). Returns `buf`.
char* format_log_prefix(char* buf, size_t size);

#endif  // KAVLOR_LIB_LOG_PREFIX_H
