// The code a wake-up of the process runs ten times a second for the whole
// job: the timer thread's tick, the worker's SIGALRM handler and the sleeps
// they return to. Marked so, the compiler keeps it together in one place,
// and a wake-up touches a page or two of code instead of one page for each
// source file it passes through; a wake-up on a volunteer's host pays for
// every page it touches.
#ifndef KAVLOR_LIB_WAKE_PATH_H
#define KAVLOR_LIB_WAKE_PATH_H

#define KAVLOR_WAKE_PATH __attribute__((hot))

#endif  // KAVLOR_LIB_WAKE_PATH_H
