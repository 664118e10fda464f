#include "lib/time_util.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <time.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>

#include "lib/clock.h"
#include "lib/testing/forked_child.h"
#include "lib/testing/scoped_env.h"
#include "lib/testing/stepped_wall_clock.h"

namespace {

TEST(Dtime, FollowsTheSystemClock) {
  double before = static_cast<double>(time(nullptr));
  double now = dtime();
  double after = static_cast<double>(time(nullptr));
  EXPECT_GE(now, before);
  EXPECT_LT(now, after + 1);
}

// Sets TZ for the life of the scope, and the C library's idea of it.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) : tz_("TZ", tz) { tzset(); }

 private:
  // Destroyed after tz_, so the C library rereads the TZ that came back.
  struct RETELL {
    ~RETELL() { tzset(); }
  } retell_;
  SCOPED_ENV tz_;
};

TEST(TimeToString, FormatsLocalTime) {
  ScopedTimeZone tz("UTC");
  struct Case {
    double t;
    const char* expected;
  } cases[] = {
      {0, "---"},
      {1419128597, "21-Dec-2014 02:23:17"},
      {1419128597.999, "21-Dec-2014 02:23:17"},
      {1, "01-Jan-1970 00:00:01"},
      // Past the end of a 32-bit time_t.
      {2240524800, "31-Dec-2040 00:00:00"},
      {1e300, "---"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    EXPECT_STREQ(time_to_string(c.t), c.expected);
  }
}

TEST(TimeToString, UsesTheLocalTimeZone) {
  ScopedTimeZone tz("EST5");
  EXPECT_STREQ(time_to_string(1419128597), "20-Dec-2014 21:23:17");
}

std::atomic<int> alarms{0};
void count_alarm(int) { alarms.fetch_add(1, std::memory_order_relaxed); }

// The runtime's CPU-time timer: SIGALRM every 0.1 s, handled without
// SA_RESTART, so that it cuts sleeps short.
class AlarmTimer {
 public:
  AlarmTimer() {
    struct sigaction sa = {};
    sa.sa_handler = count_alarm;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, &old_action_);
    struct itimerval value = {{0, 100000}, {0, 100000}};
    setitimer(ITIMER_REAL, &value, &old_timer_);
  }
  ~AlarmTimer() {
    setitimer(ITIMER_REAL, &old_timer_, nullptr);
    sigaction(SIGALRM, &old_action_, nullptr);
  }

 private:
  struct sigaction old_action_;
  struct itimerval old_timer_;
};

TEST(ZivraSleep, LastsItsDurationUnderAnIntervalTimer) {
  AlarmTimer timer;
  for (double seconds : {0.05, 0.35, 1.25}) {
    SCOPED_TRACE(seconds);
    int alarms_before = alarms.load();
    double start = dtime();
    zivra_sleep(seconds);
    double slept = dtime() - start;
    EXPECT_GE(slept, seconds - 0.011);
    EXPECT_LT(slept, seconds + 2) << "overslept";
    if (seconds >= 0.35) {
      EXPECT_GT(alarms.load(), alarms_before) << "timer idle";
    }
  }
}

TEST(ZivraSleepUntil, EndsAtItsDeadlineUnderAnIntervalTimer) {
  AlarmTimer timer;
  for (double ahead : {0.05, 0.35, -1.0}) {
    SCOPED_TRACE(ahead);
    const double deadline = monotonic_time() + ahead;
    zivra_sleep_until(monotonic_point(deadline));
    const double now = monotonic_time();
    EXPECT_GE(now, deadline);
    EXPECT_LT(now, (ahead > 0 ? deadline : deadline - ahead) + 2) << "overslept";
  }
}

TEST(MonotonicPoint, SecondsAsATimespec) {
  struct Case {
    double seconds;
    long long sec;
    long nsec;
  } cases[] = {{12251.1774, 12251, 177400000}, {0.5, 0, 500000000}, {0, 0, 0}, {-3, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    const struct timespec ts = monotonic_point(c.seconds);
    EXPECT_EQ(static_cast<long long>(ts.tv_sec), c.sec);
    EXPECT_NEAR(static_cast<double>(ts.tv_nsec), static_cast<double>(c.nsec), 1000);
  }
}

TEST(Schedule, PointsOfAFixedSchedule) {
  struct Case {
    double t, origin, period, next, nearest;
  } cases[] = {
      {10.0, 0, 0.1, 10.1, 10.0},            // on a point: the next is the one after
      {10.04, 0, 0.1, 10.1, 10.0},
      {10.06, 0, 0.1, 10.1, 10.1},
      {1000.26, 3.017, 0.1, 1000.317, 1000.217},
      {2.5, 3.0, 0.1, 2.6, 2.5},             // before the origin
      {86400.9999, 12345.678, 1, 86401.678, 86400.678},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    EXPECT_NEAR(next_on_schedule(c.t, c.origin, c.period), c.next, 1e-6);
    EXPECT_NEAR(nearest_on_schedule(c.t, c.origin, c.period), c.nearest, 1e-6);
  }
}

TEST(ZivraSleep, ZeroNegativeAndNanReturnAtOnce) {
  for (double seconds : {0.0, -0.5, -3.0, std::nan("")}) {
    SCOPED_TRACE(seconds);
    double start = dtime();
    zivra_sleep(seconds);
    EXPECT_LT(dtime() - start, 1);
  }
}

// A wall clock stepped during a sleep or between two readings, as an NTP
// correction or a resumed laptop steps it, changes neither the length of a
// sleep nor a length of time measured on the real clock. The sleep runs in a
// child, so that one stretched to an hour fails the test instead of hanging
// it.
TEST(ClockStep, SleepsAndLengthsIgnoreAStepOfTheWallClock) {
  enum { SLEPT_RIGHT, WALL_CLOCK_NOT_STEPPED, SLEPT_SHORT, CLOCK_STEPPED };
  for (double step : {-3600.0, 3600.0}) {
    SCOPED_TRACE(step);
    FORKED_CHILD child([step] {
      double wall_before = dtime();
      double before = real_clock().now();
      double mono_before = monotonic_time();
      std::thread stepper([step] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        step_wall_clock(step);
      });
      zivra_sleep(0.3);
      stepper.join();
      double slept = monotonic_time() - mono_before;
      // The stepped clock is what the code under test reads as the wall clock.
      if (std::fabs(dtime() - wall_before - (step + slept)) > 1) return WALL_CLOCK_NOT_STEPPED;
      if (slept < 0.3) return SLEPT_SHORT;
      if (std::fabs(real_clock().now() - before - slept) > 0.1) return CLOCK_STEPPED;
      return SLEPT_RIGHT;
    });
    EXPECT_EQ(SLEPT_RIGHT, child.exit_code(5)) << "-1: the sleep followed the wall clock";
  }
}

}  // namespace
