// The session's logic on a simulated clock with a fake application: the
// region is real (a mapped file in a temporary slot), the process and the
// time are not.
#include "tools/zivra-client/session.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lib/file_util.h"
#include "lib/testing/temp_dir.h"
#include "runtime/shmem.h"

namespace {

// Time moves only in sleep(), so a session of 1000 simulated seconds takes hardly any real time.
// on_sleep runs after each step, between two ticks of the session, and is where a test plays the
// application's part.
class FAKE_CLOCK : public CLIENT_CLOCK {
 public:
  double now() override { return t; }
  void sleep(double seconds) override {
    t += seconds;
    if (on_sleep) on_sleep();
  }
  // Away from zero, so that a raw clock reading can't pass for an elapsed time in the checks.
  double t = 1000;
  std::function<void()> on_sleep;
};

// An application that ends when the test says so; it sees the region
// through its own mapping of the slot's file.
class FAKE_APP : public APP_RUNNER {
 public:
  explicit FAKE_APP(const std::string& slot) : slot_(slot) {}
  ~FAKE_APP() override { unmap(); }
  int start(const std::vector<std::string>&, const std::string&, const std::string&) override {
    if (fail_start) return -148;
    // Each run has a new region file, so the mapping of the earlier one must be dropped first.
    unmap();
    // Attaching succeeds just when the session has already created the region, so the order of its
    // steps in start_app() is tested along the way.
    if (attach_mmap_file((slot_ + "/zivra_mmap_file").c_str(), &region_) != 0) return -148;
    starts++;
    running = true;
    ended = false;
    return 0;
  }
  bool poll(APP_EXIT& exit) override {
    // Reports an end once per run: running is cleared here, and later polls return false until the
    // next start.
    if (!running || !ended) return false;
    running = false;
    exit = how;
    return true;
  }
  void kill_app(bool whole_group) override {
    // Noted before the check for a running application, so a kill sent after its end would show in
    // the tests too.
    kills.push_back(whole_group);
    if (!running) return;
    // The kill becomes an exit by signal 9, which the session learns from its next poll, as with a
    // real process.
    how = APP_EXIT();
    how.signaled = true;
    how.signal = 9;
    ended = true;
  }
  pid_t pid() const override { return 4242; }

  // Forgets the earlier starts, for the next case of a table.
  void reset() {
    // fail_start and the last exit are left as they are; the rest goes back to the state before
    // any start.
    unmap();
    starts = 0;
    running = ended = false;
    kills.clear();
  }
  void end(int code) {
    // Starts from a fresh APP_EXIT, so no signal is left over from an earlier kill.
    how = APP_EXIT();
    how.code = code;
    ended = true;
  }
  SHMEM_REGION* region() { return static_cast<SHMEM_REGION*>(region_); }

  int starts = 0;
  bool running = false, ended = false, fail_start = false;
  APP_EXIT how;
  std::vector<bool> kills;

 private:
  void unmap() {
    // Without a mapping nothing is done, which lets start(), reset() and the destructor call this
    // at any time.
    if (region_) detach_mmap(region_, 8192);
    region_ = nullptr;
  }
  std::string slot_;
  void* region_ = nullptr;
};

// A session over a temporary slot, with the transcript in memory-free form
// (a file read back by the checks).
struct ClientSession : ::testing::Test {
  // slot must stay declared before app, whose initializer takes its path; members are built in the
  // order of their declaration.
  TEMP_DIR slot, out;
  CLIENT_OPTIONS opts;
  FAKE_CLOCK clock;
  FAKE_APP app{slot.path()};
  TRANSCRIPT transcript;
  STATUS_DISPLAY display{stderr, false, false};
  double start = 0;

