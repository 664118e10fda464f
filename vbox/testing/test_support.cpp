#include "vbox/testing/test_support.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#ifndef KAVLOR_VBOXMANAGE_SAMPLES
#error "KAVLOR_VBOXMANAGE_SAMPLES must name the folder of the VBoxManage samples"
#endif

namespace vbox_testing {

namespace {

int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  remove(path);
  return 0;
}

std::string current_directory() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof(buffer)) ? buffer : "";
}

void make_parents(const std::string& path) {
  for (size_t i = path.find('/', 1); i != std::string::npos; i = path.find('/', i + 1)) {
    mkdir(path.substr(0, i).c_str(), 0777);
  }
}

}  // namespace

SCOPED_SLOT_DIRECTORY::SCOPED_SLOT_DIRECTORY() : previous_(current_directory()) {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vbox_test_XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data())) {
    path_ = buffer.data();
    if (chdir(path_.c_str()) != 0) ADD_FAILURE() << "cannot enter " << path_;
  } else {
    ADD_FAILURE() << "cannot create a temporary directory";
  }
}

SCOPED_SLOT_DIRECTORY::~SCOPED_SLOT_DIRECTORY() {
  if (!previous_.empty() && chdir(previous_.c_str()) != 0) {
    ADD_FAILURE() << "cannot return to " << previous_;
  }
  if (!path_.empty()) nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

STDERR_CAPTURE::STDERR_CAPTURE() {
  fflush(stderr);
  char name[] = "/tmp/vbox_stderr_XXXXXX";
  file_fd_ = mkostemp(name, O_CLOEXEC);
  if (file_fd_ < 0) {
    ADD_FAILURE() << "cannot create a capture file";
    return;
  }
  unlink(name);
  saved_fd_ = fcntl(2, F_DUPFD_CLOEXEC, 3);
  dup2(file_fd_, 2);
}

STDERR_CAPTURE::~STDERR_CAPTURE() { stop(); }

void STDERR_CAPTURE::stop() {
  if (saved_fd_ < 0) return;
  fflush(stderr);
  dup2(saved_fd_, 2);
  close(saved_fd_);
  saved_fd_ = -1;
  lseek(file_fd_, 0, SEEK_SET);
  char buffer[4096];
  ssize_t n;
  while ((n = read(file_fd_, buffer, sizeof(buffer))) > 0) {
    text_.append(buffer, static_cast<size_t>(n));
  }
  close(file_fd_);
  file_fd_ = -1;
}

std::string STDERR_CAPTURE::text() {
  stop();
  return text_;
}

SCOPED_ENV::SCOPED_ENV(const char* name, const char* value) : name_(name) {
  const char* old = getenv(name);
  had_ = old != nullptr;
  if (had_) old_ = old;
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

SCOPED_ENV::~SCOPED_ENV() {
  if (had_) {
    setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

std::string read_sample(const std::string& name) {
  std::string path = std::string(KAVLOR_VBOXMANAGE_SAMPLES) + "/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "missing sample " << path;
    return "";
  }
  std::stringstream body;
  body << in.rdbuf();
  std::string text = body.str();
  if (text.compare(0, 9, "# source:") == 0) {
    size_t end = text.find('\n');
    text = end == std::string::npos ? "" : text.substr(end + 1);
  }
  return text;
}

bool write_file(const std::string& path, const std::string& text) {
  make_parents(path);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream body;
  body << in.rdbuf();
  return body.str();
}

int count_of(const std::string& haystack, const std::string& needle) {
  int n = 0;
  for (size_t i = haystack.find(needle); i != std::string::npos;
       i = haystack.find(needle, i + needle.size())) {
    ++n;
  }
  return n;
}

}  // namespace vbox_testing
