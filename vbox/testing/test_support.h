// Helpers for the controller's tests: a temporary slot directory that is the
// current directory while it lives, a capture of standard error (the wrapper
// log), environment variables restored on exit, and the real VBoxManage
// samples.
#ifndef KAVLOR_VBOX_TESTING_TEST_SUPPORT_H
#define KAVLOR_VBOX_TESTING_TEST_SUPPORT_H

#include <string>
#include <vector>

namespace vbox_testing {

// A fresh directory under TMPDIR (or /tmp), made the current directory; on
// destruction the previous current directory is restored and the tree removed.
class SCOPED_SLOT_DIRECTORY {
 public:
  SCOPED_SLOT_DIRECTORY();
  ~SCOPED_SLOT_DIRECTORY();
  SCOPED_SLOT_DIRECTORY(const SCOPED_SLOT_DIRECTORY&) = delete;
  SCOPED_SLOT_DIRECTORY& operator=(const SCOPED_SLOT_DIRECTORY&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};

// Redirects standard error into a temporary file until text() or destruction.
class STDERR_CAPTURE {
 public:
  STDERR_CAPTURE();
  ~STDERR_CAPTURE();
  STDERR_CAPTURE(const STDERR_CAPTURE&) = delete;
  STDERR_CAPTURE& operator=(const STDERR_CAPTURE&) = delete;
  // Ends the capture (once) and returns everything written meanwhile.
  std::string text();

 private:
  void stop();
  int saved_fd_ = -1;
  int file_fd_ = -1;
  std::string text_;
};

// Sets (or with unset, removes) an environment variable; the old state comes
// back on destruction.
class SCOPED_ENV {
 public:
  SCOPED_ENV(const char* name, const char* value);
  ~SCOPED_ENV();
  SCOPED_ENV(const SCOPED_ENV&) = delete;
  SCOPED_ENV& operator=(const SCOPED_ENV&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

// The body of a real VBoxManage sample (its "# source:" line removed); fails
// the calling test when the file is missing.
std::string read_sample(const std::string& name);

// Writes text to path (creating parent directories); true on success.
bool write_file(const std::string& path, const std::string& text);
// The whole file, "" when it cannot be read.
std::string read_file(const std::string& path);
// Number of occurrences of needle in haystack.
int count_of(const std::string& haystack, const std::string& needle);

}  // namespace vbox_testing

#endif  // KAVLOR_VBOX_TESTING_TEST_SUPPORT_H
