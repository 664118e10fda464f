// The exit the timer thread hands to the worker.
#ifndef KAVLOR_RUNTIME_EXIT_PATHS_H
#define KAVLOR_RUNTIME_EXIT_PATHS_H

// Ends the process from the worker's SIGALRM handler. The handler may have
// interrupted the worker anywhere, inside malloc or a stdio call, so this
// uses async-signal-safe calls only: it releases the slot lock (closing its
// descriptor and removing "zivra_lockfile") and calls _exit. Exit handlers do
// not run and buffered standard output is not flushed (standard error is
// unbuffered). Descendants are signalled by the timer thread beforehand.
[[noreturn]] void exit_from_signal_handler(int status);

#endif  // KAVLOR_RUNTIME_EXIT_PATHS_H
