/*
 * Exercises the preference reader and writer purely through text. Most read tests hand a fragment
 * to one helper, which wraps it in the outer element and returns the record, mask, venue result
 * and status together. The tests then compare the record with the mask, because a corrected value
 * and an ignored one can leave the same number behind and differ only in the flag. Tests that need
 * the parser's position, an unfinished input or a single day build their own parser. The writer is
 * checked against fixed text first, then by reading its output back and writing it again.
 */
#include "lib/prefs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/error_numbers.h"
#include "lib/init_data_test_support.h"
#include "lib/time_util.h"

namespace {

// Outcome of one read. A new record and mask are built for each, so a flag found true was set by
// that read alone and nothing carries over between table rows.
struct PARSED {
  GLOBAL_PREFS prefs;
  GLOBAL_PREFS_MASK mask;
  bool found_venue = false;
  int status = 0;
};

// Wraps `inner` in the start and end tags, so that a complete fragment ends the read normally.
// parse() expects the parser to be past the start tag already, and nothing here steps over it, so
// TEXT_PARSER has to. The status is only passed on; a caller that needs a successful read must
// check it.
PARSED parse_prefs(const std::string& inner, const char* venue = "") {
  PARSED out;
  TEXT_PARSER p("<global_preferences>" + inner + "</global_preferences>");
  out.status = out.prefs.parse(p.xp(), venue, out.found_venue, out.mask);
  return out;
}

// Covers the constructor alone, with no read involved. These booleans differ from what an empty
// element gives: `run_if_user_active` is true here but false after a read without it, and
// `network_wifi_only` is the other way round.
TEST(GlobalPrefsTest, Defaults) {
  GLOBAL_PREFS p;
  EXPECT_EQ(p.battery_charge_min_pct, 90);
  EXPECT_EQ(p.battery_max_temperature, 40);
  EXPECT_TRUE(p.confirm_before_connecting);
  EXPECT_EQ(p.cpu_scheduling_period_minutes, 60);
  EXPECT_EQ(p.cpu_usage_limit, 100);
  EXPECT_EQ(p.disk_interval, 60);
  EXPECT_EQ(p.disk_max_used_pct, 90);
  EXPECT_EQ(p.disk_min_free_gb, 0.1);
  EXPECT_EQ(p.idle_time_to_run, 3);
  EXPECT_EQ(p.ram_max_used_busy_frac, 0.5);
  EXPECT_EQ(p.ram_max_used_idle_frac, 0.9);
  EXPECT_TRUE(p.run_if_user_active);
  EXPECT_FALSE(p.network_wifi_only);
  EXPECT_EQ(p.suspend_cpu_usage, 25);
  EXPECT_EQ(p.vm_max_used_frac, 0.75);
  EXPECT_EQ(p.work_buf_additional_days, 0.5);
  EXPECT_EQ(p.work_buf_min_days, 0.1);
  EXPECT_FALSE(p.cpu_times.present);
  EXPECT_FALSE(p.net_times.week[3].present);
}

// What an element gives, one element per case, with the flag it sets.
TEST(GlobalPrefsTest, ValueRules) {
  // Out-of-range input is treated in two ways. A `cpu_usage_limit` of 150 is ignored: the default
  // 100 stays and the flag remains false. A `max_ncpus_pct` of 250 is corrected to 100 and flagged
  // as accepted. Zero also varies by element: it becomes 1.0 for the two ram percentages, stays 0
  // for `vm_max_used_pct`, and gives 60 for the scheduling period. A `disk_max_used_gb` of -2 is
  // kept as it is.
  struct Case {
    const char* element;
    // A pointer to member lets a row name the field that receives the value, which need not share
    // the element's name: `vm_max_used_pct` 60 lands in `vm_max_used_frac` as 0.6.
    double GLOBAL_PREFS::*field;
    double expected;
    bool GLOBAL_PREFS_MASK::*flag;
    // The only evidence in some rows: `cpu_usage_limit` ends at 100 both for the ignored 0 and for
    // the accepted 100.
    bool flag_set;
  } cases[] = {
      {"<cpu_usage_limit>0</cpu_usage_limit>", &GLOBAL_PREFS::cpu_usage_limit, 100,
       &GLOBAL_PREFS_MASK::cpu_usage_limit, false},
      {"<cpu_usage_limit>150</cpu_usage_limit>", &GLOBAL_PREFS::cpu_usage_limit, 100,
       &GLOBAL_PREFS_MASK::cpu_usage_limit, false},
      {"<cpu_usage_limit>-5</cpu_usage_limit>", &GLOBAL_PREFS::cpu_usage_limit, 100,
       &GLOBAL_PREFS_MASK::cpu_usage_limit, false},
      {"<cpu_usage_limit>50</cpu_usage_limit>", &GLOBAL_PREFS::cpu_usage_limit, 50,
       &GLOBAL_PREFS_MASK::cpu_usage_limit, true},
      {"<cpu_usage_limit>100</cpu_usage_limit>", &GLOBAL_PREFS::cpu_usage_limit, 100,
       &GLOBAL_PREFS_MASK::cpu_usage_limit, true},
      {"<max_ncpus_pct>250</max_ncpus_pct>", &GLOBAL_PREFS::max_ncpus_pct, 100,
       &GLOBAL_PREFS_MASK::max_ncpus_pct, true},
      {"<max_ncpus_pct>-3</max_ncpus_pct>", &GLOBAL_PREFS::max_ncpus_pct, 0,
       &GLOBAL_PREFS_MASK::max_ncpus_pct, true},
      {"<work_buf_min_days>-1</work_buf_min_days>", &GLOBAL_PREFS::work_buf_min_days, 0,
       &GLOBAL_PREFS_MASK::work_buf_min_days, true},
      {"<max_bytes_sec_up>-1</max_bytes_sec_up>", &GLOBAL_PREFS::max_bytes_sec_up, 0,
       &GLOBAL_PREFS_MASK::max_bytes_sec_up, true},
      {"<max_bytes_sec_down>nan</max_bytes_sec_down>", &GLOBAL_PREFS::max_bytes_sec_down, 0,
       &GLOBAL_PREFS_MASK::max_bytes_sec_down, true},
      {"<max_bytes_sec_down>2048</max_bytes_sec_down>", &GLOBAL_PREFS::max_bytes_sec_down, 2048,
       &GLOBAL_PREFS_MASK::max_bytes_sec_down, true},
      {"<ram_max_used_busy_pct>0</ram_max_used_busy_pct>", &GLOBAL_PREFS::ram_max_used_busy_frac,
       1.0, &GLOBAL_PREFS_MASK::ram_max_used_busy_frac, true},
      {"<ram_max_used_busy_pct>50</ram_max_used_busy_pct>",
       &GLOBAL_PREFS::ram_max_used_busy_frac, 0.5, &GLOBAL_PREFS_MASK::ram_max_used_busy_frac,
       true},
      {"<ram_max_used_idle_pct>0</ram_max_used_idle_pct>", &GLOBAL_PREFS::ram_max_used_idle_frac,
       1.0, &GLOBAL_PREFS_MASK::ram_max_used_idle_frac, true},
      {"<vm_max_used_pct>0</vm_max_used_pct>", &GLOBAL_PREFS::vm_max_used_frac, 0,
       &GLOBAL_PREFS_MASK::vm_max_used_frac, true},
      {"<vm_max_used_pct>60</vm_max_used_pct>", &GLOBAL_PREFS::vm_max_used_frac, 0.6,
       &GLOBAL_PREFS_MASK::vm_max_used_frac, true},
      {"<cpu_scheduling_period_minutes>0</cpu_scheduling_period_minutes>",
       &GLOBAL_PREFS::cpu_scheduling_period_minutes, 60,
       &GLOBAL_PREFS_MASK::cpu_scheduling_period_minutes, true},
      {"<cpu_scheduling_period_minutes>30</cpu_scheduling_period_minutes>",
       &GLOBAL_PREFS::cpu_scheduling_period_minutes, 30,
       &GLOBAL_PREFS_MASK::cpu_scheduling_period_minutes, true},
      {"<daily_xfer_limit_mb>-1</daily_xfer_limit_mb>", &GLOBAL_PREFS::daily_xfer_limit_mb, 0,
       &GLOBAL_PREFS_MASK::daily_xfer_limit_mb, false},
      {"<daily_xfer_limit_mb>500</daily_xfer_limit_mb>", &GLOBAL_PREFS::daily_xfer_limit_mb, 500,
       &GLOBAL_PREFS_MASK::daily_xfer_limit_mb, true},
      {"<disk_max_used_gb>-2</disk_max_used_gb>", &GLOBAL_PREFS::disk_max_used_gb, -2,
       &GLOBAL_PREFS_MASK::disk_max_used_gb, true},
      {"<suspend_cpu_usage>40</suspend_cpu_usage>", &GLOBAL_PREFS::suspend_cpu_usage, 40,
       &GLOBAL_PREFS_MASK::suspend_cpu_usage, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element);
    PARSED r = parse_prefs(c.element);
    // A failed ASSERT leaves the whole test, so the remaining rows are not run; the trace above
    // tells which element stopped it.
    ASSERT_EQ(r.status, 0);
    // Tolerates a few units in the last place, since scaling a percentage such as 60 to 0.6 need
    // not give exactly the double of the literal.
    EXPECT_DOUBLE_EQ(r.prefs.*c.field, c.expected);
    EXPECT_EQ(r.mask.*c.flag, c.flag_set);
  }
}

// Both negative inputs end as 0, but by different routes: `max_cpus` -4 is corrected and flagged,
// while `daily_xfer_period_days` -1 is ignored and leaves its flag false. Every row checks both
// fields and both flags, so an element that touched the wrong one would show.
TEST(GlobalPrefsTest, IntegerRules) {
  struct Case {
    const char* element;
    int32_t max_cpus, period;
    bool max_cpus_flag, period_flag;
  } cases[] = {
      {"<max_cpus>-4</max_cpus>", 0, 0, true, false},
      {"<max_cpus>6</max_cpus>", 6, 0, true, false},
      {"<daily_xfer_period_days>-1</daily_xfer_period_days>", 0, 0, false, false},
      {"<daily_xfer_period_days>30</daily_xfer_period_days>", 0, 30, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element);
    PARSED r = parse_prefs(c.element);
    EXPECT_EQ(r.prefs.max_cpus, c.max_cpus);
    EXPECT_EQ(r.prefs.daily_xfer_period_days, c.period);
    EXPECT_EQ(r.mask.max_cpus, c.max_cpus_flag);
    EXPECT_EQ(r.mask.daily_xfer_period_days, c.period_flag);
  }
}

TEST(GlobalPrefsTest, AbsentBooleansReadAsFalseExceptWifiOnly) {
  PARSED r = parse_prefs("");
  ASSERT_EQ(r.status, 0);
  EXPECT_FALSE(r.prefs.run_if_user_active);
  EXPECT_FALSE(r.prefs.confirm_before_connecting);
  EXPECT_TRUE(r.prefs.network_wifi_only);
  // The reset before a read changes booleans only as far as seen here; an absent number keeps its
  // default.
  EXPECT_EQ(r.prefs.cpu_usage_limit, 100);

  // An empty element counts as true, just as the text 1 does. The explicit 0 is needed to get
  // false for `network_wifi_only`, whose absence means true. The mask has no flag for that
  // element, so only its value can be checked.
  r = parse_prefs("<run_if_user_active/><network_wifi_only>0</network_wifi_only>"
                  "<run_on_batteries>1</run_on_batteries>");
  EXPECT_TRUE(r.prefs.run_if_user_active);
  EXPECT_TRUE(r.prefs.run_on_batteries);
  EXPECT_FALSE(r.prefs.network_wifi_only);
  EXPECT_TRUE(r.mask.run_if_user_active);
  EXPECT_TRUE(r.mask.run_on_batteries);
}

TEST(GlobalPrefsTest, ModTimeInTheFutureBecomesNow) {
  // The replacement time is taken somewhere inside parse(), so it can't be compared exactly. Clock
  // readings before and after the read enclose it instead.
  double before = dtime();
  PARSED r = parse_prefs("<mod_time>32503680000</mod_time>");  // year 3000
  EXPECT_GE(r.prefs.mod_time, before);
  EXPECT_LE(r.prefs.mod_time, dtime());
  r = parse_prefs("<mod_time>1000</mod_time>");
  EXPECT_EQ(r.prefs.mod_time, 1000);
}

TEST(GlobalPrefsTest, Venues) {
  // The last element stands behind the venues, which makes it a probe for where the read stopped.
  // For "work", 40 is read first, "home" is skipped, the record starts over, 70 is read and the
  // read ends, so `idle_time_to_run` stays at its default 3 and never becomes 9.
  const std::string text =
      "<cpu_usage_limit>40</cpu_usage_limit>"
      "<venue name=\"home\"><cpu_usage_limit>60</cpu_usage_limit>"
      "<run_if_user_active/></venue>"
      "<venue name=\"work\"><cpu_usage_limit>70</cpu_usage_limit></venue>"
      "<idle_time_to_run>9</idle_time_to_run>";
  struct Case {
    const char* venue;
    bool found;
    double limit;
    double idle;
    // True only for "home", which holds the element. For "work" it is false although the
    // constructor's default is true, so starting over at a venue uses the values for absent
    // booleans, not the plain defaults.
    bool run_if_user_active;
  } cases[] = {
      // With no venue of its own the host ignores every named venue.
      {"", false, 40, 9, false},
      // The host's venue starts over from the defaults; reading ends there.
      {"home", true, 60, 3, true},
      {"work", true, 70, 3, false},
      {"school", false, 40, 9, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.venue);
    PARSED r = parse_prefs(text, c.venue);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.found_venue, c.found);
    EXPECT_EQ(r.prefs.cpu_usage_limit, c.limit);
    EXPECT_EQ(r.prefs.idle_time_to_run, c.idle);
    EXPECT_EQ(r.prefs.run_if_user_active, c.run_if_user_active);
    // No row contains this element, so the true must come from the reset at the start of the read
    // and, for a matching venue, from the second one.
    EXPECT_TRUE(r.prefs.network_wifi_only);
  }
}

