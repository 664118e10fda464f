// Test helper: captures what is written to standard error (descriptor 2)
// while it lives, into a temporary file, so tests can read log lines.
#ifndef KAVLOR_LIB_TESTING_STDERR_CAPTURE_H
#define KAVLOR_LIB_TESTING_STDERR_CAPTURE_H

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

class STDERR_CAPTURE {
 public:
  STDERR_CAPTURE() {
    fflush(stderr);
    char name[] = "/tmp/kavlor_stderr_XXXXXX";
    file_fd_ = mkostemp(name, O_CLOEXEC);
    if (file_fd_ < 0) {
      ADD_FAILURE() << "cannot create a capture file";
      return;
    }
    unlink(name);
    saved_fd_ = fcntl(2, F_DUPFD_CLOEXEC, 3);
    dup2(file_fd_, 2);
  }
  ~STDERR_CAPTURE() { stop(); }
  STDERR_CAPTURE(const STDERR_CAPTURE&) = delete;
  STDERR_CAPTURE& operator=(const STDERR_CAPTURE&) = delete;

  // Ends the capture (once) and returns everything written meanwhile.
  std::string text() {
    stop();
    return text_;
  }

  // Everything written so far; the capture goes on.
  std::string so_far() {
    if (saved_fd_ < 0) return text_;
    fflush(stderr);
    return contents();
  }

 private:
  void stop() {
    if (saved_fd_ < 0) return;
    fflush(stderr);
    dup2(saved_fd_, 2);
    close(saved_fd_);
    saved_fd_ = -1;
    text_ = contents();
    close(file_fd_);
    file_fd_ = -1;
  }

  // The capture file from its start, read without moving the offset that
  // standard error shares with it.
  std::string contents() const {
    std::string all;
    char buffer[4096];
    ssize_t n;
    for (off_t at = 0; (n = pread(file_fd_, buffer, sizeof(buffer), at)) > 0; at += n) {
      all.append(buffer, static_cast<size_t>(n));
    }
    return all;
  }

  int saved_fd_ = -1;
  int file_fd_ = -1;
  std::string text_;
};

#endif  // KAVLOR_LIB_TESTING_STDERR_CAPTURE_H
