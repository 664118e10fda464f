// The stack trace of the crash report and its signal-safe output, kept
// apart as platform code.
#ifndef KAVLOR_LIB_DIAGNOSTICS_BACKTRACE_H
#define KAVLOR_LIB_DIAGNOSTICS_BACKTRACE_H

// Loads what the first stack trace needs, so that a trace taken in a signal
// handler does not have to allocate memory.
void prepare_stack_trace();

// Writes "Stack trace (N frames):", a newline and one line per frame (up to
// 64) to descriptor `fd`, using only calls that are safe in a signal handler
// once prepare_stack_trace() has run.
void write_stack_trace(int fd);

// Writes `text`, or `value` in decimal, to descriptor `fd` with write()
// alone, as a signal handler may.
void safe_write_text(int fd, const char* text);
void safe_write_number(int fd, int value);

#endif  // KAVLOR_LIB_DIAGNOSTICS_BACKTRACE_H
