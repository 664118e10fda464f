// The clock and sleep of the client's loop, behind a seam.
#ifndef KAVLOR_TOOLS_ZIVRA_CLIENT_CLIENT_CLOCK_H
#define KAVLOR_TOOLS_ZIVRA_CLIENT_CLIENT_CLOCK_H

class CLIENT_CLOCK {
 public:
  virtual ~CLIENT_CLOCK() = default;
  // Seconds on a clock that never goes back.
  virtual double now() = 0;
  virtual void sleep(double seconds) = 0;
};

// The monotonic system clock; sleeps resume after signals until their end.
class REAL_CLOCK : public CLIENT_CLOCK {
 public:
  double now() override;
  void sleep(double seconds) override;
};

#endif  // KAVLOR_TOOLS_ZIVRA_CLIENT_CLIENT_CLOCK_H
