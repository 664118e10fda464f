/*
 * Checks the text of the status line and the moments at which the display writes it. The display
 * tests pass a temporary stream to STATUS_DISPLAY, feed it views with made-up elapsed times and
 * read the stream back, so ten-second gaps are tested without waiting.
 */
#include "tools/zivra-client/status_line.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "lib/file_util.h"
#include "lib/testing/temp_dir.h"

namespace {

TEST(StatusLine, StateBarPercentTimesAndCheckpoints) {
  struct Case {
    STATUS_VIEW view;
    const char* line;
  } cases[] = {
      {{"starting", false, 0, 0, false, 0, 0},
       "starting   [--------------------]    -    elapsed  0:00:00  cpu        -  checkpoints   0"},
      {{"running", true, 0.45, 65, true, 31.9, 2},
       "running    [#########-----------]  45.0%  elapsed  0:01:05  cpu  0:00:31  checkpoints   2"},
      {{"suspended", true, 1, 3725, true, 7200, 12},
       "suspended  [####################] 100.0%  elapsed  1:02:05  cpu  2:00:00  checkpoints  12"},
      {{"running", true, 1.7, -4, true, 0, 0},
       "running    [####################] 100.0%  elapsed  0:00:00  cpu  0:00:00  checkpoints   0"},
      {{"running", true, -0.2, 0, true, 0, 0},
       "running    [--------------------]   0.0%  elapsed  0:00:00  cpu  0:00:00  checkpoints   0"},
      {{"running", true, 0.5, 40000, true, 36001, 100},
       "running    [##########----------]  50.0%  elapsed 11:06:40  cpu 10:00:01  checkpoints 100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.line, format_status_line(c.view));
  }
}

// C requires a flush or a repositioning between writing and reading the same stream; rewind() also
// goes back to the first byte.
std::string shown(FILE* f) {
  fflush(f);
  rewind(f);
  std::string text;
  int c;
  while ((c = fgetc(f)) != EOF) text += static_cast<char>(c);
  return text;
}

STATUS_VIEW view_at(const char* state, double elapsed) {
  STATUS_VIEW v;
  v.state = state;
  v.elapsed = elapsed;
  return v;
}

TEST(StatusDisplay, PlainLinesOnStateChangesAndEveryTenSeconds) {
  FILE* f = tmpfile();
  ASSERT_TRUE(f);
  STATUS_DISPLAY d(f, true, false);
  // Steps of 0.5 are exact in binary, so 14 - 4 is exactly 10 and the line is due at 14, not one
  // step later.
  for (double t = 0; t < 26; t += 0.5) d.update(view_at(t < 3 || t >= 4 ? "running" : "suspended", t));
  d.finish();
  std::string text = shown(f);
  fclose(f);
  // running at 0, suspended at 3, running at 4, then 14 and 24, and the last
  // values (25.5 s) at the end.
  int lines = 0;
  for (char c : text) lines += c == '\n';
  // Five lines come from update() and the sixth from finish().
  EXPECT_EQ(6, lines) << text;
  EXPECT_NE(text.find(format_status_line(view_at("running", 25.5)) + "\n"), std::string::npos);
  EXPECT_EQ(std::string::npos, text.find('\r'));
}

TEST(StatusDisplay, TerminalRedrawsOneLineInPlace) {
  FILE* f = tmpfile();
  ASSERT_TRUE(f);
  STATUS_DISPLAY d(f, true, true);
  d.update(view_at("running", 0));
  d.update(view_at("running", 0.5));  // the same line: not drawn again
  d.update(view_at("running", 1));
  // The latest line is already drawn, so finish() adds only the line end.
  d.finish();
  std::string text = shown(f);
  fclose(f);
  EXPECT_EQ(std::string("\r") + format_status_line(view_at("running", 0)) + "\033[K\r" +
                format_status_line(view_at("running", 1)) + "\033[K\n",
            text);
}

// The first view has neither fraction nor cpu time, so their placeholders must be as wide as real
// values.
TEST(StatusDisplay, TheColumnsStayWhereTheyAre) {
  const std::string before = format_status_line({"starting", false, 0, 0, false, 0, 0});
  const std::string after = format_status_line({"running", true, 0.5, 7, true, 3, 1});
  ASSERT_EQ(before.size(), after.size());
  for (const char* label : {"elapsed", "cpu", "checkpoints"}) {
    EXPECT_EQ(before.find(label), after.find(label)) << label;
  }
}

TEST(StatusDisplay, DisabledShowsNothing) {
  FILE* f = tmpfile();
  ASSERT_TRUE(f);
  // The terminal form is on, so only `enabled` can keep the output empty.
  STATUS_DISPLAY d(f, false, true);
  d.update(view_at("running", 0));
  d.finish();
  EXPECT_EQ("", shown(f));
  fclose(f);
}

}  // namespace
