#include "runtime/testing/test_client.h"

#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "lib/time_util.h"

bool wait_until(const std::function<bool()>& condition, double timeout, double interval) {
  double deadline = dtime() + timeout;
  for (;;) {
    if (condition()) return true;
    if (dtime() > deadline) return false;
    zivra_sleep(interval);
  }
}

TEMP_DIR::TEMP_DIR() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kavlor_runtime_XXXXXX";
  if (!mkdtemp(&pattern[0])) {
    perror("mkdtemp");
    abort();
  }
  path_ = pattern;
}

namespace {

int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

}  // namespace

TEMP_DIR::~TEMP_DIR() {
  if (nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS) != 0) {
    fprintf(stderr, "can't remove %s\n", path_.c_str());
  }
}

std::string TEMP_DIR::file(const std::string& name) const { return path_ + "/" + name; }

CURRENT_DIR::CURRENT_DIR(const std::string& dir) {
  char buf[4096];
  if (getcwd(buf, sizeof(buf))) previous_ = buf;
  if (chdir(dir.c_str()) != 0) perror("chdir");
}

CURRENT_DIR::~CURRENT_DIR() {
  if (!previous_.empty() && chdir(previous_.c_str()) != 0) perror("chdir back");
}

std::string read_text_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

bool file_exists(const std::string& path) {
  struct stat sbuf;
  return stat(path.c_str(), &sbuf) == 0;
}

STDERR_CAPTURE::STDERR_CAPTURE() {
  fflush(stderr);
  saved_fd_ = dup(2);
  int fd = open(dir_.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  dup2(fd, 2);
  close(fd);
}

STDERR_CAPTURE::~STDERR_CAPTURE() {
  fflush(stderr);
  dup2(saved_fd_, 2);
  close(saved_fd_);
}

std::string STDERR_CAPTURE::text() const {
  fflush(stderr);
  return read_text_file(dir_.file("stderr"));
}

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

TEST_SLOT::~TEST_SLOT() {
  if (region_) detach_mmap(region_, static_cast<int>(region_size_));
}

void TEST_SLOT::write_init_data(const std::string& elements) {
  write_text_file(file("init_data.xml"), "<app_init_data>\n" + elements + "</app_init_data>\n");
}

void TEST_SLOT::write_mmap_init_data(const std::string& more) {
  write_init_data("<shm_key>-1</shm_key>\n" + more);
}

void TEST_SLOT::create_region(unsigned size) {
  void* p = nullptr;
  if (create_mmap_file(file(MMAPPED_FILE_NAME).c_str(), size, &p) != 0) {
    fprintf(stderr, "can't create the region\n");
    abort();
  }
  region_ = static_cast<SHMEM_REGION*>(p);
  region_size_ = size;
}

bool take_message(SHMEM_CHANNEL& channel, std::string& msg, double timeout) {
  char buf[SHMEM_MSG_SIZE];
  bool taken = wait_until([&] { return channel.receive(buf); }, timeout);
  if (taken) msg = buf;
  return taken;
}

CHILD_PROCESS::CHILD_PROCESS(const std::string& dir, const std::function<int()>& body) {
  fflush(nullptr);
  pid_ = fork();
  if (pid_ != 0) return;
  if (chdir(dir.c_str()) != 0) _exit(125);
  // exit, not _exit: a sanitizer that found a fault in the child then
  // changes its exit status, which the test sees.
  exit(body());
}

CHILD_PROCESS::~CHILD_PROCESS() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

int CHILD_PROCESS::wait(double timeout) {
  int status = 0;
  bool ended = wait_until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeout);
  if (!ended) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return -1;
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}
