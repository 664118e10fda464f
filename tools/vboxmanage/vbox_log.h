// The VM's "VBox.log" as VirtualBox writes it: every line prefixed with the
// time since the VM process started ("00:00:01.524521 "), the header with the
// "Process ID: " line, rotation to VBox.log.1 ... VBox.log.3 at each start.
#ifndef KAVLOR_TOOLS_VBOXMANAGE_VBOX_LOG_H
#define KAVLOR_TOOLS_VBOXMANAGE_VBOX_LOG_H

#include <cstdio>
#include <string>

#include "tools/vboxmanage/settings.h"

namespace vboxsim {

// "HH:MM:SS.uuuuuu" for a time since start (hours at least two digits).
std::string log_stamp(double seconds);
// Monotonic seconds.
double monotonic_now();

class VBOX_LOG {
 public:
  VBOX_LOG() = default;
  ~VBOX_LOG();
  VBOX_LOG(const VBOX_LOG&) = delete;
  VBOX_LOG& operator=(const VBOX_LOG&) = delete;

  // Rotates the old logs of the folder and opens a new VBox.log; start is
  // the monotonic time the stamps count from. ERR_FOPEN when it cannot.
  int open(const std::string& folder, double start);
  // Writes one stamped line per line of text and flushes.
  void line(const std::string& text);
  double start() const { return start_; }

 private:
  FILE* f_ = nullptr;
  double start_ = 0;
};

// The header lines up to "Installed Extension Packs:" and the packs.
void write_log_header(VBOX_LOG& log, const SETTINGS& s, int pid);

// Writes "VBoxStartup.log" (4.3 on Windows) or "VBoxHardening.log" (5.0+ on
// Windows) as the hardened launcher does; nothing on other hosts.
void write_startup_log(const std::string& folder, const SETTINGS& s, int pid);

}  // namespace vboxsim

#endif
