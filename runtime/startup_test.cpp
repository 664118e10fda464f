// The runtime as the client sees it: each case starts the runtime in a forked
// process inside a slot directory, and the test plays the client through the
// mapped region and the slot's files.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "lib/error_numbers.h"
#include "lib/file_lock.h"
#include "lib/testing/count_of.h"
#include "lib/testing/forked_child.h"
#include "lib/testing/wait_until.h"
#include "lib/time_util.h"
#include "runtime/runtime_state.h"
#include "runtime/testing/test_client.h"
#include "runtime/zivra_api.h"

namespace {

// How the wrapper starts the runtime.
ZIVRA_OPTIONS wrapper_options() {
  // The braces zero every field, so options not set below stay off. With act_on_control at 0, a
  // quit or abort is only recorded in zivra_status, where a test can read it, and a case that
  // wants the process ended sets the option itself.
  ZIVRA_OPTIONS opt = {};
  opt.holds_slot_lock = 1;
  opt.watch_heartbeat = 1;
  opt.handle_control_messages = 1;
  return opt;
}

// Exit codes of the runtime's process in these tests.
constexpr int INIT_FAILED = 90;
// Both codes differ from the results the cases expect (0, 1, 7, 194), so a failed start or a
// missed message cannot pass for one of them.
constexpr int NOT_SEEN = 91;

// A slot with init data and region, ready for the runtime.
std::unique_ptr<TEST_SLOT> ready_slot(const std::string& more_init_data = "") {
  // Held by pointer so that a test can keep several slots in a vector and hand out references that
  // survive the vector's growth.
  std::unique_ptr<TEST_SLOT> slot(new TEST_SLOT);
  slot->write_mmap_init_data(more_init_data);
  slot->create_region();
  return slot;
}

// One child per message, each in its own slot, all running at the same time. The messages are put
// in the region before the child is forked, so the runtime must find what was already waiting when
// it starts.
TEST(RuntimeStart, ControlMessagesReachTheStatus) {
  struct Case {
    const char* msg;
    bool (*seen)();
  } cases[] = {
      {"<suspend/>", [] { return zivra_status.suspended == 1; }},
      {"<quit/>", [] { return zivra_status.quit_request == 1; }},
      {"<abort/>", [] { return zivra_status.abort_request == 1; }},
      {"<reread_app_info/>", [] { return zivra_status.reread_app_info == 1; }},
      {"<network_available/>", [] { return zivra_network_poll() == 0; }},
      // Both in one message: the resume wins. reread_app_info shows that the
      // message has been applied.
      {"<suspend/><resume/><reread_app_info/>",
       [] { return zivra_status.reread_app_info == 1 && zivra_status.suspended == 0; }},
  };
  // Declared before the children and therefore destroyed after them, so a slot outlasts the
  // process that runs in it.
  std::vector<std::unique_ptr<TEST_SLOT>> slots;
  std::vector<std::unique_ptr<FORKED_CHILD>> children;
  for (const Case& c : cases) {
    slots.push_back(ready_slot());
    ASSERT_TRUE(slots.back()->region().control_request.send(c.msg));
    // Nothing waits for a heartbeat here; it is sent so that the check at the end can show that
    // the runtime empties this channel too.
    ASSERT_TRUE(slots.back()->region().heartbeat.send("<heartbeat/>"));
    children.emplace_back(new FORKED_CHILD(in_directory(slots.back()->path(), [&c] {
      // Clears network_available first. Without this the poll would give 0 from the start, and the
      // network case would pass with no message applied.
      zivra_need_network();
      ZIVRA_OPTIONS opt = wrapper_options();
      if (zivra_init_options(&opt)) return INIT_FAILED;
      // A standalone runtime would never see the message, so this fails at once instead of after
      // the full wait.
      if (zivra_is_standalone()) return INIT_FAILED;
      // The 10 here is below the 20 the parent allows, so a missed message comes back as NOT_SEEN
      // and not as a child that never ended.
      return wait_until(c.seen, 10) ? 0 : NOT_SEEN;
    })));
  }
  for (size_t i = 0; i < children.size(); i++) {
    SCOPED_TRACE(cases[i].msg);
    EXPECT_EQ(0, children[i]->exit_code(20));
    // An empty channel shows that the runtime took the message out and did not merely read it.
    EXPECT_FALSE(slots[i]->region().control_request.has_msg());
    EXPECT_FALSE(slots[i]->region().heartbeat.has_msg());
  }
}

// The client takes nothing until the child has ended, so the second report must meet a channel
// still holding the first. The child's exit code tells which call went wrong: 1 for the first
// report, 2 for the second.
TEST(RuntimeStart, StatusMessageArrivesAndAFullChannelRefusesTheNext) {
  auto slot = ready_slot();
  FORKED_CHILD child(in_directory(slot->path(), [] {
    ZIVRA_OPTIONS opt = wrapper_options();
    if (zivra_init_options(&opt)) return INIT_FAILED;
    if (zivra_report_app_status(12.5, 10, 0.25, 99, 0, 2048) != 0) return 1;
    return zivra_report_app_status_simple(13, 10, 0.3) == ERR_WRITE ? 0 : 2;
  }));
  EXPECT_EQ(0, child.exit_code(20));
  std::string msg;
  // The region outlives the child, so the message can still be read after its exit. It holds the
  // first report's values; bytes_sent was 0 and has no line.
  ASSERT_TRUE(take_message(slot->region().app_status, msg, 1));
  EXPECT_EQ(
      "<current_cpu_time>1.250000e+01</current_cpu_time>\n"
      "<checkpoint_cpu_time>1.000000e+01</checkpoint_cpu_time>\n"
      "<fraction_done>2.500000e-01</fraction_done>\n"
      "<other_pid>99</other_pid>\n"
      "<bytes_received>2048.000000</bytes_received>\n",
      msg);
}

// Both directions of the file exchange: the application's notices go up with their files in the
// slot, then the client answers with a status file and a notice of its own.
TEST(RuntimeStart, TrickleAndUploadRoundTrip) {
  auto slot = ready_slot();
  FORKED_CHILD child(in_directory(slot->path(), [] {
    ZIVRA_OPTIONS opt = wrapper_options();
    if (zivra_init_options(&opt)) return INIT_FAILED;
    if (zivra_send_trickle_up("progress", "<p>1</p>\n") || zivra_upload_file("out.dat")) return 1;
    // The status turns 0 only after the client's answer below, so the child stays alive until the
    // round trip is complete.
    return wait_until([] { return zivra_upload_status("out.dat") == 0; }, 10) ? 0 : NOT_SEEN;
  }));
  std::string notices, msg;
  ASSERT_TRUE(wait_until(
      [&] {
        // The two notices may arrive in one message or in two, in either order, so the texts are
        // gathered until both have been seen.
        if (take_message(slot->region().trickle_up, msg, 0)) notices += msg;
        return notices.find("<have_new_upload_file/>") != std::string::npos &&
               notices.find("<have_new_trickle_up/>") != std::string::npos;
      },
      10));
  EXPECT_EQ("<variety>progress</variety>\n<p>1</p>\n", slot->read("trickle_up.xml"));
  EXPECT_TRUE(slot->has("zivra_ufr_out.dat"));

  // The file must be in place before the notice is sent, since the runtime may look for it as soon
  // as the message arrives.
  write_test_file(slot->file("zivra_ufs_out.dat"), "<status>0</status>\n");
  ASSERT_TRUE(slot->region().trickle_down.send("<upload_file_status/>"));
  EXPECT_EQ(0, child.exit_code(20));
}

// zivra_init is used with its own options here, so the runtime must send status messages and act
// on the quit without the application's help.
TEST(RuntimeStart, OwnStatusMessagesAndQuitUnderZivraInit) {
  auto slot = ready_slot();
  FORKED_CHILD child(in_directory(slot->path(), [] {
    if (zivra_init()) return INIT_FAILED;
    // The runtime ends the process itself.
    wait_until([] { return false; }, 20, 0.5);
    return NOT_SEEN;
  }));
  std::string msg;
  // A first message proves that the runtime is up and reporting before the quit is sent.
  ASSERT_TRUE(take_message(slot->region().app_status, msg, 10));
  EXPECT_EQ(0u, msg.find("<current_cpu_time>")) << msg;
  ASSERT_TRUE(slot->region().control_request.send("<quit/>"));
  // The child's own code returns only INIT_FAILED or NOT_SEEN, so a 0 can come only from the
  // runtime ending the process.
  EXPECT_EQ(0, child.exit_code(20)) << slot->read("stderr.txt");
}

// With act_on_control set, the abort must end the process with 194 and take the lock file away,
// leaving the slot free for a later start.
TEST(RuntimeStart, AbortUnderActOnControlExitsWith194) {
  auto slot = ready_slot();
  FORKED_CHILD child(in_directory(slot->path(), [] {
    ZIVRA_OPTIONS opt = wrapper_options();
    opt.act_on_control = 1;
    if (zivra_init_options(&opt)) return INIT_FAILED;
    wait_until([] { return false; }, 20, 0.5);
    return NOT_SEEN;
  }));
  // The lock file marks that start-up has reached the slot lock. Waiting for it makes sure that
  // its absence after the exit means it was removed, not that it was never made.
  ASSERT_TRUE(wait_until([&] { return slot->has("zivra_lockfile"); }, 10));
  ASSERT_TRUE(slot->region().control_request.send("<abort/>"));
  EXPECT_EQ(194, child.exit_code(20)) << slot->read("stderr.txt");
  EXPECT_FALSE(slot->has("zivra_lockfile"));
}

// A suspended worker is held in the middle of its work and cannot help to end itself. The quit and
// the abort must get through all the same, with their own exit codes and with the lock file
// removed.
TEST(RuntimeStart, ExitReachesAWorkerHeldWhileSuspended) {
  struct Case {
    const char* msg;
    int exit_status;
  } cases[] = {{"<quit/>", 0}, {"<abort/>", 194}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.msg);
    auto slot = ready_slot();
    FORKED_CHILD child(in_directory(slot->path(), [] {
      ZIVRA_OPTIONS opt = wrapper_options();
      opt.act_on_control = 1;
      if (zivra_init_options(&opt)) return INIT_FAILED;
      // Reports while it runs, so the client sees when it is held.
      for (;;) {
        // The values do not matter, only that messages keep coming. A full channel refuses a
        // report, which is ignored, and the next pass tries again.
        zivra_report_app_status_simple(0, 0, 0);
        zivra_sleep(0.02);
      }
    }));
    std::string msg;
    // The worker must be seen running first; otherwise the silence awaited below could simply be a
    // slow start.
    ASSERT_TRUE(take_message(slot->region().app_status, msg, 10));
    ASSERT_TRUE(slot->region().control_request.send("<suspend/>"));
    // The worker reports about every 0.02 s, so half a second without a message means it is held.
    // Messages left over from before the suspend are taken and the wait goes on.
    ASSERT_TRUE(wait_until([&] { return !take_message(slot->region().app_status, msg, 0.5); },
                           10, 0));
    ASSERT_TRUE(slot->region().control_request.send(c.msg));
    EXPECT_EQ(c.exit_status, child.exit_code(10)) << slot->read("stderr.txt");
    EXPECT_FALSE(slot->has("zivra_lockfile"));
  }
}

