// The live status line: on a terminal one line redrawn in place; elsewhere
// plain lines, written when the state changes and at most every ten seconds
// otherwise.
#ifndef KAVLOR_TOOLS_ZIVRA_CLIENT_STATUS_LINE_H
#define KAVLOR_TOOLS_ZIVRA_CLIENT_STATUS_LINE_H

#include <cstdio>
#include <string>

struct STATUS_VIEW {
  std::string state;  // "starting", "running", "suspended", "waiting", ...
  bool has_fraction = false;
  double fraction = 0;
  double elapsed = 0;  // seconds since the client started
  bool has_cpu = false;
  double cpu = 0;      // from the last status message
  int checkpoints = 0;
};

// "running    [#########-----------]  45.0%  elapsed 0:01:05  cpu 0:00:31
// checkpoints 2": the state padded to 10, a bar of 20 cells, the percent,
// times as H:MM:SS ("-" without a status message). A fraction outside 0 to
// 1 is shown clamped.
std::string format_status_line(const STATUS_VIEW& view);

// Seconds as H:MM:SS; negative values show as 0:00:00.
std::string format_duration(double seconds);

class STATUS_DISPLAY {
 public:
  // Shows nothing unless `enabled`; `terminal` picks the in-place form.
  STATUS_DISPLAY(FILE* out, bool enabled, bool terminal);
  void update(const STATUS_VIEW& view);
  // Ends the in-place line with a line end; nothing in plain form.
  void finish();

 private:
  FILE* out_;
  bool enabled_, terminal_;
  std::string last_line_, last_state_;
  std::string latest_line_;  // of the last update, shown or not
  double last_plain_ = -1e9;
  bool drawn_ = false;
};

#endif  // KAVLOR_TOOLS_ZIVRA_CLIENT_STATUS_LINE_H
