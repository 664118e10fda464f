// The client's side of the runtime, for tests: a slot directory with its
// init data and mapped region, and a forked process that runs the runtime
// there while the test plays the client.
#ifndef KAVLOR_RUNTIME_TESTING_TEST_CLIENT_H
#define KAVLOR_RUNTIME_TESTING_TEST_CLIENT_H

#include <sys/types.h>

#include <functional>
#include <string>

#include "runtime/shmem.h"

// Polls `condition` every `interval` seconds until it holds or `timeout`
// seconds have passed; returns whether it held.
bool wait_until(const std::function<bool()>& condition, double timeout,
                double interval = 0.01);

// A fresh directory under the temporary directory, removed with its files.
class TEMP_DIR {
 public:
  TEMP_DIR();
  ~TEMP_DIR();
  TEMP_DIR(const TEMP_DIR&) = delete;
  TEMP_DIR& operator=(const TEMP_DIR&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string file(const std::string& name) const;

 private:
  std::string path_;
};

// Makes a directory the current one while it lives.
class CURRENT_DIR {
 public:
  explicit CURRENT_DIR(const std::string& dir);
  ~CURRENT_DIR();
  CURRENT_DIR(const CURRENT_DIR&) = delete;
  CURRENT_DIR& operator=(const CURRENT_DIR&) = delete;

 private:
  std::string previous_;
};

// Whole-file helpers for checks.
std::string read_text_file(const std::string& path);
void write_text_file(const std::string& path, const std::string& text);
bool file_exists(const std::string& path);

// Sends standard error to a file while it lives, so a test can read what the
// runtime printed.
class STDERR_CAPTURE {
 public:
  STDERR_CAPTURE();
  ~STDERR_CAPTURE();
  STDERR_CAPTURE(const STDERR_CAPTURE&) = delete;
  STDERR_CAPTURE& operator=(const STDERR_CAPTURE&) = delete;

  // Everything printed so far.
  std::string text() const;

 private:
  TEMP_DIR dir_;
  int saved_fd_ = -1;
};

// Occurrences of `part` in `text`.
int count_of(const std::string& text, const std::string& part);

// A slot directory as the client prepares it.
class TEST_SLOT {
 public:
  TEST_SLOT() = default;
  ~TEST_SLOT();
  TEST_SLOT(const TEST_SLOT&) = delete;
  TEST_SLOT& operator=(const TEST_SLOT&) = delete;

  // Writes "init_data.xml" holding `elements` inside <app_init_data>.
  void write_init_data(const std::string& elements);
  // The usual init data: shm_key -1, then `more`.
  void write_mmap_init_data(const std::string& more = "");
  // Creates "zivra_mmap_file" of `size` bytes, zeroed, and maps it.
  void create_region(unsigned size = sizeof(SHMEM_REGION));
  SHMEM_REGION& region() { return *region_; }

  std::string file(const std::string& name) const { return dir_.file(name); }
  std::string read(const std::string& name) const { return read_text_file(file(name)); }
  bool has(const std::string& name) const { return file_exists(file(name)); }
  const std::string& path() const { return dir_.path(); }

 private:
  TEMP_DIR dir_;
  SHMEM_REGION* region_ = nullptr;
  unsigned region_size_ = 0;
};

// Waits for a message on an application-to-client channel (taking it).
bool take_message(SHMEM_CHANNEL& channel, std::string& msg, double timeout);

// A forked process that runs `body` in directory `dir` and exits with its
// result, or with whatever exit the runtime takes. Killed and reaped on
// destruction if still running.
class CHILD_PROCESS {
 public:
  CHILD_PROCESS(const std::string& dir, const std::function<int()>& body);
  ~CHILD_PROCESS();
  CHILD_PROCESS(const CHILD_PROCESS&) = delete;
  CHILD_PROCESS& operator=(const CHILD_PROCESS&) = delete;

  // The exit status once the process has ended within `timeout` seconds; -1
  // if it has not (it is then killed), -2 if a signal ended it.
  int wait(double timeout);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

#endif  // KAVLOR_RUNTIME_TESTING_TEST_CLIENT_H
