/*
 * Table-driven checks of the string helpers, with most tables centred on limits: exact fits, cuts,
 * empty strings and bytes of 128 or more. The copy and append tests look at the return value as
 * well as the buffer, since the returned length is how a caller learns of a cut. Both overloads of
 * strip_whitespace run on the same inputs and must agree.
 */
#include "lib/str_util.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

TEST(Strlcpy, CopiesWhatFitsAndReturnsTheSourceLength) {
  struct Case {
    const char* src;
    size_t size;
    const char* dst;
  } cases[] = {
      {"0123456789", 4, "012"},
      {"abc", 4, "abc"},
      {"abc", 1, ""},
      {"", 8, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    char dst[16];
    // The filler shows which bytes were written and leaves no stray terminator behind.
    std::memset(dst, '#', sizeof dst);
    EXPECT_EQ(strlcpy(dst, c.src, c.size), std::strlen(c.src));
    EXPECT_STREQ(dst, c.dst);
    // The first byte past the given size must be untouched: "abc" with size 4 fills indexes 0 to
    // 3, and index 4 stays '#'.
    EXPECT_EQ(dst[c.size], '#');
  }
}

TEST(Strlcpy, SizeZeroWritesNothing) {
  char dst[4] = "xyz";
  EXPECT_EQ(strlcpy(dst, "abc", 0), 3u);
  EXPECT_STREQ(dst, "xyz");
}

TEST(Strlcat, AppendsWhatFits) {
  struct Case {
    const char* dst;
    const char* src;
    size_t size;
    // The length an uncut result would have: "ab" and "cdefgh" give 2 + 6 = 8, although size 5
    // leaves room for only "cd".
    size_t result;
    const char* out;
  } cases[] = {
      {"ab", "cd", 8, 4, "abcd"},
      {"ab", "cdefgh", 5, 8, "abcd"},
      {"abcd", "e", 5, 5, "abcd"},
      {"", "xyz", 3, 3, "xy"},
      {"abc", "", 4, 3, "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dst) + "+" + c.src);
    char dst[16];
    std::memset(dst, '#', sizeof dst);
    std::strcpy(dst, c.dst);
    EXPECT_EQ(strlcat(dst, c.src, c.size), c.result);
    EXPECT_STREQ(dst, c.out);
  }
}

TEST(Strlcat, NeverLooksBeyondAnUnterminatedDestination) {
  char dst[4] = {'a', 'b', 'c', 'd'};
  // No terminator lies within the 4 bytes, so the result is 4 + 2 and the array stays as it was.
  EXPECT_EQ(strlcat(dst, "xy", sizeof dst), 6u);
  EXPECT_EQ(std::memcmp(dst, "abcd", 4), 0);
}

TEST(StripWhitespace, RemovesAsciiWhiteSpaceAtBothEnds) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {" \t\n\v\f\r abc \r\n", "abc"},
      {"a b", "a b"},
      {"   ", ""},
      {"", ""},
      {"\xa0x\xa0", "\xa0x\xa0"},
      {" \xe9 ", "\xe9"},
      {"\x85 x", "\x85 x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string buf = c.in;
    strip_whitespace(&buf[0]);
    // The char* overload moves the terminator but not buf.size(), so the comparison goes by C
    // string.
    EXPECT_STREQ(buf.c_str(), c.out.c_str());
    std::string str = c.in;
    strip_whitespace(str);
    EXPECT_EQ(str, c.out);
  }
}

TEST(ProjectDirName, MakesADirectoryNameOfAUrl) {
  // The small lengths show the order of steps: the name is cut to len - 1 characters first, and a
  // '_' left at the end is removed afterwards. Only one goes: "h/p__/" becomes "h_p___", then
  // "h_p__".
  struct Case {
    const char* url;
    size_t len;
    const char* out;
  } cases[] = {
      {"https://www.example.org/physics/", 256, "www.example.org_physics"},
      {"http://h.example:8080/a b/", 256, "h.example_8080_a_b"},
      {"http://h/p__/", 256, "h_p__"},
      {"plain-name_1.x", 256, "plain-name_1.x"},
      {"a://b://c", 256, "b___c"},
      {"http://caf\xc3\xa9/", 256, "caf__"},
      {"http://abcdef/", 4, "abc"},
      {"http://ab/cd", 4, "ab"},
      {"", 256, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Old text in the buffer shows that an empty URL still writes a terminator.
    char out[256] = "stale";
    project_dir_name(c.url, out, c.len);
    EXPECT_STREQ(out, c.out);
  }
}

TEST(IsFinite, RejectsInfinitiesAndNan) {
  // DBL_MIN / 2 is subnormal and still counts as finite.
  struct Case {
    double value;
    bool finite;
  } cases[] = {
      {0.0, true},
      {-1.5, true},
      {DBL_MAX, true},
      {DBL_MIN / 2, true},
      {std::numeric_limits<double>::infinity(), false},
      {-std::numeric_limits<double>::infinity(), false},
      {std::numeric_limits<double>::quiet_NaN(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(is_finite(c.value), c.finite);
  }
}

}  // namespace
