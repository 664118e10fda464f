// Test helper: a function run in a forked child process that is always
// reaped. The owner kills a child still running when it goes out of scope.
#ifndef KAVLOR_LIB_TESTING_FORKED_CHILD_H
#define KAVLOR_LIB_TESTING_FORKED_CHILD_H

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <thread>

class FORKED_CHILD {
 public:
  // Runs `body` in a child that ends with _exit(body()), so the child never
  // returns into the test program; a body that must end otherwise (exit(),
  // to run a sanitizer's checks) calls it itself. Output still buffered in
  // the parent is flushed first, so the child cannot write it again.
  explicit FORKED_CHILD(const std::function<int()>& body) {
    fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) _exit(body());
  }
  ~FORKED_CHILD() { end(); }
  FORKED_CHILD(const FORKED_CHILD&) = delete;
  FORKED_CHILD& operator=(const FORKED_CHILD&) = delete;

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }

  // Polls for the child's end every 10 ms for at most `limit` seconds and
  // stores its wait status. False if it has not ended by then (the child is
  // then killed and reaped when the owner goes, or by end()).
  bool wait(int& status, double limit = 10) {
    if (pid_ <= 0 || reaped_) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
    for (;;) {
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        reaped_ = true;
        return true;
      }
      if (r == -1 && errno != EINTR) return false;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Like wait(), and the child ended by _exit: its status, or -1.
  int exit_code(double limit = 10) {
    int status;
    if (!wait(status, limit) || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  // Kills the child if it has not been reaped, and reaps it.
  void end() {
    if (pid_ <= 0 || reaped_) return;
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) == -1 && errno == EINTR) {
    }
    reaped_ = true;
  }

  // The child was reaped by the code under test: the owner neither kills nor
  // waits for it any more.
  void release() { reaped_ = true; }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// A close-on-exec pipe for talking to a child, closed at the end of scope.
struct TEST_PIPE {
  int read_fd = -1, write_fd = -1;
  TEST_PIPE() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) == 0) {
      read_fd = fds[0];
      write_fd = fds[1];
    }
  }
  ~TEST_PIPE() {
    if (read_fd >= 0) close(read_fd);
    if (write_fd >= 0) close(write_fd);
  }
  TEST_PIPE(const TEST_PIPE&) = delete;
  TEST_PIPE& operator=(const TEST_PIPE&) = delete;
  bool ok() const { return read_fd >= 0; }
  bool put(char c) const { return write(write_fd, &c, 1) == 1; }
  bool get() const {
    char c;
    ssize_t r;
    while ((r = read(read_fd, &c, 1)) == -1 && errno == EINTR) {
    }
    return r == 1;
  }
};

#endif  // KAVLOR_LIB_TESTING_FORKED_CHILD_H
