/*
 * Checks the text put before each runtime message: its shape, its bound in a short buffer, and the
 * message following it on standard error.
 */
#include <unistd.h>

#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "lib/testing/stderr_capture.h"
#include "runtime/runtime_log.h"
#include "runtime/testing/test_client.h"
#include "runtime/zivra_api.h"

namespace {

TEST(LogPrefix, TimeAndProcessId) {
  char buf[256];
  EXPECT_EQ(buf, zivra_log_prefix(buf, sizeof(buf)));
  // regex_match must cover the whole text, so a trailing blank would fail here.
  std::regex form("[0-2][0-9]:[0-5][0-9]:[0-6][0-9] \\(" + std::to_string(getpid()) + "\\):");
  EXPECT_TRUE(std::regex_match(std::string(buf), form)) << buf;
}

TEST(LogPrefix, BoundedAndTerminated) {
  char buf[8];
  memset(buf, 'x', sizeof(buf));
  zivra_log_prefix(buf, 6);
  // A length of 6 leaves room for 5 characters and the NUL; buf[6] must keep its 'x'.
  EXPECT_EQ(5u, strlen(buf));
  EXPECT_EQ('x', buf[6]);
}

TEST(RuntimeLog, PrefixThenText) {
  STDERR_CAPTURE err;
  runtime_log(" Can't acquire lockfile (%d) - waiting %ds\n", -154, 35);
  std::string text = err.text();
  std::string pid = "(" + std::to_string(getpid()) + "): Can't acquire";
  EXPECT_NE(std::string::npos, text.find(pid)) << text;
  EXPECT_EQ(text.size() - 1, text.find(" - waiting 35s\n") + 14);
}

}  // namespace
