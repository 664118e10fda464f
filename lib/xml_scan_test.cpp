/*
 * Checks the scanners that search raw text for a tag or attribute without a parser, and the two
 * helpers that build malloc'ed strings. The text scanners use plain substring search and do not
 * check that the document is well formed, so many rows pin what they accept or ignore. Output
 * buffers start with a marker to show whether a failed call wrote to them. Heap results go into a
 * HeapString, which frees them even when an assertion leaves the test early.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/error_numbers.h"
#include "lib/testing/text_file.h"
#include "lib/xml_parser.h"

namespace {

// The text is cut to len - 1 raw characters first, then stripped and unescaped, so a reference
// counts at its full written length. A missing tag or a missing next angle bracket returns before
// anything is written, which keeps the marker.
TEST(ScanStr, TakesTheTextAfterTheTag) {
  struct Case {
    const char* text;
    size_t len;
    bool ok;
    const char* out;
  } cases[] = {
      {"<soft_link>../../projects/p/file</soft_link>\n", 64, true, "../../projects/p/file"},
      {"junk <soft_link>  a &amp; b \n</soft_link>", 64, true, "a & b"},
      {"<soft_link></soft_link>", 64, true, ""},
      {"<soft_link>abcdef</soft_link>", 4, true, "abc"},
      {"<soft_link>abcdef", 64, false, "untouched"},
      {"<other>x</other>", 64, false, "untouched"},
      {"", 64, false, "untouched"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char out[64] = "untouched";
    EXPECT_EQ(scan_str(c.text, "<soft_link>", out, c.len), c.ok);
    EXPECT_STREQ(out, c.out);
  }
}

// scan_string goes through a 1024-byte buffer, so 2000 characters are cut to 1023 and the call
// still reports success.
TEST(ScanString, HoldsUpTo1023Characters) {
  std::string value(2000, 'v');
  std::string out;
  ASSERT_TRUE(scan_string(("<a>" + value + "</a>").c_str(), "<a>", out));
  EXPECT_EQ(out, value.substr(0, 1023));
  EXPECT_FALSE(scan_string("<b>x</b>", "<a>", out));
}

// Looser than the parser's parse_bool: strtol stops at the first character it can't use, so no
// gives 0 and reads as false, and 7 with trailing text is true even without an end tag. Only a
// number that overflows a long sets errno and fails. The bare name without brackets matches no tag
// form and fails too.
TEST(ScanBool, ReadsTheSelfClosingOrNumericForm) {
  struct Case {
    const char* text;
    bool ok;
    bool value;
  } cases[] = {
      {"<suspend_network/>", true, true},
      {"<x/><suspend_network />", true, true},
      {"<suspend_network>1</suspend_network>", true, true},
      {"<suspend_network>0</suspend_network>", true, false},
      {"<suspend_network>  0x10</suspend_network>", true, true},
      {"<suspend_network>7 trailing", true, true},
      {"<suspend_network>no</suspend_network>", true, false},
      {"<suspend_network>99999999999999999999</suspend_network>", false, false},
      {"suspend_network", false, false},
      {"<network>1</network>", false, false},
  };
  for (bool untouched : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.text);
      bool value = untouched;
      EXPECT_EQ(scan_bool(c.text, "suspend_network", value), c.ok);
      EXPECT_EQ(value, c.ok ? c.value : untouched);
    }
  }
}

// The output is emptied before the search, so a missing name or quote gives an empty string, not
// the stale one. With a length of 3, home is cut to ho.
TEST(ScanAttr, TakesTheQuotedValueAfterTheName) {
  struct Case {
    const char* text;
    size_t len;
    const char* out;
  } cases[] = {
      {"<venue name=\"home\">", 64, "home"},
      {"<venue kind=\"x\" name=\"work\">", 64, "work"},
      {"<venue name=\"\">", 64, ""},
      {"<venue name=\"home\">", 3, "ho"},
      {"<venue name=\"home>", 64, ""},
      {"<venue name=home>", 64, ""},
      {"<venue>", 64, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char out[64] = "stale";
    scan_attr(c.text, "name", out, c.len);
    EXPECT_STREQ(out, c.out);
  }
}

// A malloc'ed string, freed whatever the test does.
struct HeapString {
  // Starts as null because append_realloc takes null for an empty string, and so that a failed
  // read_element_copy can be seen to have stored nothing.
  char* text = nullptr;
  ~HeapString() { std::free(text); }
};

// The stream is taken to stand after the start tag, which the copy writes anew with a newline; the
// first row's leading newline therefore yields a blank line. The line holding the end tag is
// replaced by the bare tag, so text before and after it on that line is lost. A final line without
// a newline still gets one.
TEST(ReadElementCopy, CopiesLinesUpToTheEndTag) {
  const std::string long_line(600, 'L');
  struct Case {
    std::string file;
    std::string copy;
    std::string rest;
  } cases[] = {
      {"\n<a>1</a>\n  <b>x</b>\n</project_preferences>\nrest\n",
       "<project_preferences>\n\n<a>1</a>\n  <b>x</b>\n</project_preferences>\n", "rest\n"},
      {"<a>1</a> </project_preferences> dropped too\nrest\n",
       "<project_preferences>\n</project_preferences>\n", "rest\n"},
      {long_line + "\n</project_preferences>",
       "<project_preferences>\n" + long_line + "\n</project_preferences>\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.substr(0, 40));
    TEXT_FILE f(c.file);
    ASSERT_NE(f.get(), nullptr);
    HeapString copy;
    ASSERT_EQ(read_element_copy(f.get(), "project_preferences", copy.text), 0);
    EXPECT_STREQ(copy.text, c.copy.c_str());
    // Shows that reading stopped right after the line with the end tag; at the end of the file
    // fgets returns null and the remainder counts as empty.
    char line[64] = "";
    if (!std::fgets(line, sizeof line, f.get())) line[0] = '\0';
    EXPECT_EQ(std::string(line), c.rest);
  }
}

TEST(ReadElementCopy, FailsWithoutTheEndTag) {
  struct Case {
    const char* what;
    std::string file;
  } cases[] = {
      {"end of file", "<a>1</a>\n<b>\n"},
      {"end tag after a NUL byte", std::string("<a>1</a>\0\n</project_preferences>\n", 33)},
      {"empty file", "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TEXT_FILE f(c.file);
    ASSERT_NE(f.get(), nullptr);
    HeapString copy;
    EXPECT_EQ(read_element_copy(f.get(), "project_preferences", copy.text), ERR_XML_PARSE);
    EXPECT_EQ(copy.text, nullptr);
  }
}

// Lines of any length are read whole: an end tag far into a line is found,
// and a copy of megabytes (project preferences) comes back byte for byte.
TEST(ReadElementCopy, LongLinesAndLargeElements) {
  std::string big;
  // The running number makes the lines differ, so a lost, repeated or swapped line would change
  // the result.
  for (int i = 0; big.size() < 10 * 1024 * 1024; i++) big += "<p" + std::to_string(i) + ">v</p>\n";
  struct Case {
    const char* what;
    std::string file, copy;
  } cases[] = {
      {"end tag after 250 bytes on its line", std::string(250, 'x') + "</project_preferences>\n",
       "<project_preferences>\n</project_preferences>\n"},
      {"ten megabytes", big + "</project_preferences>\n",
       "<project_preferences>\n" + big + "</project_preferences>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TEXT_FILE f(c.file);
    ASSERT_NE(f.get(), nullptr);
    HeapString copy;
    ASSERT_EQ(read_element_copy(f.get(), "project_preferences", copy.text), 0);
    // A plain comparison, so that a mismatch does not print megabytes of text.
    EXPECT_TRUE(copy.text == c.copy) << "copy differs";
  }
}

// The first call starts from null, where realloc acts as malloc; appending an empty string must
// keep the content and its terminator.
TEST(AppendRealloc, GrowsAHeapString) {
  HeapString s;
  ASSERT_EQ(append_realloc(s.text, "<a>"), 0);
  ASSERT_EQ(append_realloc(s.text, ""), 0);
  ASSERT_EQ(append_realloc(s.text, "1</a>\n"), 0);
  EXPECT_STREQ(s.text, "<a>1</a>\n");
}

}  // namespace
