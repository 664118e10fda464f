// The files the runtime leaves for the client when the job ends.
#include <sys/stat.h>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "lib/error_numbers.h"
#include "lib/testing/forked_child.h"
#include "lib/testing/test_files.h"
#include "runtime/testing/test_client.h"
#include "runtime/zivra_api.h"

namespace {

// These codes differ from the statuses 0 and 3 that the cases expect, so a child that goes wrong
// before or after the exit call cannot pass for a good one.
constexpr int INIT_FAILED = 90;
constexpr int RETURNED = 91;
constexpr int LOCK_FILE_WRONG = 92;

ZIVRA_OPTIONS options_with_lock(bool holds_slot_lock) {
  ZIVRA_OPTIONS opt = {};
  // The other options stay zero, so the exits under test neither act on control messages nor
  // signal descendants.
  opt.holds_slot_lock = holds_slot_lock;
  opt.watch_heartbeat = 1;
  opt.handle_control_messages = 1;
  return opt;
}

// One way of leaving and the marker it should produce. The same table serves both markers, as the
// marker's name is passed separately.
struct ExitCase {
  const char* name;
  bool holds_slot_lock;
  const char* text;  // message or reason
  bool is_notice;
  const char* file;  // expected content; null: no file
};

// Runs every case in its own slot at once; `leave` ends the process.
void run_exit_cases(const ExitCase* cases, size_t n, const char* marker, int exit_status,
                    void (*leave)(const ExitCase&)) {
  // Declared before the children, so the slots are destroyed after them.
  std::vector<std::unique_ptr<TEST_SLOT>> slots;
  std::vector<std::unique_ptr<FORKED_CHILD>> children;
  for (size_t i = 0; i < n; i++) {
    const ExitCase& c = cases[i];
    slots.emplace_back(new TEST_SLOT);
    slots.back()->write_mmap_init_data();
    slots.back()->create_region();
    // All children are started before the first is waited for. Each finish sleeps 2 seconds, so
    // five cases side by side take about 2 seconds instead of 10.
    children.emplace_back(new FORKED_CHILD(in_directory(slots.back()->path(), [&c, leave] {
      ZIVRA_OPTIONS opt = options_with_lock(c.holds_slot_lock);
      if (zivra_init_options(&opt)) return INIT_FAILED;
      // While the job runs the lock file is there exactly when the slot lock
      // is held (after the exit it is gone either way).
      if (test_file_exists("zivra_lockfile") != c.holds_slot_lock) return LOCK_FILE_WRONG;
      leave(c);
      // Reached only if the exit call came back, which then shows as status 91.
      return RETURNED;
    })));
  }
  for (size_t i = 0; i < n; i++) {
    const ExitCase& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exit_status, children[i]->exit_code(20));
    if (c.file) {
      EXPECT_EQ(c.file, slots[i]->read(marker));
    } else {
      EXPECT_FALSE(slots[i]->has(marker));
    }
    EXPECT_FALSE(slots[i]->has("zivra_lockfile")) << "left behind at the exit";
  }
}

// A message is followed by one more line, "notice" or empty, which is why the plain message ends
// in two newlines. Without a message the notice flag has no effect, and without the slot lock no
// marker is written.
TEST(ExitFiles, FinishCalledLineByLine) {
  const ExitCase cases[] = {
      {"status only", true, nullptr, false, "3\n"},
      {"status only, notice ignored", true, nullptr, true, "3\n"},
      {"message", true, "Guest reported an error", false, "3\nGuest reported an error\n\n"},
      {"message as notice", true, "Guest reported an error", true,
       "3\nGuest reported an error\nnotice\n"},
      {"without the slot lock", false, "Guest reported an error", true, nullptr},
  };
  run_exit_cases(cases, sizeof(cases) / sizeof(cases[0]), "zivra_finish_called", 3,
                 [](const ExitCase& c) { zivra_finish_message(3, c.text, c.is_notice); });
}

// zivra_finish passes a null message, so the marker holds the status line alone.
TEST(ExitFiles, FinishWithoutMessage) {
  const ExitCase cases[] = {{"zivra_finish", true, nullptr, false, "0\n"}};
  run_exit_cases(cases, 1, "zivra_finish_called", 0, [](const ExitCase&) { zivra_finish(0); });
}

// Unlike the finish marker, this one gets no empty line when the reason is not a notice, and it is
// written even without the slot lock. The process status is 0 in every case, as the delay travels
// in the file.
TEST(ExitFiles, TemporaryExitLineByLine) {
  const ExitCase cases[] = {
      {"delay only", true, nullptr, false, "86400\n"},
      {"delay only, notice ignored", true, nullptr, true, "86400\n"},
      {"reason", true, "VM is paused", false, "86400\nVM is paused\n"},
      {"reason as notice", true, "VM is paused", true, "86400\nVM is paused\nnotice\n"},
      {"without the slot lock", false, "VM is paused", false, "86400\nVM is paused\n"},
  };
  run_exit_cases(cases, sizeof(cases) / sizeof(cases[0]), "zivra_temporary_exit", 0,
                 [](const ExitCase& c) { zivra_temporary_exit(86400, c.text, c.is_notice); });
}

TEST(ExitFiles, TemporaryExitThatCannotBeWrittenReturns) {
  TEST_SLOT slot;
  slot.write_mmap_init_data();
  slot.create_region();
  // A directory under the marker's name makes the write fail.
  ASSERT_EQ(0, mkdir(slot.file("zivra_temporary_exit").c_str(), 0700));
  FORKED_CHILD child(in_directory(slot.path(), [] {
    ZIVRA_OPTIONS opt = options_with_lock(true);
    if (zivra_init_options(&opt)) return INIT_FAILED;
    if (zivra_temporary_exit(60, "later", false) != ERR_FOPEN) return 1;
    // The lock file must still exist, because a failed marker returns before zivra_exit releases
    // the lock. The codes 1 and 2 tell which check failed.
    return test_file_exists("zivra_lockfile") ? 0 : 2;  // the process goes on
  }));
  EXPECT_EQ(0, child.exit_code(20));
}

}  // namespace
