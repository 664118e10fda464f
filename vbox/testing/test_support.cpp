/*
 * Gives the tests recorded VBoxManage output, a search path and the nice values of a process's
 * threads. The samples come from a folder fixed at compile time, and the thread values are read
 * from /proc, one stat file per thread.
 */
#include "vbox/testing/test_support.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>

#include "lib/testing/test_files.h"

#ifndef KAVLOR_VBOXMANAGE_SAMPLES
#error "KAVLOR_VBOXMANAGE_SAMPLES must name the folder of the VBoxManage samples"
#endif

namespace vbox_testing {

std::string read_sample(const std::string& name) {
  const std::string path = std::string(KAVLOR_VBOXMANAGE_SAMPLES) + "/" + name;
  if (!test_file_exists(path)) {
    ADD_FAILURE() << "missing sample " << path;
    return "";
  }
  std::string text = read_test_file(path);
  // The 9 is the length of the marker; a file that holds only this line without a newline yields
  // an empty text.
  if (text.compare(0, 9, "# source:") == 0) {
    size_t end = text.find('\n');
    text = end == std::string::npos ? "" : text.substr(end + 1);
  }
  return text;
}

std::string search_path_with_first(const std::string& dir) {
  const char* path = getenv("PATH");
  return dir + ":" + (path ? path : "/usr/bin:/bin");
}

namespace {

// Returns -100 when the text cannot be parsed, a value outside the nice range of -20 to 19.
int nice_of_stat(const std::string& stat) {
  // The command name in parentheses may hold blanks; the fields after it
  // start with the state (field 3).
  const std::string::size_type close = stat.rfind(')');
  if (close == std::string::npos) return -100;
  // Skips the parenthesis and the blank after it to reach field 3; the loop then steps over 16
  // blanks to land on field 19.
  std::string::size_type at = close + 2;
  for (int field = 3; field < 19 && at != std::string::npos; ++field) {
    at = stat.find(' ', at);
    if (at != std::string::npos) ++at;
  }
  return at == std::string::npos ? -100 : atoi(stat.c_str() + at);
}

}  // namespace

std::vector<int> thread_nice_values(int pid) {
  std::vector<int> values;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return values;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    values.push_back(nice_of_stat(read_test_file(tasks + "/" + entry->d_name + "/stat")));
  }
  closedir(dir);
  return values;
}

}  // namespace vbox_testing