// Even an empty matching venue ends the read. The parser is then left directly behind the venue's
// end tag, still inside the outer element, so a caller that continues with the same parser meets
// the remaining children and the outer end tag.
TEST(GlobalPrefsTest, HostVenueEndsTheReadAtItsEndTag) {
  TEXT_PARSER p("<global_preferences><venue name=\"home\"></venue><after/></global_preferences>");
  GLOBAL_PREFS prefs;
  GLOBAL_PREFS_MASK mask;
  bool found;
  ASSERT_EQ(prefs.parse(p.xp(), "home", found, mask), 0);
  EXPECT_EQ(p.rest(), "<after/></global_preferences>");
}

// Equal hours describe no window, so both flags are withdrawn although the hours themselves stay
// in the record. The two windows are judged separately: 8 to 8 loses its flags while 1 to 5 keeps
// them.
TEST(GlobalPrefsTest, EqualHoursClearTheirMaskFlags) {
  PARSED r = parse_prefs("<start_hour>8</start_hour><end_hour>8</end_hour>"
                         "<net_start_hour>1</net_start_hour><net_end_hour>5</net_end_hour>");
  EXPECT_EQ(r.prefs.cpu_times.start_hour, 8);
  EXPECT_FALSE(r.mask.start_hour);
  EXPECT_FALSE(r.mask.end_hour);
  EXPECT_EQ(r.prefs.net_times.end_hour, 5);
  EXPECT_TRUE(r.mask.net_start_hour);
  EXPECT_TRUE(r.mask.net_end_hour);
}

