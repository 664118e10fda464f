// Test helper: the runtime's copy of the client's init data put back as it
// was when the scope ends, so that a test may set its fields freely.
#ifndef KAVLOR_LIB_TESTING_SAVED_INIT_DATA_H
#define KAVLOR_LIB_TESTING_SAVED_INIT_DATA_H

#include "lib/init_data.h"

class SAVED_INIT_DATA {
 public:
  SAVED_INIT_DATA() : saved_(runtime_init_data) {}
  ~SAVED_INIT_DATA() { runtime_init_data = saved_; }
  SAVED_INIT_DATA(const SAVED_INIT_DATA&) = delete;
  SAVED_INIT_DATA& operator=(const SAVED_INIT_DATA&) = delete;

 private:
  APP_INIT_DATA saved_;
};

#endif  // KAVLOR_LIB_TESTING_SAVED_INIT_DATA_H
