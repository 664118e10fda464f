// The runtime's timer thread and the worker's SIGALRM handler.
#ifndef KAVLOR_RUNTIME_TIMER_THREAD_H
#define KAVLOR_RUNTIME_TIMER_THREAD_H

#include "runtime/control_messages.h"

// Size of the timer thread's stack.
constexpr int TIMER_THREAD_STACK_SIZE = 32768;

// Creates the timer thread, which sleeps 0.1 s and runs timer_tick until it
// hands an exit to the worker. Prints the failure and returns its error
// number if the thread cannot be created; 0.
int start_timer_thread();

// Where the timer thread's next sleep ends: 0.1 s on from `now` until the
// worker's interval timer is armed (`alarm_origin` 0); from then on the next
// of the interval timer's own moments, so that the two wake the process
// together (two wake-ups that come at once cost a host little more than
// one) and the ticks keep to 0.1 s without drifting by the work of each.
// `previous` is where the last sleep ended (0 for none): a wake a hair
// before that moment never makes a second tick of it.
double next_tick_deadline(double previous, double now, double alarm_origin);

// One pass of the timer thread after its 0.1 s sleep: the final status
// message once finishing has begun; else the tick counts, one message from
// each watched client channel, and every tenth tick the once-a-second work
// (checkpoint countdown, client watch, status message, notices, callback).
// EXIT when the thread is to end because it handed an exit to the worker.
TIMER_ACTION timer_tick();

// The client is gone: its process (when init data gave one) has vanished at
// a probe every 10 s, or no heartbeat came for 30 s. Says so when it is.
bool client_gone();

// Installs the worker's SIGALRM handler (SA_RESTART) and arms the 0.1 s
// interval timer, noting when (zivra_alarm_origin). Prints the failure and
// returns nonzero if either fails.
int start_worker_alarm();

// User plus system CPU seconds of the whole process, now.
double sample_process_cpu_time();

#endif  // KAVLOR_RUNTIME_TIMER_THREAD_H
