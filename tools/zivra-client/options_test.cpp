/*
 * Checks parse_client_options and usage_text by the fields they fill and the text they return.
 * Command lines go through parse(), which supplies the program name; the tests then look at the
 * returned code, the CLIENT_OPTIONS object and the error string. They cover a long mixed command
 * line, the "--" separator, refused input and the help path. A fresh options object is used per
 * command line, so values left by one can't pass for those of another.
 */
#include "tools/zivra-client/options.h"

#include <gtest/gtest.h>

#include <vector>

#include "lib/error_numbers.h"

namespace {

// Takes args by value because it puts a program name in front. The parser reads from argv[1] on,
// so without that name the first option would be skipped.
int parse(std::vector<const char*> args, CLIENT_OPTIONS& opts, std::string& error) {
  args.insert(args.begin(), "zivra-client");
  return parse_client_options(static_cast<int>(args.size()), args.data(), opts, error);
}

TEST(ClientOptions, ReadsEveryOptionAndTheCommand) {
  CLIENT_OPTIONS o;
  std::string error;
  // Values come both as "--init-data=/t.xml" and as a separate argument, and --at takes a blank or
  // a colon between time and action.
  ASSERT_EQ(0, parse({"--slot-dir", "/s", "--init-data=/t.xml", "--shm-key", "4711",
                      "--client-pid", "--wss", "1e6", "--max-wss=2e6", "--at", "9 resume",
                      "--at", "3:suspend", "--upload-status", "5", "--upload-status",
                      "out.txt=-161", "--max-restarts", "2", "--restart-delay", "0.5",
                      "--timeout", "60", "--transcript", "t.jsonl", "--app-output", "app.txt",
                      "--status-line", "--strict", "--result-name", "r1", "--using-sandbox",
                      "--cpu-usage-limit", "50", "kavlor", "--trickle", "60"},
                     o, error))
      << error;
  EXPECT_EQ("/s", o.slot_dir);
  EXPECT_EQ("/t.xml", o.init_data_template);
  EXPECT_EQ(4711, o.shm_key);
  EXPECT_TRUE(o.client_pid_mode);
  EXPECT_TRUE(o.has_wss);
  EXPECT_EQ(1e6, o.wss);
  EXPECT_EQ(2e6, o.max_wss);
  // Stops the test on a wrong size, since the next check indexes the vector. The times were given
  // as 9 and then 3.
  ASSERT_EQ(2u, o.schedule.size());
  EXPECT_EQ(ACTION_SUSPEND, o.schedule[0].action);  // sorted by time
  EXPECT_EQ(5, o.upload_status);
  EXPECT_EQ(-161, o.upload_status_for["out.txt"]);
  EXPECT_EQ(2, o.max_restarts);
  EXPECT_TRUE(o.has_restart_delay);
  EXPECT_EQ(0.5, o.restart_delay);
  EXPECT_EQ(60, o.timeout);
  EXPECT_EQ("t.jsonl", o.transcript);
  EXPECT_EQ("app.txt", o.app_output);
  EXPECT_TRUE(o.status_line);
  EXPECT_TRUE(o.strict);
  // Option names become setting names with underscores, in the order given, and the bare
  // --using-sandbox is stored as "1".
  std::vector<std::pair<std::string, std::string>> settings = {
      {"result_name", "r1"}, {"using_sandbox", "1"}, {"cpu_usage_limit", "50"}};
  EXPECT_EQ(settings, o.settings);
  // Options after the command belong to it.
  EXPECT_EQ((std::vector<std::string>{"kavlor", "--trickle", "60"}), o.command);
}

TEST(ClientOptions, DoubleDashEndsTheOptions) {
  CLIENT_OPTIONS o;
  std::string error;
  // Without the "--" this program name would be read as an option and refused, as --bogus is in
  // the table below.
  ASSERT_EQ(0, parse({"--timeout", "5", "--", "--strange-program"}, o, error));
  EXPECT_EQ((std::vector<std::string>{"--strange-program"}), o.command);
  EXPECT_EQ(-1, o.shm_key);
  EXPECT_EQ(0, o.max_restarts);
}

TEST(ClientOptions, RefusesBadOptionsWithTheirName) {
  // A named variable, because the table keeps its c_str() pointer, which must stay valid until the
  // loop ends.
  const std::string long_name(300, 'r');
  // The trailing "x" in a row is the command, so that the row fails for its option and not for a
  // missing command. The row with a lone --timeout has no command either, and still expects the
  // missing value to be reported.
  struct Case {
    std::vector<const char*> args;
    const char* error_part;
  } cases[] = {
      {{}, "no command"},
      {{"--timeout", "5"}, "no command"},
      {{"--bogus", "x"}, "unknown option --bogus"},
      {{"--timeout"}, "--timeout needs a value"},
      {{"--timeout", "0", "x"}, "--timeout needs a positive"},
      {{"--timeout", "-3", "x"}, "--timeout needs a positive"},
      {{"--restart-delay", "soon", "x"}, "--restart-delay"},
      {{"--max-restarts", "-1", "x"}, "--max-restarts"},
      {{"--shm-key", "0", "x"}, "--shm-key"},
      {{"--shm-key", "12ab", "x"}, "--shm-key"},
      {{"--upload-status", "=3", "x"}, "--upload-status"},
      {{"--upload-status", "ok", "x"}, "--upload-status"},
      {{"--at", "5 snooze", "x"}, "--at: unknown action"},
      {{"--slot", "two", "x"}, "--slot"},
      {{"--cpu-usage-limit", "0", "x"}, "cpu_usage_limit"},
      {{"--client-version", "7.2", "x"}, "MAJOR.MINOR.RELEASE"},
      {{"--result-name", long_name.c_str(), "x"}, "longer than 255"},
      {{"--schedule", "/nonexistent/schedule", "x"}, "can't read schedule"},
      {{"--slot-dir=", "x"}, "non-empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error_part);
    CLIENT_OPTIONS o;
    std::string error;
    EXPECT_EQ(ERR_INVALID_PARAM, parse(c.args, o, error));
    // Matching a part leaves the rest of the wording free to change.
    EXPECT_NE(std::string::npos, error.find(c.error_part)) << error;
  }
}

TEST(ClientOptions, HelpNeedsNoCommandAndListsTheSettings) {
  CLIENT_OPTIONS o;
  std::string error;
  ASSERT_EQ(0, parse({"--help"}, o, error));
  EXPECT_TRUE(o.help);
  // A second object, since help is already true in the first and would hide a -h that sets
  // nothing.
  CLIENT_OPTIONS short_form;
  ASSERT_EQ(0, parse({"-h"}, short_form, error)) << error;
  EXPECT_TRUE(short_form.help);
  std::string usage = usage_text();
  for (const char* part : {"--timeout", "--at", "--cpu-usage-limit VALUE", "--using-sandbox ",
                           "--authenticator-file VALUE"}) {
    EXPECT_NE(std::string::npos, usage.find(part)) << part;
  }
}

}  // namespace
