// Test helper: a wall clock that a test can step, as an NTP correction or a
// resumed laptop steps the real one (which a test may not do: setting the
// system clock needs privileges and disturbs the whole machine, and a time
// namespace offsets only the monotonic and boot clocks, never the wall
// clock). A test program built with stepped_wall_clock.cpp sees
// clock_gettime(CLOCK_REALTIME), gettimeofday and time shifted by the
// current step; every other clock, the monotonic one above all, passes
// through unchanged. The step is process-wide and inherited by forked
// children; it starts at 0, so other tests of the program see the real
// clock.
#ifndef KAVLOR_LIB_TESTING_STEPPED_WALL_CLOCK_H
#define KAVLOR_LIB_TESTING_STEPPED_WALL_CLOCK_H

// Moves the wall clock by `seconds` (negative: back) from where it stands.
void step_wall_clock(double seconds);

// The sum of the steps so far.
double wall_clock_step();

// Puts the wall clock back on the real one for the life of a test.
class SCOPED_WALL_CLOCK_STEP {
 public:
  SCOPED_WALL_CLOCK_STEP() = default;
  ~SCOPED_WALL_CLOCK_STEP() { step_wall_clock(-wall_clock_step()); }
  SCOPED_WALL_CLOCK_STEP(const SCOPED_WALL_CLOCK_STEP&) = delete;
  SCOPED_WALL_CLOCK_STEP& operator=(const SCOPED_WALL_CLOCK_STEP&) = delete;
};

#endif  // KAVLOR_LIB_TESTING_STEPPED_WALL_CLOCK_H
