// The clock and the sleeper of the driver: the start-up's waits and the
// one-second pace of the supervision loop.
#ifndef KAVLOR_WRAPPER_WRAPPER_CLOCK_H
#define KAVLOR_WRAPPER_WRAPPER_CLOCK_H

class WRAPPER_CLOCK {
 public:
  virtual ~WRAPPER_CLOCK() = default;
  // Wall-clock time in seconds.
  virtual double now() = 0;
  // Sleeps for a fractional number of seconds.
  virtual void sleep(double seconds) = 0;
};

// The real clock: dtime and zivra_sleep.
WRAPPER_CLOCK& real_wrapper_clock();

#endif  // KAVLOR_WRAPPER_WRAPPER_CLOCK_H
