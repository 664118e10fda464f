// Test helper: an environment variable set or removed for the life of a scope.
#ifndef KAVLOR_LIB_TESTING_SCOPED_ENV_H
#define KAVLOR_LIB_TESTING_SCOPED_ENV_H

#include <stdlib.h>

#include <string>

class SCOPED_ENV {
 public:
  // Sets `name` to `value`, or removes it when `value` is null; the old state
  // comes back on destruction.
  SCOPED_ENV(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~SCOPED_ENV() {
    if (had_) {
      setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  SCOPED_ENV(const SCOPED_ENV&) = delete;
  SCOPED_ENV& operator=(const SCOPED_ENV&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

#endif  // KAVLOR_LIB_TESTING_SCOPED_ENV_H
