// The client's command line.
//
//   zivra-client [OPTIONS] [--] COMMAND [ARGS...]
//
// The README and usage_text() list every option.
#ifndef KAVLOR_TOOLS_ZIVRA_CLIENT_OPTIONS_H
#define KAVLOR_TOOLS_ZIVRA_CLIENT_OPTIONS_H

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tools/zivra-client/schedule.h"

struct CLIENT_OPTIONS {
  std::string slot_dir = ".";
  std::string init_data_template;
  // Init-data settings in command-line order (names of init_settings.h).
  std::vector<std::pair<std::string, std::string>> settings;
  int shm_key = -1;               // -1: the mapped file "zivra_mmap_file"
  bool client_pid_mode = false;   // write our pid into client_pid, send no heartbeats
  bool has_wss = false, has_max_wss = false;
  double wss = 0, max_wss = 0;
  std::vector<SCHEDULE_ENTRY> schedule;  // sorted by time
  int upload_status = 0;                 // the answer to every upload ...
  std::map<std::string, int> upload_status_for;  // ... unless named here
  int max_restarts = 0;
  bool has_restart_delay = false;
  double restart_delay = 0;  // replaces the delay a temporary exit asks for
  double timeout = 0;        // total run time bound; 0 = none
  std::string transcript;
  std::string app_output;    // file for the application's stdout and stderr
  std::string timeline;      // SVG picture of the run, drawn at the end (needs a transcript)
  bool status_line = false;
  bool strict = false;       // protocol errors give exit status 7
  bool help = false, version = false;
  std::vector<std::string> command;
};

// Parses argv[1..argc-1]. 0, or ERR_INVALID_PARAM with `error` naming the
// option and what is wrong. A missing command is an error unless --help or
// --version was given.
int parse_client_options(int argc, const char* const* argv, CLIENT_OPTIONS& opts,
                         std::string& error);

// The usage text printed by --help.
std::string usage_text();

#endif  // KAVLOR_TOOLS_ZIVRA_CLIENT_OPTIONS_H
