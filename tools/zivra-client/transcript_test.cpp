/*
 * Checks the exact text of the transcript's pieces: how strings are escaped, how fields are
 * joined, and what complete lines look like on disk. The last test also covers the protocol error
 * count and an open that fails.
 */
#include "tools/zivra-client/transcript.h"

#include <gtest/gtest.h>

#include <cmath>

#include "lib/file_util.h"
#include "lib/testing/temp_dir.h"

namespace {

TEST(JsonString, EscapesWhatJsonRequiresAndKeepsValidUtf8) {
  // `in` is a std::string, so a case can hold a zero byte when its length is given.
  struct Case {
    std::string in;
    const char* out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nnext\ttab", "\"line\\nnext\\ttab\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
      {std::string("nul\0in", 6), "\"nul\\u0000in\""},
      {"\xc3\xa9t\xc3\xa9", "\"\xc3\xa9t\xc3\xa9\""},
      {"\xe2\x82\xac", "\"\xe2\x82\xac\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"\xe9t\xe9", "\"\\u00e9t\\u00e9\""},              // Latin-1 bytes
      {"\xc3", "\"\\u00c3\""},                           // cut sequence
      {"\xc0\xaf", "\"\\u00c0\\u00af\""},                // overlong
      {"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},     // surrogate
      {"\xf4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\""},  // above U+10FFFF
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(c.out, json_string(c.in));
  }
}

TEST(JsonFields, KeepTheirOrderAndForms) {
  JSON_FIELDS f;
  f.text("s", "x").number("d", 0.25).number("inf", INFINITY).integer("i", -7)
      .boolean("b", true).raw("o", "{\"k\":1}");
  // Every field brings its own leading comma, the first included, because record() places the body
  // straight after the event.
  EXPECT_EQ(",\"s\":\"x\",\"d\":0.25,\"inf\":null,\"i\":-7,\"b\":true,\"o\":{\"k\":1}", f.body());
  EXPECT_EQ("1e+300", json_number(1e300));
}

TEST(Transcript, OneFlushedLinePerEventAndProtocolErrorsCounted) {
  TEMP_DIR dir;
  std::string path = dir.file("t.jsonl");
  TRANSCRIPT t;
  ASSERT_EQ(0, t.open(path));
  t.record(1.23456, 1, "status", JSON_FIELDS().text("text", "a\nb"));
  t.record(2, 2, "protocol_error", JSON_FIELDS().text("reason", "r"));
  std::string content;
  ASSERT_EQ(0, read_file_string(path.c_str(), content));  // flushed while open
  // The time is rounded to three decimals: 1.23456 becomes 1.235 and 2 becomes 2.000.
  EXPECT_EQ(
      "{\"time\":1.235,\"run\":1,\"event\":\"status\",\"text\":\"a\\nb\"}\n"
      "{\"time\":2.000,\"run\":2,\"event\":\"protocol_error\",\"reason\":\"r\"}\n",
      content);
  EXPECT_EQ(1, t.protocol_errors());
  // This comes last because open() closes the current file before it tries the new path.
  EXPECT_NE(0, t.open(dir.file("no/such/dir/t.jsonl")));
}

}  // namespace