// The start succeeds in every row; what differs is whether the runtime attaches to the client's
// region. A region longer than 8192 bytes is accepted, while a missing, empty or shorter one, or
// init data without shm_key, leads to standalone mode with one line in the log.
TEST(RuntimeStart, StandaloneWithoutAUsableRegion) {
  struct Case {
    const char* name;
    const char* init_data;  // null: no init_data.xml
    int region_size;        // -1: no zivra_mmap_file
    const char* message;
    int result;  // 0 attached, 1 standalone
  } cases[] = {
      {"attached", "<shm_key>-1</shm_key>\n", 8192, nullptr, 0},
      {"longer region", "<shm_key>-1</shm_key>\n", 10000, nullptr, 0},
      {"no init data", nullptr, 8192,
       " Can't open init data file - running in standalone mode\n", 1},
      {"no mapped file", "<shm_key>-1</shm_key>\n", -1,
       " Can't set up shared mem: -1. Will run in standalone mode.\n", 1},
      {"empty mapped file", "<shm_key>-1</shm_key>\n", 0,
       " Can't set up shared mem: -1. Will run in standalone mode.\n", 1},
      {"short mapped file", "<shm_key>-1</shm_key>\n", 4096,
       " Can't set up shared mem: -1. Will run in standalone mode.\n", 1},
      {"no shm_key", "<slot>3</slot>\n", 8192,
       " Can't set up shared mem: -1. Will run in standalone mode.\n", 1},
  };
  std::vector<std::unique_ptr<TEST_SLOT>> slots;
  std::vector<std::unique_ptr<FORKED_CHILD>> children;
  for (const Case& c : cases) {
    slots.emplace_back(new TEST_SLOT);
    TEST_SLOT& slot = *slots.back();
    if (c.init_data) slot.write_init_data(c.init_data);
    if (c.region_size > 0) slot.create_region(static_cast<unsigned>(c.region_size));
    // A size of 0 needs a file that exists but is empty, so it is written directly. A size of -1
    // matches neither condition and leaves the file out.
    if (c.region_size == 0) write_test_file(slot.file(MMAPPED_FILE_NAME), "");
    children.emplace_back(new FORKED_CHILD(in_directory(slot.path(), [] {
      ZIVRA_OPTIONS opt = wrapper_options();
      if (zivra_init_options(&opt)) return INIT_FAILED;
      bool standalone = zivra_is_standalone();
      // The flag and the pointer must agree: standalone exactly when there is no region. The codes
      // 2 and 3 match no row's result, so a broken rule shows up as its own number.
      if (standalone != (runtime.client_shm == nullptr)) return 2;
      // wrapper_options asked for the heartbeat watch, but with no client there is nobody to send
      // one, so the runtime must have turned it off.
      if (standalone && runtime.options.watch_heartbeat) return 3;
      return standalone ? 1 : 0;
    })));
  }
  for (size_t i = 0; i < children.size(); i++) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.result, children[i]->exit_code(20));
    std::string log = slots[i]->read("stderr.txt");
    if (c.message) {
      // Exactly one line: the reason is logged, and not repeated by a later step.
      EXPECT_EQ(1, count_of(log, c.message)) << log;
    } else {
      EXPECT_EQ(0, count_of(log, "standalone mode")) << log;
    }
  }
}

