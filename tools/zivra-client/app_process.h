// Process supervision: the application as a child of the client, started in
// the slot directory, polled without blocking, killed on request, and always
// reaped.
#ifndef KAVLOR_TOOLS_ZIVRA_CLIENT_APP_PROCESS_H
#define KAVLOR_TOOLS_ZIVRA_CLIENT_APP_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

// How the application ended.
struct APP_EXIT {
  bool signaled = false;
  int code = 0;    // exit status when not signaled
  int signal = 0;  // the signal when signaled
};

// The edge to the process table, so that the client's logic can run
// against a fake.
class APP_RUNNER {
 public:
  virtual ~APP_RUNNER() = default;
  // Starts `argv` (argv[0] searched in PATH unless it holds a '/') in `dir`,
  // with standard input from /dev/null and, when `output` is not empty,
  // standard output and error appended to that file. 0 or ERR_EXEC.
  virtual int start(const std::vector<std::string>& argv, const std::string& dir,
                    const std::string& output) = 0;
  // True once the application has ended (reaped), with how; false while it
  // runs or when none was started.
  virtual bool poll(APP_EXIT& exit) = 0;
  // SIGKILL to the application; with `whole_group` to its whole process
  // group (it and everything it started that stayed in the group).
  virtual void kill_app(bool whole_group) = 0;
  virtual pid_t pid() const = 0;
};

// The real child process. It gets its own process group, so a Ctrl-C on the
// terminal reaches the client, which then ends the application itself. A
// child still running when the owner goes is killed with its group and
// reaped.
class SPAWNED_APP : public APP_RUNNER {
 public:
  SPAWNED_APP() = default;
  ~SPAWNED_APP() override;
  SPAWNED_APP(const SPAWNED_APP&) = delete;
  SPAWNED_APP& operator=(const SPAWNED_APP&) = delete;

  int start(const std::vector<std::string>& argv, const std::string& dir,
            const std::string& output) override;
  bool poll(APP_EXIT& exit) override;
  void kill_app(bool whole_group) override;
  pid_t pid() const override { return pid_; }

 private:
  pid_t pid_ = -1;
};

// `program` made absolute against the current directory when it is a
// relative path with a '/' (the child starts elsewhere); else unchanged.
std::string program_path(const std::string& program);

#endif  // KAVLOR_TOOLS_ZIVRA_CLIENT_APP_PROCESS_H
