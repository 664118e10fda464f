// Standard error to "stderr.txt" and the report of fatal signals.
#ifndef KAVLOR_LIB_DIAGNOSTICS_H
#define KAVLOR_LIB_DIAGNOSTICS_H

// Bits of the flag word of zivra_init_diagnostics(). Only the redirection of
// standard error has an effect; the others are kept as given.
enum : int {
  ZIVRA_DIAG_DUMP_CALL_STACK = 0x1,
  ZIVRA_DIAG_HEAP_CHECK = 0x2,
  ZIVRA_DIAG_MEMORY_LEAK_CHECK = 0x4,
  ZIVRA_DIAG_REDIRECT_STDERR = 0x20,
  ZIVRA_DIAG_TRACE_TO_STDERR = 0x200,
  ZIVRA_DIAG_APPLICATION = 0x1000,
  // What the wrapper and the runtime pass.
  ZIVRA_DIAG_DEFAULTS = 0x227,
};

// The exit status of a process ended by a fatal signal, unless changed.
constexpr int ZIVRA_SIGNAL_EXIT_CODE = 193;

// Sets up diagnostics once per process: with ZIVRA_DIAG_REDIRECT_STDERR,
// standard error is appended to "stderr.txt" in the current directory and
// made unbuffered; then zivra_catch_signal handles SIGILL, SIGABRT, SIGBUS,
// SIGSEGV, SIGSYS and SIGPIPE (signals currently ignored stay ignored).
// ERR_INVALID_PARAM if already set up (nothing changes); ERR_FOPEN if
// "stderr.txt" cannot be opened (standard error stays as it was).
int zivra_init_diagnostics(int flags);

// Clears the set-up mark so that diagnostics may be set up again. Returns 0.
int zivra_finish_diagnostics();

// zivra_init_diagnostics() has run and zivra_finish_diagnostics() has not.
bool diagnostics_initialized();

// The exit status zivra_catch_signal uses from now on.
void set_signal_exit_code(int code);

// The handler of fatal signals: names the signal on standard error; for
// SIGHUP and SIGPIPE it returns, for every other signal it writes the stack
// trace and "Exiting..." and ends the process with the signal exit code.
extern "C" void zivra_catch_signal(int signum);

#endif  // KAVLOR_LIB_DIAGNOSTICS_H