// FORKED_CHILD's process becomes the relay and the worker is forked from it. The exit code checked
// is therefore the relay's, which must repeat how the worker ended: 7 with a finish file holding
// "7", or 194 after an abort with no finish file.
TEST(RuntimeStart, SeparateWorkerRelaysTheEndOfTheWorker) {
  struct Case {
    const char* name;
    const char* control;  // sent once the worker runs; null: none
    int exit_status;
    const char* finish_file;  // null: none
  } cases[] = {
      {"worker finishes", nullptr, 7, "7\n"},
      {"client aborts", "<abort/>", 194, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto slot = ready_slot();
    ASSERT_TRUE(slot->region().heartbeat.send("<heartbeat/>"));
    bool wait_for_abort = c.control != nullptr;
    FORKED_CHILD relay(in_directory(slot->path(), [wait_for_abort] {
      if (zivra_init_separate_worker()) return INIT_FAILED;
      // Only the worker comes back here.
      write_test_file("worker_started", "");
      if (wait_for_abort) wait_until([] { return false; }, 20, 0.5);
      return 7;
    }));
    // The worker is not the test's direct child, so it shows itself through a file. The control
    // message is held back until then, so that the abort meets a running worker.
    ASSERT_TRUE(wait_until([&] { return slot->has("worker_started"); }, 10));
    if (c.control) {
      ASSERT_TRUE(slot->region().control_request.send(c.control));
    }
    EXPECT_EQ(c.exit_status, relay.exit_code(20));
    if (c.finish_file) {
      EXPECT_EQ(c.finish_file, slot->read("zivra_finish_called"));
    } else {
      EXPECT_FALSE(slot->has("zivra_finish_called"));
    }
  }
}

// The relay takes every control message; those only the worker can follow
// reach the worker's status all the same.
TEST(RuntimeStart, SeparateWorkerRelayPassesOnRereadAndNetwork) {
  struct Case {
    const char* msg;
    bool (*seen)();
  } cases[] = {
      {"<reread_app_info/>", [] { return zivra_status.reread_app_info == 1; }},
      {"<network_available/>", [] { return zivra_network_poll() == 0; }},
      {"<suspend/><reread_app_info/>", [] { return zivra_status.reread_app_info == 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.msg);
    auto slot = ready_slot();
    ASSERT_TRUE(slot->region().heartbeat.send("<heartbeat/>"));
    FORKED_CHILD relay(in_directory(slot->path(), [&c] {
      if (zivra_init_separate_worker()) return INIT_FAILED;
      // Only the worker comes back here.
      zivra_need_network();
      // Written after zivra_need_network, and the order matters: the test sends its message once
      // this file exists. A network_available applied earlier would be wiped out by that call, and
      // the poll would stay at 1.
      write_test_file("worker_started", "");
      if (!wait_until(c.seen, 10)) return NOT_SEEN;
      // The file proves that the worker itself saw the change; the exit code alone would speak
      // only for the relay.
      write_test_file("seen", "");
      return 0;
    }));
    ASSERT_TRUE(wait_until([&] { return slot->has("worker_started"); }, 10));
    ASSERT_TRUE(slot->region().control_request.send(c.msg));
    // A suspended worker cannot check its status or write the file, so it has to be resumed. The
    // channel holds one message at a time, so the resume can be sent only after the relay has
    // taken the first.
    if (strstr(c.msg, "<suspend/>")) {
      ASSERT_TRUE(wait_until([&] { return !slot->region().control_request.has_msg(); }, 10));
      ASSERT_TRUE(slot->region().control_request.send("<resume/>"));
    }
    // Waits longer than the worker's own 10, so the worker gives up first and its exit code is
    // still collected.
    EXPECT_TRUE(wait_until([&] { return slot->has("seen"); }, 15));
    EXPECT_EQ(0, relay.exit_code(20));
  }
}

// The test's process takes the lock and a forked one tries the same directory. The child turns the
// expected refusal into exit code 0.
TEST(LockDirectory, SecondProcessIsRefused) {
  TEMP_DIR dir;
  ASSERT_EQ(0, lock_directory(dir.path().c_str()));
  EXPECT_TRUE(test_file_exists(dir.file("lockfile")));
  FORKED_CHILD other(in_directory(dir.path(), [&] {
    return lock_directory(dir.path().c_str()) == ERR_ALREADY_RUNNING ? 0 : 1;
  }));
  EXPECT_EQ(0, other.exit_code(10));
}

// The one slow case: the lock is waited for 35 seconds (both rows at once).
TEST(RuntimeStartSlow, SecondInstanceWaitsThenExitsTemporarily) {
  struct Case {
    const char* name;
    bool separate_worker;  // the worker must never start
  } cases[] = {{"wrapper", false}, {"separate worker", true}};
  std::vector<std::unique_ptr<TEST_SLOT>> slots;
  std::vector<std::unique_ptr<FILE_LOCK>> first_instances;
  std::vector<std::unique_ptr<FORKED_CHILD>> seconds;
  for (const Case& c : cases) {
    slots.push_back(ready_slot());
    // The test plays the first instance by holding the slot's lock file. The lock stays in this
    // vector until the end of the test, so the second instance can never get it.
    first_instances.emplace_back(new FILE_LOCK);
    ASSERT_EQ(0, first_instances.back()->lock(slots.back()->file("zivra_lockfile").c_str()));
    bool separate_worker = c.separate_worker;
    seconds.emplace_back(new FORKED_CHILD(in_directory(slots.back()->path(), [separate_worker] {
      if (!separate_worker) {
        ZIVRA_OPTIONS opt = wrapper_options();
        // The result is ignored because the call should not return: the process ends inside it,
        // and reaching the next line is the failure.
        zivra_init_options(&opt);
        return NOT_SEEN;
      }
      if (zivra_init_separate_worker()) return INIT_FAILED;
      // Only the worker comes back here.
      write_test_file("worker_pid", std::to_string(getpid()));
      wait_until([] { return false; }, 60, 0.5);
      return NOT_SEEN;
    })));
  }
  for (size_t i = 0; i < seconds.size(); i++) {
    SCOPED_TRACE(cases[i].name);
    TEST_SLOT& slot = *slots[i];
    // The 60 leaves room for the 35 s wait. The exit code is 0 even though the start failed; the
    // temporary exit is told through the file checked next.
    EXPECT_EQ(0, seconds[i]->exit_code(60));
    // The first line is the delay, SLOT_LOCK_RETRY_DELAY, and the second the reason.
    EXPECT_EQ("600\nWaiting to acquire slot directory lock.  Another instance may be running.\n",
              slot.read("zivra_temporary_exit"));
    std::string log = slot.read("stderr.txt");
    // One line of each kind shows a single wait followed by the exit. In the separate worker row
    // it also shows that only one of the two processes tried for the lock.
    EXPECT_EQ(1, count_of(log, " Can't acquire lockfile (-154) - waiting 35s\n")) << log;
    EXPECT_EQ(1, count_of(log, " Can't acquire lockfile (-154) - exiting\n")) << log;
    if (cases[i].separate_worker) {
      EXPECT_FALSE(slot.has("worker_pid")) << "the worker ran in a slot another instance holds";
    }
  }
}

}  // namespace
