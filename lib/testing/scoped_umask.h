// Test helper: the process's file-mode creation mask set for a scope.
#ifndef KAVLOR_LIB_TESTING_SCOPED_UMASK_H
#define KAVLOR_LIB_TESTING_SCOPED_UMASK_H

#include <sys/stat.h>
#include <sys/types.h>

class SCOPED_UMASK {
 public:
  // Sets the umask to `mask`; the earlier one comes back on destruction.
  explicit SCOPED_UMASK(mode_t mask) : saved_(umask(mask)) {}
  ~SCOPED_UMASK() { umask(saved_); }
  SCOPED_UMASK(const SCOPED_UMASK&) = delete;
  SCOPED_UMASK& operator=(const SCOPED_UMASK&) = delete;

 private:
  mode_t saved_;
};

#endif  // KAVLOR_LIB_TESTING_SCOPED_UMASK_H
