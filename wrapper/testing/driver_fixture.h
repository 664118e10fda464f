// A driver on the test doubles (a harness that table rows create one per
// row, and a fixture), in a temporary slot directory that is the
// current directory, with the wrapper log captured.
#ifndef KAVLOR_WRAPPER_TESTING_DRIVER_FIXTURE_H
#define KAVLOR_WRAPPER_TESTING_DRIVER_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "lib/testing/stderr_capture.h"
#include "lib/testing/temp_dir.h"
#include "wrapper/driver.h"
#include "wrapper/testing/fake_runtime.h"
#include "wrapper/testing/fake_vm.h"

namespace wrapper_testing {

struct DRIVER_HARNESS {
  // The one ending the job had; fails the test unless there was exactly one.
  const ENDING& ending() {
    EXPECT_EQ(runtime.endings.size(), 1u);
    if (runtime.endings.empty()) runtime.endings.push_back({ENDING_KIND::FINISH, 999999});
    return runtime.endings.back();
  }
  // The one ending, checked against its kind, status and reason (null: the
  // ending carries no message); returned for the caller's further checks.
  const ENDING& expect_ending(ENDING_KIND kind, int status, const char* reason) {
    const ENDING& e = ending();
    EXPECT_EQ(e.kind, kind);
    EXPECT_EQ(e.status, status);
    EXPECT_EQ(e.has_message, reason != nullptr);
    if (reason) {
      EXPECT_EQ(e.message, reason);
    }
    return e;
  }
  // The wrapper log so far (ends the capture).
  std::string log() { return capture.text(); }

  SCOPED_TEMP_CWD slot;
  STDERR_CAPTURE capture;
  FAKE_VM vm;
  FAKE_RUNTIME runtime;
  FAKE_CLOCK clock;
  WRAPPER_DRIVER d{vm, runtime, clock};
};

// The same as a fixture.
struct DRIVER_FIXTURE : ::testing::Test, DRIVER_HARNESS {};

}  // namespace wrapper_testing

#endif  // KAVLOR_WRAPPER_TESTING_DRIVER_FIXTURE_H
