// The guest program: a disk image or ISO that is a script ("#!" first) runs
// as the leader of its own process group, a child of the VM process, with its
// view of the VM in environment variables and two channels: lines on fd 3
// (VBOXSIM_LOG_FD) become "Guest Log:" lines, lines "rx <bytes>" / "tx
// <bytes>" on fd 4 (VBOXSIM_NET_FD) declare network traffic.
#ifndef KAVLOR_TOOLS_VBOXMANAGE_GUEST_RUNNER_H
#define KAVLOR_TOOLS_VBOXMANAGE_GUEST_RUNNER_H

#include <string>
#include <sys/types.h>
#include <vector>

namespace vboxsim {

bool is_guest_script(const std::string& path);
// "#!/bin/sh -e" -> {"/bin/sh", "-e"}; empty when the line holds no program.
std::vector<std::string> shebang_command(const std::string& first_line);

class GUEST {
 public:
  GUEST() = default;
  ~GUEST();  // kills and reaps a guest still running
  GUEST(const GUEST&) = delete;
  GUEST& operator=(const GUEST&) = delete;

  // Starts the script with the extra environment ("NAME=value") in dir, its
  // standard output and error appended to console. ERR_FORK / ERR_EXEC.
  int start(const std::string& script, const std::vector<std::string>& env,
            const std::string& dir, const std::string& console);
  // The same for a program and its arguments (cmd[0] is its path).
  int start_program(const std::vector<std::string>& cmd, const std::vector<std::string>& env,
                    const std::string& dir, const std::string& console);
  pid_t pid() const { return pid_; }
  int log_fd() const { return log_fd_; }
  int net_fd() const { return net_fd_; }
  // Sends a signal to the guest's process group.
  void signal_group(int sig) const;
  // True once the guest has ended (reaps it).
  bool ended();
  // Kills the whole group and reaps the leader.
  void kill_all();

 private:
  pid_t pid_ = -1;
  int log_fd_ = -1;
  int net_fd_ = -1;
};

}  // namespace vboxsim

#endif
