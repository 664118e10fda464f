// Keeps the worker's SIGALRM handler out of a short stretch of code.
#ifndef KAVLOR_RUNTIME_ALARM_BLOCKED_H
#define KAVLOR_RUNTIME_ALARM_BLOCKED_H

#include <pthread.h>
#include <signal.h>

// Blocks SIGALRM on the calling thread for the life of the scope. The
// worker holds one while it has a lock that the timer thread also takes:
// the handler may hold the worker for as long as the job is suspended, and
// held with the lock it would stop the timer thread, which is the one to
// carry the resume.
class SIGALRM_BLOCKED {
 public:
  SIGALRM_BLOCKED() {
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, &before_);
  }
  ~SIGALRM_BLOCKED() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  SIGALRM_BLOCKED(const SIGALRM_BLOCKED&) = delete;
  SIGALRM_BLOCKED& operator=(const SIGALRM_BLOCKED&) = delete;

 private:
  sigset_t before_;
};

#endif  // KAVLOR_RUNTIME_ALARM_BLOCKED_H
