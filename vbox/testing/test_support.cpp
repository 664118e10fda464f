#include "vbox/testing/test_support.h"

#include <gtest/gtest.h>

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

}  // namespace vbox_testing
