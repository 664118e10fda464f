#include "lib/log_prefix.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <regex>
#include <string>
#include <vector>

namespace {

TEST(FormatLocalTime, AFailedCallNamesItselfInsteadOfGarbage) {
  struct Case {
    time_t now;
    size_t size;
    bool ok;
    const char* expected;  // exact text, or nullptr for a stamp's shape
  } cases[] = {
      {1419128597, 64, true, nullptr},
      {static_cast<time_t>(-1), 64, false, "time() failed"},
      // Far beyond any year struct tm holds.
      {std::numeric_limits<time_t>::max(), 64, false, "localtime() failed"},
      // Too small for the stamp, and the failure text cut to fit.
      {1419128597, 6, false, "strft"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<long long>(c.now));
    char buf[64];
    memset(buf, 'x', sizeof(buf));
    EXPECT_EQ(format_local_time(c.now, "%Y-%m-%d %H:%M:%S", buf, c.size), c.ok);
    if (c.expected) {
      EXPECT_STREQ(buf, c.expected);
    } else {
      EXPECT_TRUE(std::regex_match(buf, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << buf;
    }
  }
}

// The zone the tests run in, restored when the case ends.
class SCOPED_TIME_ZONE {
 public:
  explicit SCOPED_TIME_ZONE(const char* zone) {
    const char* old = getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~SCOPED_TIME_ZONE() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

// The kept stamp reads as a stamp formatted afresh, second by second and
// after jumps, across the minutes, the days, a change of summer time and a
// leap second.
TEST(SecondStamp, ReadsAsAFreshStampAtEverySecond) {
  struct Case {
    const char* zone;
    time_t start;
    std::vector<int> steps;  // seconds from one stamp to the next; 1 repeated when one number
  } cases[] = {
      {"UTC", 1419128597, {0, 1, 1, 0, 59, 60, 3600, -1, -3600, 86400, 30, 29, 1}},
      {"Europe/Berlin", 1774745970 - 90, {1}},  // summer time begins at 01:00 UTC
      {"Australia/Eucla", 1419128597, {1, 13, 47, 7, 61}},
      {"right/UTC", 1483228826 - 70, {1}},  // 2016-12-31 23:59:60
      {"UTC", static_cast<time_t>(-1), {0, 1, 1, -2}},  // a failed clock, then a good one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    SCOPED_TIME_ZONE zone(c.zone);
    std::vector<int> steps = c.steps;
    if (steps.size() == 1) steps.assign(150, steps[0]);
    SECOND_STAMP stamp;
    time_t now = c.start;
    for (int step : steps) {
      now += step;
      SCOPED_TRACE(static_cast<long long>(now));
      stamp.move_to(now);
      char fresh[64];
      format_local_time(now, "%Y-%m-%d %H:%M:%S", fresh, sizeof(fresh));
      ASSERT_STREQ(stamp.text(), fresh);
      ASSERT_EQ(stamp.size(), strlen(fresh));
    }
  }
}

}  // namespace