// Calls parse_day() directly on a default record. A window counts as present when its hours
// differ, so a lone `net_start_hour` of 1 is enough against an end of 0. With 5 and 5 the day's
// entry stays empty, hours included, unlike the daily window, which keeps equal hours. A missing
// day fails in the same way as day 7.
TEST(GlobalPrefsTest, DayPrefs) {
  struct Case {
    const char* inside;
    int status;
    bool cpu_present, net_present;
    double start, end, net_start, net_end;
  } cases[] = {
      {"<day_of_week>2</day_of_week><start_hour>8</start_hour><end_hour>17</end_hour>", 0, true,
       false, 8, 17, 0, 0},
      {"<day_of_week>2</day_of_week><net_start_hour>1</net_start_hour>", 0, false, true, 0, 0, 1,
       0},
      {"<day_of_week>2</day_of_week><start_hour>5</start_hour><end_hour>5</end_hour>", 0, false,
       false, 0, 0, 0, 0},
      {"<day_of_week>7</day_of_week><start_hour>1</start_hour>", ERR_XML_PARSE, false, false, 0,
       0, 0, 0},
      {"<start_hour>1</start_hour>", ERR_XML_PARSE, false, false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inside);
    TEXT_PARSER p(std::string("<day_prefs>") + c.inside + "</day_prefs>");
    GLOBAL_PREFS prefs;
    EXPECT_EQ(prefs.parse_day(p.xp()), c.status);
    // Day 2 is the one named by the accepted rows. The failing rows look at the same entry to show
    // that it was left untouched.
    const TIME_SPAN& cpu = prefs.cpu_times.week[2];
    const TIME_SPAN& net = prefs.net_times.week[2];
    EXPECT_EQ(cpu.present, c.cpu_present);
    EXPECT_EQ(net.present, c.net_present);
    EXPECT_EQ(cpu.start_hour, c.start);
    EXPECT_EQ(cpu.end_hour, c.end);
    EXPECT_EQ(net.start_hour, c.net_start);
    EXPECT_EQ(net.end_hour, c.net_end);
  }
}

