#include "lib/log_prefix.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <regex>
#include <string>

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

}  // namespace
