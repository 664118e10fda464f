// The client's schedule: what to do at which time after the client started.
//
// An entry is "TIME ACTION [NAME=VALUE ...]", TIME in seconds (a float),
// e.g. "12.5 suspend" or "30 reread_app_info cpu_usage_limit=50". Only
// "reread_app_info" takes settings (the names of init_settings.h).
#ifndef KAVLOR_TOOLS_ZIVRA_CLIENT_SCHEDULE_H
#define KAVLOR_TOOLS_ZIVRA_CLIENT_SCHEDULE_H

#include <string>
#include <utility>
#include <vector>

enum SCHEDULE_ACTION {
  ACTION_SUSPEND,            // "<suspend/>" on the control channel
  ACTION_RESUME,             // "<resume/>"
  ACTION_QUIT,               // "<quit/>"
  ACTION_ABORT,              // "<abort/>"
  ACTION_NETWORK_AVAILABLE,  // "<network_available/>"
  ACTION_REREAD_APP_INFO,    // rewrite init_data.xml, then "<reread_app_info/>"
  ACTION_NETWORK_OFF,        // heartbeats carry "<suspend_network/>"
  ACTION_NETWORK_ON,         // heartbeats without it
  ACTION_HEARTBEATS_OFF,     // stop sending heartbeats
  ACTION_HEARTBEATS_ON,      // send them again
  ACTION_KILL,               // SIGKILL to the application (a crash)
};

struct SCHEDULE_ENTRY {
  double at = 0;  // seconds after the client started
  SCHEDULE_ACTION action = ACTION_SUSPEND;
  std::vector<std::pair<std::string, std::string>> settings;  // reread_app_info only
};

// "suspend", "network_off", ...
const char* action_name(SCHEDULE_ACTION action);

// The control message an action sends, or "" for actions that send none.
const char* action_control_message(SCHEDULE_ACTION action);

// Parses one entry. Also accepts "TIME:ACTION" for the command line. 0, or
// ERR_INVALID_PARAM with `error` saying what is wrong (a bad time, an
// unknown action, settings on an action that takes none, an unknown setting
// or a value it refuses).
int parse_schedule_entry(const std::string& text, SCHEDULE_ENTRY& entry, std::string& error);

// Appends the entries of a schedule file: one entry per line, blank lines
// and lines starting with '#' ignored. 0, ERR_FOPEN, or ERR_INVALID_PARAM
// with `error` naming the file and the line.
int read_schedule_file(const std::string& path, std::vector<SCHEDULE_ENTRY>& entries,
                       std::string& error);

// Orders the entries by time; entries of the same time keep their order.
void sort_schedule(std::vector<SCHEDULE_ENTRY>& entries);

#endif  // KAVLOR_TOOLS_ZIVRA_CLIENT_SCHEDULE_H
