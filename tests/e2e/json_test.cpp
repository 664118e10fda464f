// The transcript reader's JSON parser: the forms the client writes, and
// lines that must be refused rather than misread.
#include <gtest/gtest.h>

#include "tests/e2e/json.h"

namespace e2e {
namespace {

// One line with every kind of value, including a nested object, an array and an escaped quote.
TEST(Json, ReadsATranscriptLine) {
  JSON_VALUE v;
  std::string error;
  ASSERT_TRUE(parse_json(
      "{\"time\":1.250,\"run\":2,\"event\":\"status\",\"values\":{\"current_cpu_time\":3.5e-1,"
      "\"fraction_done\":0},\"command\":[\"a\",\"b\\\"c\"],\"exists\":true,\"cpu\":null}",
      v, error))
      << error;
  EXPECT_EQ(v.number_of("time"), 1.25);
  EXPECT_EQ(v.number_of("run"), 2);
  EXPECT_EQ(v.text_of("event"), "status");
  // Stops the test here if the member is missing, before the next lines dereference it.
  ASSERT_NE(v.get("values"), nullptr);
  EXPECT_EQ(v.get("values")->number_of("current_cpu_time"), 0.35);
  EXPECT_TRUE(v.get("values")->has("fraction_done"));
  ASSERT_EQ(v.get("command")->items.size(), 2u);
  EXPECT_EQ(v.get("command")->items[1].text, "b\"c");
  EXPECT_TRUE(v.bool_of("exists"));
  EXPECT_EQ(v.get("cpu")->kind, JSON_VALUE::NUL);
  // A null member is present but is no number, so the fallback of -1 comes back.
  EXPECT_EQ(v.number_of("cpu", -1), -1);
}

TEST(Json, DecodesEscapes) {
  JSON_VALUE v;
  std::string error;
  ASSERT_TRUE(parse_json("\"a\\nb\\t\\u00e9\\ud83d\\ude00\\/\"", v, error)) << error;
  EXPECT_EQ(v.text, "a\nb\t\xc3\xa9\xf0\x9f\x98\x80/");
}

TEST(Json, RefusesWhatIsNotJson) {
  struct Case {
    const char* text;
  } cases[] = {
      {""}, {"{"}, {"{\"a\":}"}, {"{\"a\":1,}"}, {"[1 2]"}, {"\"open"}, {"{\"a\":1} x"},
      {"{a:1}"}, {"\"tab\there\""}, {"\"\\x\""}, {"\"\\u12\""}, {"tru"}, {"-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    JSON_VALUE v;
    // Fresh for each case, so a message left by an earlier one cannot satisfy the check below.
    std::string error;
    EXPECT_FALSE(parse_json(c.text, v, error));
    EXPECT_NE(error, "");
  }
}

TEST(Json, RefusesNestingThatWouldExhaustTheStack) {
  JSON_VALUE v;
  std::string error;
  // The depth limit ends this long before the 10000th bracket; the 20 levels of the next check lie
  // well within it.
  EXPECT_FALSE(parse_json(std::string(10000, '[') + std::string(10000, ']'), v, error));
  EXPECT_TRUE(parse_json(std::string(20, '[') + std::string(20, ']'), v, error)) << error;
}

}  // namespace
}  // namespace e2e
