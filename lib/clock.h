// The clock and the sleep behind the waits of the wrapper (the driver's pace
// and start-up waits, the controller's own waits), as a seam so that tests
// can run them on simulated time.
#ifndef KAVLOR_LIB_CLOCK_H
#define KAVLOR_LIB_CLOCK_H

class CLOCK {
 public:
  virtual ~CLOCK() = default;
  // Wall-clock time in seconds.
  virtual double now() = 0;
  // Sleeps for a fractional number of seconds.
  virtual void sleep(double seconds) = 0;
};

// The real clock: dtime and zivra_sleep.
CLOCK& real_clock();

#endif  // KAVLOR_LIB_CLOCK_H