  void SetUp() override {
    opts.slot_dir = slot.path();
    opts.command = {"app"};
    opts.timeout = 1000;  // on the simulated clock: a fault ends the test, not the run
    ASSERT_EQ(0, transcript.open(out.file("t.jsonl")));
    start = clock.t;
  }
  // Matches the session's elapsed() as long as start is set to the clock just before the run,
  // which tests with several cases must do themselves.
  double t() const { return clock.t - start; }
  void add(const char* entry) {
    SCHEDULE_ENTRY e;
    std::string error;
    ASSERT_EQ(0, parse_schedule_entry(entry, e, error)) << error;
    // Added at the end without sorting. The session stops at the first entry that isn't due yet,
    // so tests must add entries in order of time.
    opts.schedule.push_back(e);
  }
  OUTCOME run(const volatile sig_atomic_t* stop = nullptr) {
    // Every call builds a new session, so run count, queues and schedule position start afresh.
    // The clock, application and transcript carry over between calls.
    CLIENT_SESSION session(opts, app, clock, transcript, display, stop);
    OUTCOME outcome = session.run();
    // Copied, because the session is gone when the test looks at the figures.
    totals = session.totals();
    return outcome;
  }
  std::string lines() const {
    std::string text;
    read_file_string(out.file("t.jsonl").c_str(), text);
    return text;
  }
  void write(const char* name, const char* content) {
    ASSERT_TRUE(write_test_file(slot.file(name), content));
  }
  SESSION_TOTALS totals;
};

TEST_F(ClientSession, RestartWaitsTheRequestedDelayUnlessShortened) {
  struct Case {
    bool shortened;
    // Seconds from the first end to the second start: the 100 the application asks for in its
    // marker file, or the 2 from the options, which take its place.
    double second_start_after;
  } cases[] = {{false, 100}, {true, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shortened);
    opts.max_restarts = 1;
    opts.has_restart_delay = c.shortened;
    opts.restart_delay = 2;
    app.reset();
    double first_end = 0, second_start = -1;
    clock.on_sleep = [&]() {
      // The clock also steps while the session waits for the restart; no application is there to
      // act then.
      if (!app.running || app.ended) return;
      if (app.starts == 1 && first_end == 0 && t() >= 1) {
        write("zivra_temporary_exit", "100\nbusy\n");
        app.end(0);
        first_end = t();
      } else if (app.starts == 2) {
        if (second_start < 0) second_start = t();
        write("zivra_finish_called", "0\n");
        app.end(0);
      }
    };
    start = clock.t;
    EXPECT_EQ(OUTCOME_FINISHED, run());
    EXPECT_EQ(2, app.starts);
    // The wait ends on a tick, and the second start is noticed in the first sleep after it, about
    // 0.1 s late; 0.25 leaves room for both.
    EXPECT_NEAR(first_end + c.second_start_after, second_start, 0.25);
    EXPECT_EQ(1, totals.restarts);
  }
}

TEST_F(ClientSession, RestartCarriesTheLastCheckpointIntoTheInitData) {
  opts.max_restarts = 1;
  // The options' delay is used in place of the 60 s in the marker file.
  opts.has_restart_delay = true;
  const char* statuses[] = {"0.000000e+00", "0.000000e+00", "5.500000e+00", "5.500000e+00",
                            "9.250000e+00"};
  size_t sent = 0;
  clock.on_sleep = [&]() {
    if (!app.running || app.ended) return;
    // Ending with 0 and no marker gives OUTCOME_EXITED, so the init data left in the slot is that
    // of the second start.
    if (app.starts == 2) {
      app.end(0);
      return;
    }
    if (sent < 5) {
      std::string msg = std::string("<current_cpu_time>1.000000e+01</current_cpu_time>\n") +
                        "<checkpoint_cpu_time>" + statuses[sent] + "</checkpoint_cpu_time>\n";
      // Sending fails while the last message is still unread, so sent grows on success alone and
      // no status is skipped. The marker follows when all five are out.
      if (app.region()->app_status.send(msg.c_str())) sent++;
      return;
    }
    write("zivra_temporary_exit", "60\n");
    app.end(0);
  };
  EXPECT_EQ(OUTCOME_EXITED, run());  // the second run ends without a marker
  // The value changes twice, from 0 to 5.5 and from 5.5 to 9.25; the repeats don't count.
  EXPECT_EQ(2, totals.checkpoints);
  EXPECT_EQ(5, totals.status_messages);
  std::string init_data;
  ASSERT_EQ(0, read_file_string(slot.file("init_data.xml").c_str(), init_data));
  EXPECT_NE(std::string::npos, init_data.find("<wu_cpu_time>9.250000</wu_cpu_time>")) << init_data;
}

TEST_F(ClientSession, CrashesAreRestartedOnlyWhileRestartsAreLeft) {
  opts.max_restarts = 2;
  clock.on_sleep = [&]() {
    // Spreads the crashes out: the first run is killed at 1 s, the second at 2 s and the third at
    // 3 s.
    if (app.running && !app.ended && t() >= app.starts) app.kill_app(false);
  };
  EXPECT_EQ(OUTCOME_CRASHED, run());
  // Two restarts after the first start make three starts; the third crash finds none left.
  EXPECT_EQ(3, app.starts);
  EXPECT_EQ(2, totals.restarts);
}

TEST_F(ClientSession, TimeoutKillsTheWholeGroupOnTime) {
  opts.timeout = 5;
  EXPECT_EQ(OUTCOME_TIMEOUT, run());
  // Exactly one kill, aimed at the whole process group.
  EXPECT_EQ(std::vector<bool>{true}, app.kills);
  EXPECT_NEAR(5, totals.elapsed, 0.25);
  // The closing brace in the text makes sure that the limit is written as 5, with no decimals, and
  // ends the line.
  EXPECT_NE(std::string::npos, lines().find("\"event\":\"timeout\",\"limit\":5}"));
}

TEST_F(ClientSession, TimeoutWhileWaitingForARestartStartsNothingMore) {
  opts.timeout = 50;
  opts.max_restarts = 1;
  clock.on_sleep = [&]() {
    if (app.running && !app.ended && t() >= 1) {
      write("zivra_temporary_exit", "100\n");
      app.end(0);
    }
  };
  EXPECT_EQ(OUTCOME_TIMEOUT, run());
  EXPECT_EQ(1, app.starts);
  // The application had ended by itself before the 50 s ran out during its 100 s delay, so there
  // was nothing to kill.
  EXPECT_TRUE(app.kills.empty());
  EXPECT_NEAR(50, totals.elapsed, 0.25);
}

TEST_F(ClientSession, ScheduledKillHitsOnlyTheApplication) {
  add("2 kill");
  EXPECT_EQ(OUTCOME_CRASHED, run());
  // False means the process alone, unlike the kill at a timeout. The session learns of it by
  // polling and treats it as a crash.
  EXPECT_EQ(std::vector<bool>{false}, app.kills);
  EXPECT_NEAR(2, totals.elapsed, 0.25);
}

TEST_F(ClientSession, StopSignalEndsTheSessionAsInterrupted) {
  volatile sig_atomic_t stop = 0;
  clock.on_sleep = [&]() {
    // The flag is changed between ticks, as a signal handler might do, and is noticed at the start
    // of the next one.
    if (t() >= 3) stop = 1;
  };
  EXPECT_EQ(OUTCOME_INTERRUPTED, run(&stop));
  EXPECT_EQ(std::vector<bool>{true}, app.kills);
}

TEST_F(ClientSession, SetupFailureLeavesNoRegion) {
  app.fail_start = true;
  EXPECT_EQ(OUTCOME_SETUP_ERROR, run());
  // The region is created before the application is started, so the failed start has to take the
  // file away again.
  EXPECT_FALSE(zivra_file_exists(slot.file("zivra_mmap_file").c_str()));
  EXPECT_NE(std::string::npos, lines().find("\"event\":\"error\""));
}

TEST_F(ClientSession, HeartbeatsOncePerSecondUntilTurnedOff) {
  struct Case {
    bool pid_mode;
    // Heartbeats go out at about 0, 1, 2, 3 and 4 s, and the entry at 4.5 stops the one due at 5.
    // In pid mode none is sent.
    int heartbeats;
  } cases[] = {{false, 5}, {true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pid_mode);
    opts.client_pid_mode = c.pid_mode;
    opts.schedule.clear();
    add("4.5 heartbeats_off");
    app.reset();
    int count = 0;
    clock.on_sleep = [&]() {
      if (!app.running || app.ended) return;
      char msg[SHMEM_MSG_SIZE];
      // Reading on every tick keeps the channel free, so no heartbeat is skipped for want of room.
      // The text must match in full, without any added element.
      if (app.region()->heartbeat.receive(msg)) count += std::string(msg) == "<heartbeat/>";
      // The run goes on well past 4.5 s, so heartbeats that failed to stop would raise the count.
      if (t() >= 10) app.end(0);
    };
    // The clock isn't set back between cases, so the zero point of t() has to move with it.
    start = clock.t;
    run();
    EXPECT_EQ(c.heartbeats, count);
  }
}

TEST_F(ClientSession, ControlMessagesWaitForTheChannelInOrder) {
  add("1 suspend");
  add("1.5 resume");
  std::vector<std::string> got;
  clock.on_sleep = [&]() {
    if (!app.running || app.ended) return;
    char msg[SHMEM_MSG_SIZE];
    // Nothing is read before 3 s, so suspend holds the channel while resume, due at 1.5, waits in
    // the queue. Once suspend is taken, the next tick sends resume; a session that wrote over a
    // full channel would lose the first message.
    if (t() >= 3 && app.region()->control_request.receive(msg)) got.push_back(msg);
    if (t() >= 5) app.end(0);
  };
  run();
  EXPECT_EQ((std::vector<std::string>{"<suspend/>", "<resume/>"}), got);
}

}  // namespace
