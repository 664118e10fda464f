/*
 * Reads log lines back through a STDERR_CAPTURE, which each test sets up before its first logging
 * call. The helper is_line_of matches the varying part, stamp and pid, against a pattern and
 * compares the message exactly. The cases cover the returned length, the time in the stamp, lines
 * beyond the stack buffer, text that must not be formatted, and two threads logging at once.
 */
#include "lib/wrapper_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "lib/log_prefix.h"
#include "lib/testing/stderr_capture.h"

namespace {

std::string prefix_shape() {
  return "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\(" + std::to_string(getpid()) + "\\): ";
}

// Whether line (without its newline) is a log line of message. Checked
// without a regular expression over the message: those recurse on long text.
bool is_line_of(const std::string& line, const std::string& message) {
  // The first "): " ends the prefix, so a message may hold the same characters later on.
  const size_t colon = line.find("): ");
  if (colon == std::string::npos) return false;
  return std::regex_match(line.substr(0, colon + 3), std::regex(prefix_shape())) &&
         line.compare(colon + 3, std::string::npos, message) == 0;
}

TEST(WrapperLogTest, OneLineWithTimeAndProcessId) {
  STDERR_CAPTURE capture;
  EXPECT_EQ(wrapper_log("Detected: %s (%d)", "x", 5), 15);
  EXPECT_EQ(wrapper_log(nullptr), 0);
  // The count leaves out the prefix and the added newline: 1 + 15 + 11 = 27.
  EXPECT_EQ(wrapper_log("\n%s", "   NOTE: first\n    second\n"), 27);
  const std::string text = capture.text();
  const std::regex shape("^" + prefix_shape() + "Detected: x \\(5\\)\n" + prefix_shape() +
                         "\n   NOTE: first\n    second\n\n$");
  EXPECT_TRUE(std::regex_match(text, shape)) << text;
}

TEST(WrapperLogTest, TheStampIsTheLocalTimeOfTheLine) {
  char before[64], after[64];
  STDERR_CAPTURE capture;
  // The second may tick over around the call, so the stamp may equal the time taken before it or
  // after it.
  format_local_time(time(nullptr), "%Y-%m-%d %H:%M:%S", before, sizeof(before));
  wrapper_log("now");
  format_local_time(time(nullptr), "%Y-%m-%d %H:%M:%S", after, sizeof(after));
  const std::string stamp = capture.text().substr(0, 19);
  EXPECT_TRUE(stamp == before || stamp == after) << stamp << " not " << before;
}

// Lines far longer than any buffer, from the messages and from literal text.
TEST(WrapperLogTest, LongLinesAreWrittenWhole) {
  // The prefix takes at least 25 characters, so even 1000 overflows the 1024-byte line buffer and
  // goes through the heap string.
  for (size_t size : {1000u, 1023u, 1024u, 5000u, 70000u}) {
    SCOPED_TRACE(size);
    const std::string message(size, 'm');
    STDERR_CAPTURE capture;
    EXPECT_EQ(wrapper_log("<%s>", message.c_str()), static_cast<int>(size + 2));
    wrapper_log_text(message.data(), message.size());
    std::istringstream in(capture.text());
    std::string first, second, more;
    ASSERT_TRUE(std::getline(in, first) && std::getline(in, second));
    EXPECT_TRUE(is_line_of(first, "<" + message + ">"));
    EXPECT_TRUE(is_line_of(second, message));
    EXPECT_FALSE(std::getline(in, more));
  }
}

TEST(WrapperLogTest, LiteralTextIsNotAFormatAndEndsAtANul) {
  // The text is a std::string built with an explicit length, 19 in the NUL case, so that the bytes
  // after the NUL really reach the logger.
  struct Case {
    std::string text;
    const char* written;
  } cases[] = {
      {"Guest Log: 100% done %s %n", "Guest Log: 100% done %s %n"},
      {std::string("Guest Log: cut\0here", 19), "Guest Log: cut"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    STDERR_CAPTURE capture;
    wrapper_log_text(c.text.data(), c.text.size());
    const std::string text = capture.text();
    const size_t colon = text.find("): ");
    ASSERT_NE(colon, std::string::npos) << text;
    EXPECT_EQ(text.substr(colon + 3), std::string(c.written) + "\n");
  }
}

// The main thread and the timer thread both log: their lines never mix.
TEST(WrapperLogTest, LinesOfTwoThreadsDoNotMix) {
  const int lines = 200;
  STDERR_CAPTURE capture;
  // At 3000 characters a line takes the heap path. The constant lines needs no capture, because
  // its value is known at compile time.
  auto logger = [](char mark) {
    const std::string text(3000, mark);
    for (int i = 0; i < lines; ++i) wrapper_log("%s", text.c_str());
  };
  std::thread a(logger, 'a'), b(logger, 'b');
  a.join();
  b.join();
  std::istringstream in(capture.text());
  const std::string all_a(3000, 'a'), all_b(3000, 'b');
  int seen = 0;
  // A mixed line ends the test at once; the final count catches lines that were lost.
  for (std::string line; std::getline(in, line); ++seen) {
    ASSERT_TRUE(is_line_of(line, all_a) || is_line_of(line, all_b)) << "line " << seen;
  }
  EXPECT_EQ(seen, 2 * lines);
}

}  // namespace
