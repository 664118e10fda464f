#include "lib/time_util.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <time.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string>

#include "lib/testing/scoped_env.h"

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

TEST(ZivraSleep, ZeroNegativeAndNanReturnAtOnce) {
  for (double seconds : {0.0, -0.5, -3.0, std::nan("")}) {
    SCOPED_TRACE(seconds);
    double start = dtime();
    zivra_sleep(seconds);
    EXPECT_LT(dtime() - start, 1);
  }
}

}  // namespace