// An unknown element is skipped together with its contents, so the nested limit of 10 must not
// replace the default 100. Inside a day the unknown element is reported, yet the hours after it
// are still read. The capture has to exist before the read to receive that message.
TEST(GlobalPrefsTest, UnknownElementsAreSkippedQuietlyOutsideDaysOnly) {
  STDERR_CAPTURE log;
  PARSED r = parse_prefs("<unknown><cpu_usage_limit>10</cpu_usage_limit></unknown>"
                         "<day_prefs><day_of_week>1</day_of_week><odd>1</odd>"
                         "<start_hour>1</start_hour><end_hour>2</end_hour></day_prefs>");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.prefs.cpu_usage_limit, 100);
  EXPECT_TRUE(r.prefs.cpu_times.week[1].present);
  const std::string& text = log.text();
  EXPECT_EQ(text.find("unknown"), std::string::npos) << text;
  EXPECT_NE(text.find("Unrecognized XML tag '<odd>' in GLOBAL_PREFS::parse_day; skipping"),
            std::string::npos)
      << text;
}

// The limit before the break is valid, but without the outer end tag the read still reports
// failure, so a caller can't take a nonzero status to mean that the record is unchanged.
TEST(GlobalPrefsTest, EndOfInputFails) {
  TEXT_PARSER p("<global_preferences><cpu_usage_limit>50</cpu_usage_limit>");
  GLOBAL_PREFS prefs;
  GLOBAL_PREFS_MASK mask;
  bool found;
  EXPECT_EQ(prefs.parse(p.xp(), "", found, mask), ERR_XML_PARSE);
}

