// The clock and the sleep behind the waits of the wrapper (the driver's pace
// and start-up waits, the controller's own waits), as a seam so that tests
// can run them on simulated time.
#ifndef KAVLOR_LIB_CLOCK_H
#define KAVLOR_LIB_CLOCK_H

class CLOCK {
 public:
  virtual ~CLOCK() = default;
  // Seconds on a clock that only moves forward, from an arbitrary origin:
  // deadlines and lengths of time, never dates.
  virtual double now() = 0;
  // Sleeps for a fractional number of seconds.
  virtual void sleep(double seconds) = 0;
};

// The real clock: monotonic_time and zivra_sleep, so that a step of the
// wall clock neither stretches a wait nor shortens one.
CLOCK& real_clock();

#endif  // KAVLOR_LIB_CLOCK_H
