// A file descriptor owned by scope: closed when its owner goes, so that no
// path out of a function (or a failed test assertion) leaks it.
#ifndef KAVLOR_LIB_FD_OWNER_H
#define KAVLOR_LIB_FD_OWNER_H

#include <unistd.h>

class FD_OWNER {
 public:
  explicit FD_OWNER(int fd = -1) : fd_(fd) {}
  ~FD_OWNER() { reset(); }
  FD_OWNER(const FD_OWNER&) = delete;
  FD_OWNER& operator=(const FD_OWNER&) = delete;
  FD_OWNER(FD_OWNER&& other) noexcept : fd_(other.release()) {}
  FD_OWNER& operator=(FD_OWNER&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes the descriptor held, if any, and takes `fd` instead.
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  // Gives the descriptor up without closing it.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

#endif  // KAVLOR_LIB_FD_OWNER_H
