#include "lib/wrapper_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "lib/testing/stderr_capture.h"

namespace {

TEST(WrapperLogTest, OneLineWithTimeAndProcessId) {
  STDERR_CAPTURE capture;
  EXPECT_EQ(wrapper_log("Detected: %s (%d)", "x", 5), 15);
  EXPECT_EQ(wrapper_log(nullptr), 0);
  EXPECT_EQ(wrapper_log("\n%s", "   NOTE: first\n    second\n"), 27);
  const std::string text = capture.text();
  const std::string pid = std::to_string(getpid());
  const std::regex shape("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\(" + pid +
                         "\\): Detected: x \\(5\\)\n"
                         "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\(" + pid +
                         "\\): \n   NOTE: first\n    second\n\n$");
  EXPECT_TRUE(std::regex_match(text, shape)) << text;
}

}  // namespace