TEST(GlobalPrefsTest, WriterTemplate) {
  GLOBAL_PREFS p;
  p.max_cpus = 3;
  p.cpu_times.week[1] = TIME_SPAN();
  p.cpu_times.week[1].present = true;
  p.cpu_times.week[1].start_hour = 8;
  p.cpu_times.week[1].end_hour = 17.5;
  p.net_times.week[5].present = true;
  p.net_times.week[5].start_hour = 1;
  p.net_times.week[5].end_hour = 2;
  std::string text = written_text([&](TEXT_IO& out) { p.write(out); });
  // Searching backwards from position 0 can match only at position 0, so this checks that the text
  // begins with the block.
  EXPECT_EQ(text.rfind("<global_preferences>\n   <source_project></source_project>\n"
                       "   <mod_time>0.000000</mod_time>\n"
                       "   <battery_charge_min_pct>90.000000</battery_charge_min_pct>\n",
                       0),
            0u)
      << text;
  // Fractions go out as percentages, 0.75 as 75.000000, and day hours with two decimals, 17.5 as
  // 17.50. The last string is one unbroken block up to the end tag: day 5 follows day 1 directly,
  // so days without a window produce nothing, and a day lists only the window it has.
  for (const char* line : {"   <vm_max_used_pct>75.000000</vm_max_used_pct>\n",
                           "   <ram_max_used_busy_pct>50.000000</ram_max_used_busy_pct>\n",
                           "   <ram_max_used_idle_pct>90.000000</ram_max_used_idle_pct>\n",
                           "   <network_wifi_only>0</network_wifi_only>\n"
                           "   <max_cpus>3</max_cpus>\n"
                           "   <day_prefs>\n      <day_of_week>1</day_of_week>\n"
                           "      <start_hour>8.00</start_hour>\n"
                           "      <end_hour>17.50</end_hour>\n   </day_prefs>\n"
                           "   <day_prefs>\n      <day_of_week>5</day_of_week>\n"
                           "      <net_start_hour>1.00</net_start_hour>\n"
                           "      <net_end_hour>2.00</net_end_hour>\n   </day_prefs>\n"
                           "</global_preferences>\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  // Zero leaves the element out altogether. The search can't be fooled by `max_ncpus_pct`, which
  // doesn't contain this name.
  p.max_cpus = 0;
  text = written_text([&](TEXT_IO& out) { p.write(out); });
  EXPECT_EQ(text.find("max_cpus"), std::string::npos);
}

// Everything the writer writes reads back, except what the reader ignores.
TEST(GlobalPrefsTest, RoundTrip) {
  GLOBAL_PREFS p;
  strcpy(p.source_project, "http://project.example/");
  strcpy(p.source_scheduler, "not written");
  // Must lie in the past, because the reader replaces a future time with the current one and the
  // texts would then differ.
  p.mod_time = 1500000000;
  p.battery_charge_min_pct = 80;
  p.battery_max_temperature = 45;
  p.run_on_batteries = true;
  p.run_gpu_if_user_active = true;
  p.suspend_if_no_recent_input = 5;
  p.suspend_cpu_usage = 30;
  p.cpu_times.start_hour = 1;
  p.cpu_times.end_hour = 23;
  p.net_times.start_hour = 2;
  p.net_times.end_hour = 22;
  p.leave_apps_in_memory = true;
  p.hangup_if_dialed = true;
  p.dont_verify_images = true;
  p.work_buf_min_days = 1.5;
  p.work_buf_additional_days = 2.5;
  p.max_ncpus_pct = 75;
  p.cpu_scheduling_period_minutes = 45;
  p.disk_interval = 120;
  p.disk_max_used_gb = 20;
  p.disk_max_used_pct = 80;
  p.disk_min_free_gb = 2;
  p.vm_max_used_frac = 0.5;
  p.ram_max_used_busy_frac = 0.25;
  p.ram_max_used_idle_frac = 0.75;
  p.idle_time_to_run = 7;
  p.max_bytes_sec_up = 1000;
  p.max_bytes_sec_down = 2000;
  p.cpu_usage_limit = 66;
  p.daily_xfer_limit_mb = 300;
  p.daily_xfer_period_days = 4;
  p.override_file_present = true;
  // Equal to the constructor's default but not to what the reader assumes for an absent element,
  // so this value survives only if the writer puts out an explicit 0.
  p.network_wifi_only = false;
  p.max_cpus = 2;
  p.host_specific = true;
  p.cpu_times.week[0].present = true;
  p.cpu_times.week[0].start_hour = 9;
  // Fits the two decimals written for day hours; a value such as 10.255 would not come back
  // unchanged.
  p.cpu_times.week[0].end_hour = 10.25;
  p.net_times.week[6].present = true;
  p.net_times.week[6].start_hour = 3;
  p.net_times.week[6].end_hour = 4;
  std::string text = written_text([&](TEXT_IO& out) { p.write(out); });
  TEXT_PARSER parser(text);
  GLOBAL_PREFS q;
  GLOBAL_PREFS_MASK mask;
  bool found;
  ASSERT_EQ(q.parse(parser.xp(), "", found, mask), 0);
  // Not written, or written but not read: the reader's own values.
  EXPECT_STREQ(q.source_scheduler, "");
  EXPECT_FALSE(q.host_specific);
  EXPECT_FALSE(q.override_file_present);
  // Restores the three values the reader does not supply, since one that the writer puts out would
  // otherwise make the second text differ from the first.
  q.override_file_present = true;
  strcpy(q.source_scheduler, "not written");
  q.host_specific = true;
  // Comparing texts covers every written element at once, but a value missing from both texts
  // would go unnoticed. The day entries are therefore also checked in the record itself.
  EXPECT_EQ(written_text([&](TEXT_IO& out) { q.write(out); }), text);
  EXPECT_EQ(q.cpu_times.week[0].end_hour, 10.25);
  EXPECT_TRUE(q.net_times.week[6].present);
  // Day 6 was given only a network window, so reading it back must not mark the processor window
  // of the same day as present.
  EXPECT_FALSE(q.cpu_times.week[6].present);
}

}  // namespace
