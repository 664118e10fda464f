// Single-process queries and signals.
#ifndef KAVLOR_LIB_PROCESS_UTIL_H
#define KAVLOR_LIB_PROCESS_UTIL_H

#include <cstdint>

// The process exists (kill with signal 0 does not fail with ESRCH; a process
// we may not signal exists too).
bool process_exists(int32_t pid);

// Sends SIGKILL. 0 also when the process is already gone; ERR_KILL otherwise
// on failure.
int kill_process(int32_t pid);

#endif  // KAVLOR_LIB_PROCESS_UTIL_H
