#include "runtime/timer_thread.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "lib/testing/count_of.h"
#include "lib/testing/forked_child.h"
#include "lib/testing/stderr_capture.h"
#include "lib/testing/stepped_wall_clock.h"
#include "lib/testing/wait_until.h"
#include "lib/time_util.h"
#include "runtime/testing/runtime_fixture.h"
#include "runtime/testing/test_client.h"

namespace {

class TimerTick : public RuntimeStepsTest {
 protected:
  void SetUp() override {
    RuntimeStepsTest::SetUp();
    runtime.options.watch_heartbeat = 1;
    runtime.options.handle_control_messages = 1;
  }
};

TEST_F(TimerTick, NoHeartbeatFor30SecondsMeansTheClientIsGone) {
  STDERR_CAPTURE err;
  ASSERT_TRUE(ticks(300));
  EXPECT_EQ(0, zivra_status.no_heartbeat);
  ASSERT_TRUE(ticks(10));
  EXPECT_EQ(1, zivra_status.no_heartbeat);
  EXPECT_EQ(1, count_of(err.so_far(), " No heartbeat from client for 30 sec - exiting\n"));
  EXPECT_EQ(1, count_of(err.so_far(), " timer handler: client dead, exiting\n"));
  ASSERT_TRUE(ticks(10));
  EXPECT_EQ(2, count_of(err.so_far(), "No heartbeat from client")) << "repeats every second";
}

TEST_F(TimerTick, HeartbeatsKeepTheClientAttached) {
  for (int second = 0; second < 90; second++) {
    if (second % 20 == 0) {
      ASSERT_TRUE(region.heartbeat.send("<heartbeat/>"));
    }
    ASSERT_TRUE(ticks(10));
  }
  EXPECT_EQ(0, zivra_status.no_heartbeat);
  EXPECT_FALSE(region.heartbeat.has_msg()) << "each heartbeat is taken";
}

TEST_F(TimerTick, ClientProcessIsProbedEvery10Seconds) {
  // With a process id, heartbeats do not matter.
  runtime.init_data.client_pid = getpid();
  ASSERT_TRUE(ticks(1000));
  EXPECT_EQ(0, zivra_status.no_heartbeat);

  pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  runtime.init_data.client_pid = gone;
  STDERR_CAPTURE err;
  ASSERT_TRUE(ticks(90));
  EXPECT_EQ(0, zivra_status.no_heartbeat) << "not probed before the tenth second";
  ASSERT_TRUE(ticks(10));
  EXPECT_EQ(1, zivra_status.no_heartbeat);
  EXPECT_EQ(1, count_of(err.text(), " ZIVRA client no longer exists - exiting\n"));
}

TEST_F(TimerTick, VanishedClientEndsTheJobUnderActOnControl) {
  runtime.options.act_on_control = 1;
  STDERR_CAPTURE err;
  ASSERT_TRUE(ticks(300));
  EXPECT_FALSE(ticks(10));
  EXPECT_TRUE(runtime.timer_exit_pending);
  EXPECT_EQ(0, runtime.timer_exit_status);
  EXPECT_EQ(0, zivra_status.no_heartbeat);
}

TEST_F(TimerTick, VanishedClientInsideACriticalSectionIsOnlyRecorded) {
  runtime.options.act_on_control = 1;
  runtime.critical_depth = 1;
  STDERR_CAPTURE err;
  EXPECT_TRUE(ticks(310));
  EXPECT_EQ(1, zivra_status.no_heartbeat);
  EXPECT_FALSE(runtime.timer_exit_pending);
}

TEST_F(TimerTick, StandaloneHeartbeatIsNotWatched) {
  runtime.options.watch_heartbeat = 0;
  runtime.client_shm = nullptr;
  EXPECT_TRUE(ticks(1000));
  EXPECT_EQ(0, zivra_status.no_heartbeat);
  EXPECT_EQ(1000, runtime.tick_count);
}

TEST_F(TimerTick, ControlMessagesAreTakenOncePerTick) {
  ASSERT_TRUE(region.control_request.send("<suspend/>"));
  ASSERT_TRUE(ticks(1));
  EXPECT_EQ(1, zivra_status.suspended);
  ASSERT_TRUE(region.control_request.send("<resume/>"));
  ASSERT_TRUE(ticks(1));
  EXPECT_EQ(0, zivra_status.suspended);

  runtime.options.handle_control_messages = 0;
  ASSERT_TRUE(region.control_request.send("<suspend/>"));
  ASSERT_TRUE(ticks(5));
  EXPECT_EQ(0, zivra_status.suspended);
  EXPECT_TRUE(region.control_request.has_msg()) << "left for whoever handles it";
}

TEST_F(TimerTick, QuitUnderActOnControlEndsTheThread) {
  runtime.options.act_on_control = 1;
  ASSERT_TRUE(region.control_request.send("<abort/>"));
  EXPECT_FALSE(ticks(1));
  EXPECT_EQ(194, runtime.timer_exit_status);
  // The thread released control_mutex before ending.
  EXPECT_TRUE(runtime.control_mutex.try_lock());
  runtime.control_mutex.unlock();
}

TEST_F(TimerTick, ElapsedTimeStopsWhileSuspended) {
  ASSERT_TRUE(ticks(20));
  zivra_status.suspended = 1;
  ASSERT_TRUE(ticks(30));
  zivra_status.suspended = 0;
  ASSERT_TRUE(ticks(5));
  EXPECT_EQ(55, runtime.tick_count);
  EXPECT_EQ(25, runtime.running_tick_count);
  EXPECT_DOUBLE_EQ(2.5, zivra_elapsed_time());
}

int callback_calls = 0;
void count_callback() { callback_calls++; }

TEST_F(TimerTick, CallbackRunsOnceASecond) {
  callback_calls = 0;
  zivra_register_timer_callback(count_callback);
  ASSERT_TRUE(ticks(35));
  EXPECT_EQ(3, callback_calls);
}

TEST_F(TimerTick, FinishingSendsOneLastStatusMessageAndStops) {
  runtime.options.send_status_messages = 1;
  runtime.initial_cpu_time = 10;
  runtime.worker_cpu_time = 2;
  runtime.checkpoint_cpu_time = 4;
  runtime.finish_requested = true;
  ASSERT_TRUE(ticks(1));
  EXPECT_TRUE(runtime.timer_stopped);
  EXPECT_EQ(
      "<current_cpu_time>1.200000e+01</current_cpu_time>\n"
      "<checkpoint_cpu_time>4.000000e+00</checkpoint_cpu_time>\n",
      take(region.app_status));
  ASSERT_TRUE(region.control_request.send("<suspend/>"));
  ASSERT_TRUE(ticks(50));
  EXPECT_EQ(0, runtime.tick_count);
  EXPECT_EQ(0, zivra_status.suspended);
  EXPECT_EQ("", take(region.app_status));
}

TEST_F(TimerTick, OwnStatusMessagesOnceASecondUnlessSuspended) {
  runtime.options.send_status_messages = 1;
  ASSERT_TRUE(ticks(9));
  EXPECT_EQ("", take(region.app_status));
  ASSERT_TRUE(ticks(1));
  EXPECT_NE("", take(region.app_status));
  zivra_status.suspended = 1;
  ASSERT_TRUE(ticks(10));
  EXPECT_EQ("", take(region.app_status));
}

// Before the interval timer is armed the thread sleeps 0.1 s at a time; then
// on the timer's own moments, one tick per moment, however late it wakes.
TEST(TimerThread, TicksFallOnTheIntervalTimersMoments) {
  struct Case {
    const char* what;
    double previous, now, origin, next;
  } cases[] = {
      {"no interval timer yet", 0, 50.03, 0, 50.13},
      {"the first tick after it was armed", 50.13, 50.135, 50.02, 50.22},
      {"woken on time", 60.02, 60.0201, 50.02, 60.12},
      {"woken a hair early", 60.02, 60.0199999, 50.02, 60.12},
      {"woken late", 60.02, 60.09, 50.02, 60.12},
      {"woken after three moments went by", 60.02, 60.33, 50.02, 60.42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NEAR(next_tick_deadline(c.previous, c.now, c.origin), c.next, 1e-6);
  }
  // A thousand ticks of 30 ms work each stay on the schedule: no drift.
  double deadline = 7.0;
  for (int i = 0; i < 1000; ++i) deadline = next_tick_deadline(deadline, deadline + 0.03, 7.0);
  EXPECT_NEAR(deadline, 7.0 + 100.0, 1e-6);
}

// The real timer thread, its wall clock stepped back an hour (an NTP
// correction, a resumed laptop): its 0.1 s tick stays 0.1 s, so requests the
// client sends afterwards are still taken within a tick.
TEST(TimerThread, KeepsTickingWhenTheWallClockStepsBack) {
  enum { TOOK_REQUESTS = 0, INIT_FAILED, NOT_TAKEN };
  TEST_SLOT slot;
  slot.write_mmap_init_data();
  slot.create_region();
  FORKED_CHILD child(in_directory(slot.path(), [] {
    ZIVRA_OPTIONS opt = {};
    opt.watch_heartbeat = 1;
    opt.handle_control_messages = 1;
    if (zivra_init_options(&opt) || zivra_is_standalone()) return INIT_FAILED;
    // The step falls into one of the thread's sleeps.
    zivra_sleep(0.35);
    step_wall_clock(-3600);
    write_test_file("stepped", "");
    if (!wait_until([] { return zivra_status.suspended == 1; }, 3)) return NOT_TAKEN;
    return TOOK_REQUESTS;
  }));
  ASSERT_TRUE(wait_until([&slot] { return slot.has("stepped"); }, 10));
  ASSERT_TRUE(slot.region().heartbeat.send("<heartbeat/>"));
  ASSERT_TRUE(slot.region().control_request.send("<suspend/>"));
  EXPECT_EQ(TOOK_REQUESTS, child.exit_code(10));
}

// A worker that a suspend holds inside its SIGALRM handler while it has
// standard error locked (it was writing a line) must not take the timer
// thread with it: the thread's next log line, here about an unreadable
// upload status, goes out all the same, and the resume and quit that follow
// are acted on.
TEST(WorkerHold, HeldWhileWritingToStandardErrorDoesNotStopTheTimerThread) {
  enum { NEVER_QUIT = 0, INIT_FAILED };
  TEST_SLOT slot;
  slot.write_mmap_init_data();
  slot.create_region();
  ASSERT_TRUE(write_test_file(slot.file("zivra_ufs_result.txt"), "not a status\n"));
  FORKED_CHILD child(in_directory(slot.path(), [] {
    ZIVRA_OPTIONS opt = {};
    opt.watch_heartbeat = 1;
    opt.handle_control_messages = 1;
    opt.act_on_control = 1;
    if (zivra_init_options(&opt) || zivra_is_standalone()) return INIT_FAILED;
    char name[256];
    zivra_receive_trickle_down(name, sizeof(name));  // the channel is watched from now on
    write_test_file("started", "");
    // Standard error is locked nearly all the time, as by a worker that
    // writes long lines to it.
    for (;;) {
      flockfile(stderr);
      double until = monotonic_time() + 0.02;
      while (monotonic_time() < until) {
      }
      fputs_unlocked("", stderr);
      funlockfile(stderr);
    }
    return NEVER_QUIT;
  }));
  SHMEM_REGION& region = slot.region();
  ASSERT_TRUE(wait_until([&slot] { return slot.has("started"); }, 10));
  ASSERT_TRUE(region.heartbeat.send("<heartbeat/>"));
  ASSERT_TRUE(region.control_request.send("<suspend/>"));
  ASSERT_TRUE(wait_until([&region] { return !region.control_request.has_msg(); }, 5));
  zivra_sleep(0.5);  // a few SIGALRMs: the worker is held now
  ASSERT_TRUE(region.trickle_down.send("<upload_file_status/>"));
  ASSERT_TRUE(wait_until([&region] { return !region.trickle_down.has_msg(); }, 5));
  ASSERT_TRUE(region.control_request.send("<resume/>"));
  EXPECT_TRUE(wait_until([&region] { return !region.control_request.has_msg(); }, 5))
      << "the timer thread is stuck";
  ASSERT_TRUE(region.control_request.send("<quit/>"));
  EXPECT_EQ(0, child.exit_code(10));
  EXPECT_NE(std::string::npos,
            slot.read("stderr.txt").find("handle_upload_file_status: can't parse zivra_ufs_result.txt"))
      << slot.read("stderr.txt");
}

// The sample is the process's own CPU time, user and system together: it
// grows by what a burst of work costs, measured independently by the kernel
// for this thread, and not by the wall-clock time a sleep takes.
TEST(ProcessCpuTime, FollowsTheCpuTimeSpentNotTheTimePassed) {
  auto thread_cpu = [] {
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  };
  double before = sample_process_cpu_time();
  zivra_sleep(0.3);
  double after_sleep = sample_process_cpu_time();
  EXPECT_LT(after_sleep - before, 0.1) << "a sleep counted as work";
  double thread_before = thread_cpu();
  volatile double sink = 0;
  while (thread_cpu() < thread_before + 0.2) sink = sink + 1;
  double spent = thread_cpu() - thread_before;
  double sampled = sample_process_cpu_time() - after_sleep;
  // getrusage counts in clock ticks on some kernels: allow one or two.
  EXPECT_GE(sampled, spent - 0.03);
  EXPECT_LT(sampled, spent + 0.1);
}

}  // namespace
