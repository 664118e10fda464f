// Helpers of the stand-in's tests: a temporary home that removes itself and
// any VM process left in it, and an in-process run of a command line.
#ifndef KAVLOR_TOOLS_VBOXMANAGE_TEST_SUPPORT_H
#define KAVLOR_TOOLS_VBOXMANAGE_TEST_SUPPORT_H

#include <string>
#include <vector>

namespace vboxsim {

class TEMP_HOME {
 public:
  TEMP_HOME();
  ~TEMP_HOME();  // kills VM processes of its sessions, removes the tree
  TEMP_HOME(const TEMP_HOME&) = delete;
  TEMP_HOME& operator=(const TEMP_HOME&) = delete;
  const std::string& dir() const { return dir_; }
  std::string home() const { return dir_ + "/home"; }
  void write_settings(const std::string& text) const;
  std::string refused_log() const;

 private:
  std::string dir_;
};

struct RESULT {
  int rc = 0;
  std::string out, err, all;
};

// Runs the command line in this process against the home.
RESULT run_in_process(const std::string& home, const std::vector<std::string>& args);

// Lines of a text, trailing blanks removed.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace vboxsim

#endif
