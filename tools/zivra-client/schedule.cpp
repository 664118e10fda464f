/*
 * Turns schedule text into entries and orders them by time. A file is read line by line, each line
 * goes through the same entry parser that handles a single entry, and that parser splits it into
 * time, action and settings. Names and control messages come from one table, which is searched in
 * both directions. Errors travel upwards as a code with a text, and the file reader puts the path
 * and line number in front. Reading doesn't sort, so entries stay in file order until
 * sort_schedule is called.
 */
#include "tools/zivra-client/schedule.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "lib/error_numbers.h"
#include "lib/file_util.h"
#include "tools/zivra-client/init_settings.h"

namespace {

struct ACTION_INFO {
  SCHEDULE_ACTION action;
  const char* name;
  const char* control_message;
};

// An action needs a row here to be parsed at all; without one, its name reads "unknown" and its
// control message is empty. An empty message marks actions that send nothing on the control
// channel.
const ACTION_INFO ACTIONS[] = {
    {ACTION_SUSPEND, "suspend", "<suspend/>"},
    {ACTION_RESUME, "resume", "<resume/>"},
    {ACTION_QUIT, "quit", "<quit/>"},
    {ACTION_ABORT, "abort", "<abort/>"},
    {ACTION_NETWORK_AVAILABLE, "network_available", "<network_available/>"},
    {ACTION_REREAD_APP_INFO, "reread_app_info", "<reread_app_info/>"},
    {ACTION_NETWORK_OFF, "network_off", ""},
    {ACTION_NETWORK_ON, "network_on", ""},
    {ACTION_HEARTBEATS_OFF, "heartbeats_off", ""},
    {ACTION_HEARTBEATS_ON, "heartbeats_on", ""},
    {ACTION_KILL, "kill", ""},
};

const ACTION_INFO* find_action(const std::string& name) {
  for (const ACTION_INFO& a : ACTIONS) {
    if (name == a.name) return &a;
  }
  return nullptr;
}

int invalid(std::string& error, const std::string& text) {
  error = text;
  return ERR_INVALID_PARAM;
}

bool parse_time(const std::string& text, double& at) {
  // strtod would turn an empty text into 0 with nothing left over, so it has to be refused
  // beforehand.
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  at = strtod(text.c_str(), &end);
  // Each condition stops a different text: "1e400" overflows and sets errno, "12s" leaves a rest,
  // "inf" and "nan" are not finite, and "-1" is negative.
  return errno == 0 && *end == '\0' && std::isfinite(at) && at >= 0;
}

// Checks one NAME=VALUE against a scratch record, so that a bad value is
// refused when the schedule is read rather than in the middle of a run.
int parse_setting(const std::string& word, SCHEDULE_ENTRY& entry, std::string& error) {
  size_t eq = word.find('=');
  if (eq == std::string::npos || eq == 0) {
    return invalid(error, "\"" + word + "\" is not NAME=VALUE");
  }
  // Split at the first '=', so a value may itself contain one, and may be empty as far as this
  // step goes.
  std::string name = word.substr(0, eq), value = word.substr(eq + 1);
  APP_INIT_DATA scratch;
  int retval = apply_setting(scratch, name, value, error);
  if (retval) return retval;
  // The name is stored as find_setting spells it. The lookup result is used without a check, so
  // this must stay after apply_setting has accepted the name.
  entry.settings.emplace_back(find_setting(name)->name, value);
  return 0;
}

}  // namespace

const char* action_name(SCHEDULE_ACTION action) {
  for (const ACTION_INFO& a : ACTIONS) {
    if (a.action == action) return a.name;
  }
  return "unknown";
}

const char* action_control_message(SCHEDULE_ACTION action) {
  for (const ACTION_INFO& a : ACTIONS) {
    if (a.action == action) return a.control_message;
  }
  return "";
}

int parse_schedule_entry(const std::string& given, SCHEDULE_ENTRY& entry, std::string& error) {
  std::string text = given;
  size_t colon = text.find(':');
  size_t space = text.find_first_of(" \t");
  // Only a colon before the first blank is replaced: "5:quit" becomes "5 quit", while a colon
  // inside a later setting value stays. With no blank at all, space is npos, the largest value, so
  // the comparison still holds.
  if (colon != std::string::npos && colon < space) text[colon] = ' ';
  std::istringstream words(text);
  std::string time_word, action_word, word;
  if (!(words >> time_word >> action_word)) {
    return invalid(error, "\"" + given + "\" is not TIME ACTION");
  }
  // Filled in place of the caller's entry, which is assigned only at the end and so stays
  // unchanged after an error.
  SCHEDULE_ENTRY parsed;
  if (!parse_time(time_word, parsed.at)) {
    return invalid(error, "bad time \"" + time_word + "\" (seconds, not negative)");
  }
  const ACTION_INFO* info = find_action(action_word);
  if (!info) return invalid(error, "unknown action \"" + action_word + "\"");
  parsed.action = info->action;
  while (words >> word) {
    if (parsed.action != ACTION_REREAD_APP_INFO) {
      return invalid(error, std::string(info->name) + " takes no settings");
    }
    int retval = parse_setting(word, parsed, error);
    if (retval) return retval;
  }
  entry = parsed;
  return 0;
}

int read_schedule_file(const std::string& path, std::vector<SCHEDULE_ENTRY>& entries,
                       std::string& error) {
  std::string content;
  if (read_file_string(path.c_str(), content) != 0) {
    error = "can't read schedule file " + path;
    return ERR_FOPEN;
  }
  std::istringstream lines(content);
  std::string line;
  for (int number = 1; std::getline(lines, line); number++) {
    size_t first = line.find_first_not_of(" \t\r");
    // Skipped lines still advance the number, so errors give the line's real position in the file.
    // A line holding only a carriage return counts as blank, and '#' may be indented.
    if (first == std::string::npos || line[first] == '#') continue;
    SCHEDULE_ENTRY entry;
    std::string why;
    if (parse_schedule_entry(line, entry, why) != 0) {
      return invalid(error, path + ":" + std::to_string(number) + ": " + why);
    }
    // Entries are appended as they are read, so those before a bad line remain in the caller's
    // vector when an error is returned.
    entries.push_back(entry);
  }
  return 0;
}

void sort_schedule(std::vector<SCHEDULE_ENTRY>& entries) {
  // The sort must be stable: with "5 suspend" listed before "5 resume", an unstable one could swap
  // them and leave the application suspended.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const SCHEDULE_ENTRY& a, const SCHEDULE_ENTRY& b) { return a.at < b.at; });
}
