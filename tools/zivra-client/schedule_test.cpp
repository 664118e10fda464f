/*
 * Checks how the text of a schedule becomes entries and how the entries are put in order and
 * turned into control messages. The first three tests feed single lines to the parser from tables
 * of accepted and refused texts. The file reader then runs over small files in a temporary
 * directory, while sorting and the message lookup work on values built by hand. Each test makes
 * its own data, so none depends on another having run.
 */
#include "tools/zivra-client/schedule.h"

#include <gtest/gtest.h>

#include "lib/error_numbers.h"
#include "lib/testing/temp_dir.h"

namespace {

// The time and the action may be parted by blanks, a tab or a colon, and the time may have an
// exponent: "1e1 network_off" must come out as 10.
TEST(ScheduleEntry, ReadsTimesActionsAndSettings) {
  struct Case {
    const char* text;
    double at;
    SCHEDULE_ACTION action;
    size_t settings;
  } cases[] = {
      {"5 suspend", 5, ACTION_SUSPEND, 0},
      {"12.5 resume", 12.5, ACTION_RESUME, 0},
      {"0 quit", 0, ACTION_QUIT, 0},
      {"3:abort", 3, ACTION_ABORT, 0},
      {"  7\tnetwork_available  ", 7, ACTION_NETWORK_AVAILABLE, 0},
      {"30 reread_app_info cpu_usage_limit=50 max_bytes_sec_up=1000", 30,
       ACTION_REREAD_APP_INFO, 2},
      {"1e1 network_off", 10, ACTION_NETWORK_OFF, 0},
      {"11 network_on", 11, ACTION_NETWORK_ON, 0},
      {"2 heartbeats_off", 2, ACTION_HEARTBEATS_OFF, 0},
      {"4 heartbeats_on", 4, ACTION_HEARTBEATS_ON, 0},
      {"20.25:kill", 20.25, ACTION_KILL, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SCHEDULE_ENTRY e;
    std::string error;
    ASSERT_EQ(0, parse_schedule_entry(c.text, e, error)) << error;
    EXPECT_DOUBLE_EQ(c.at, e.at);
    EXPECT_EQ(c.action, e.action);
    EXPECT_EQ(c.settings, e.settings.size());
  }
}

// Hyphens in a setting's name become underscores on parsing, so cpu-usage-limit=25 is stored under
// cpu_usage_limit, with its value kept as text.
TEST(ScheduleEntry, SettingsAreNamedAsTheTableNamesThem) {
  SCHEDULE_ENTRY e;
  std::string error;
  ASSERT_EQ(0, parse_schedule_entry("1 reread_app_info cpu-usage-limit=25", e, error));
  ASSERT_EQ(1u, e.settings.size());
  EXPECT_EQ("cpu_usage_limit", e.settings[0].first);
  EXPECT_EQ("25", e.settings[0].second);
}

// The times nan, inf and -1 read as numbers but must be refused all the same, and "5s" because of
// what follows its number.
TEST(ScheduleEntry, RefusesWhatItCannotCarryOut) {
  struct Case {
    const char* text;
    const char* error_part;
  } cases[] = {
      {"", "not TIME ACTION"},
      {"5", "not TIME ACTION"},
      {"soon suspend", "bad time"},
      {"-1 suspend", "bad time"},
      {"nan suspend", "bad time"},
      {"inf suspend", "bad time"},
      {"5s suspend", "bad time"},
      {"5 snooze", "unknown action"},
      {"5 suspend now", "takes no settings"},
      {"5 reread_app_info cpu_usage_limit", "not NAME=VALUE"},
      {"5 reread_app_info colour=red", "unknown setting"},
      {"5 reread_app_info cpu_usage_limit=150", "at most 100"},
      {"5 reread_app_info max_bytes_sec_down=-5", "negative"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SCHEDULE_ENTRY e;
    // 99 serves as a marker: a refused text must leave the time already in the entry as it was.
    e.at = 99;
    std::string error;
    EXPECT_EQ(ERR_INVALID_PARAM, parse_schedule_entry(c.text, e, error));
    EXPECT_NE(std::string::npos, error.find(c.error_part)) << error;
    EXPECT_EQ(99, e.at);
  }
}

TEST(ScheduleFile, SkipsCommentsAndNamesTheBadLine) {
  TEMP_DIR dir;
  // A comment, an empty line, an indented comment and a CR LF ending must leave two entries.
  // Resume at 2 stays ahead of suspend at 1, so reading keeps the file's order.
  ASSERT_TRUE(write_test_file(dir.file("good"), "# a job\n\n2 resume\n  # indented\n1 suspend\r\n"));
  std::vector<SCHEDULE_ENTRY> entries;
  std::string error;
  ASSERT_EQ(0, read_schedule_file(dir.file("good"), entries, error)) << error;
  ASSERT_EQ(2u, entries.size());
  EXPECT_EQ(ACTION_RESUME, entries[0].action);

  ASSERT_TRUE(write_test_file(dir.file("bad"), "1 suspend\n2 snooze\n"));
  EXPECT_EQ(ERR_INVALID_PARAM, read_schedule_file(dir.file("bad"), entries, error));
  EXPECT_NE(std::string::npos, error.find(dir.file("bad") + ":2:")) << error;
  EXPECT_EQ(ERR_FOPEN, read_schedule_file(dir.file("missing"), entries, error));
}

TEST(ScheduleOrder, ByTimeKeepingTheOrderOfEqualTimes) {
  // Times 5, 1, 5, 1 make the sort move entries past each other, while suspend must stay before
  // resume and quit before abort.
  std::vector<SCHEDULE_ENTRY> entries(4);
  entries[0].at = 5;
  entries[0].action = ACTION_QUIT;
  entries[1].at = 1;
  entries[1].action = ACTION_SUSPEND;
  entries[2].at = 5;
  entries[2].action = ACTION_ABORT;
  entries[3].at = 1;
  entries[3].action = ACTION_RESUME;
  sort_schedule(entries);
  SCHEDULE_ACTION order[] = {ACTION_SUSPEND, ACTION_RESUME, ACTION_QUIT, ACTION_ABORT};
  for (size_t i = 0; i < 4; i++) EXPECT_EQ(order[i], entries[i].action) << i;
}

TEST(ScheduleActions, ControlMessagesOfTheControlActions) {
  EXPECT_STREQ("<suspend/>", action_control_message(ACTION_SUSPEND));
  EXPECT_STREQ("<resume/>", action_control_message(ACTION_RESUME));
  EXPECT_STREQ("<quit/>", action_control_message(ACTION_QUIT));
  EXPECT_STREQ("<abort/>", action_control_message(ACTION_ABORT));
  EXPECT_STREQ("<network_available/>", action_control_message(ACTION_NETWORK_AVAILABLE));
  EXPECT_STREQ("<reread_app_info/>", action_control_message(ACTION_REREAD_APP_INFO));
  // A kill has no message because the session kills the process itself; the lookup gives an empty
  // string, not null.
  EXPECT_STREQ("", action_control_message(ACTION_KILL));
}

}  // namespace
