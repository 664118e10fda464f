// The client driven against the test application on the project's runtime:
// the built zivra-client starts zivra-client-test-app in a slot and the
// checks read the transcript and the application's own record of what it saw.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lib/file_util.h"
#include "lib/testing/forked_child.h"
#include "lib/testing/temp_dir.h"

namespace {

const std::string BIN_DIR = ZIVRA_CLIENT_DIR;
const std::string CLIENT = BIN_DIR + "/zivra-client";
const std::string APP = BIN_DIR + "/zivra-client-test-app";

// The result of the read is dropped, so a file that can't be read shows up only through the checks
// made on the returned text.
std::string read_text(const std::string& path) {
  std::string text;
  read_file_string(path.c_str(), text);
  return text;
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// One run of the client in a fresh slot. Its options come first, then the
// test application with its own arguments.
class CLIENT_RUN {
 public:
  // The order of the arguments matters: the client's own options come first, then "--", so that
  // "--run" and the rest after it go to the application and are not parsed as client options. The
  // transcript and outputs live in a second directory, apart from the slot.
  CLIENT_RUN(std::vector<std::string> client_args, std::vector<std::string> app_args) {
    args_ = {CLIENT, "--slot-dir", slot_.path(), "--transcript", out_.file("transcript.jsonl"),
             "--app-output", out_.file("app_output.txt")};
    args_.insert(args_.end(), client_args.begin(), client_args.end());
    args_.push_back("--");
    args_.push_back(APP);
    args_.insert(args_.end(), app_args.begin(), app_args.end());
  }

  // Runs the client in a forked child whose stdout goes to summary.txt; stderr stays that of the
  // test. Returns without waiting, so several runs can be started before the first wait(), which
  // needs child_ to be set here.
  void start() {
    std::string summary = out_.file("summary.txt");
    child_ = std::make_unique<FORKED_CHILD>([this, summary]() {
      int fd = open(summary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // 126 and 127 lie outside the statuses 0 to 7 that the tests expect of the client, so a
      // failed redirect or exec can't pass for a result.
      if (fd < 0 || dup2(fd, 1) < 0) return 126;
      std::vector<char*> argv;
      // execv wants mutable, null-terminated strings and a null pointer after the last one. The
      // pointers reach into args_, which must not change between here and the exec.
      for (std::string& a : args_) argv.push_back(&a[0]);
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      return 127;
    });
  }

  // The client's exit status; -1 when it did not end within `limit` seconds.
  int wait(double limit) { return child_->exit_code(limit); }

  int run(double limit = 30) {
    start();
    return wait(limit);
  }

  std::string transcript() const { return read_text(out_.file("transcript.jsonl")); }
  std::string summary() const { return read_text(out_.file("summary.txt")); }
  std::string app_events() const { return read_text(slot_.file("test_app_events.txt")); }
  std::string slot_file(const std::string& name) const { return slot_.file(name); }

  // The transcript lines of one event.
  std::vector<std::string> events(const std::string& event) const {
    // The transcript is read again on each call, and a line is picked by plain text search. The
    // quotes around the name are part of the search, so "exit" does not also find
    // "temporary_exit".
    std::vector<std::string> found;
    std::istringstream lines(transcript());
    std::string line;
    while (std::getline(lines, line)) {
      if (has(line, "\"event\":\"" + event + "\"")) found.push_back(line);
    }
    return found;
  }
  std::string event(const std::string& name) const {
    std::vector<std::string> found = events(name);
    // Gives the first match only. A missing event becomes an empty string, in which a check for
    // expected text fails instead of crashing.
    return found.empty() ? "" : found.front();
  }

 private:
  // Members are destroyed in reverse order of declaration, so child_ goes before the two
  // directories the client works in.
  TEMP_DIR slot_, out_;
  std::vector<std::string> args_;
  std::unique_ptr<FORKED_CHILD> child_;
};

// ---- A whole run, over both kinds of region ----

class ClientRegionKinds : public ::testing::TestWithParam<int> {};

TEST_P(ClientRegionKinds, StatusTrickleUploadGraphicsAndFinishAreRecorded) {
  // The process id fills the low 16 bits so that test processes running side by side get different
  // segments: process 0x1234 uses key 0x5b001234. A parameter of -1 is passed on as it is and
  // selects the mapped file.
  int key = GetParam() == -1 ? -1 : GetParam() | (getpid() & 0xffff);
  CLIENT_RUN run({"--shm-key", std::to_string(key)},
                 {"--run", "30", "0.5:trickle:progress:<p>50</p>", "1:upload:result.txt",
                  "1.5:checkpoint", "2:graphics:http://localhost:8080",
                  // The timer thread sends one notice a second, when the
                  // channel is empty, and the application's steps drift
                  // against its seconds: the address may go out up to two
                  // seconds after the URL was set, so finishing (which stops
                  // the thread) comes three seconds after it.
                  "2.5:desktop:localhost:3389", "5:finish:0:all done:notice"});
  // An assertion that stops the test, since the checks below would only add noise when the run
  // itself did not end with 0.
  ASSERT_EQ(0, run.run());
  EXPECT_TRUE(has(run.app_events(), "start standalone=0 shm_key=" + std::to_string(key)))
      << run.app_events();

  std::string status = run.event("status");
  // A status event carries both the raw message text and the values parsed from it; both are
  // checked.
  EXPECT_TRUE(has(status, "\"text\":\"<current_cpu_time>")) << status;
  EXPECT_TRUE(has(status, "\"values\":{\"current_cpu_time\":")) << status;
  EXPECT_TRUE(has(status, "\"fraction_done\":")) << status;

  EXPECT_TRUE(has(run.event("trickle"), "\"variety\":\"progress\",\"text\":\"<p>50</p>\""))
      << run.transcript();
  // The trickle's file must be gone from the slot once the client has recorded its content.
  EXPECT_FALSE(zivra_file_exists(run.slot_file("trickle_up.xml").c_str()));

  EXPECT_TRUE(has(run.event("upload"), "\"name\":\"result.txt\",\"exists\":true")) << run.transcript();
  EXPECT_TRUE(has(run.event("upload"), "\"status\":0"));
  // The upload answer is left in the slot for the application, while the request file must be
  // gone. The status is 0 because the run gives no --upload-status.
  EXPECT_EQ("<status>0</status>\n", read_text(run.slot_file("zivra_ufs_result.txt")));
  EXPECT_FALSE(zivra_file_exists(run.slot_file("zivra_ufr_result.txt").c_str()));
  EXPECT_TRUE(has(run.app_events(), "upload_status result.txt 0")) << run.app_events();

  std::vector<std::string> graphics = run.events("graphics");
  // Stops here on a wrong count because the next lines index both entries. They come in the order
  // of the application's steps, the URL at 2 and the address at 2.5.
  ASSERT_EQ(2u, graphics.size()) << run.transcript();
  EXPECT_TRUE(has(graphics[0], "\"kind\":\"web_graphics_url\",\"value\":\"http://localhost:8080\""));
  EXPECT_TRUE(has(graphics[1], "\"kind\":\"remote_desktop_addr\",\"value\":\"localhost:3389\""));

  EXPECT_TRUE(has(run.event("finish"), "\"status\":0,\"message\":\"all done\",\"notice\":true"))
      << run.transcript();
  std::string summary = run.event("summary");
  EXPECT_TRUE(has(summary, "\"outcome\":\"finished\",\"exit_status\":0")) << summary;
  // The comma after the number ends it, so a count of 1 is not confused with 10 or 12.
  EXPECT_TRUE(has(summary, "\"checkpoints\":1,")) << summary;
  EXPECT_TRUE(has(summary, "\"trickles\":1,\"uploads\":1,")) << summary;
  EXPECT_TRUE(has(summary, "\"protocol_errors\":0")) << summary;
  EXPECT_TRUE(has(run.summary(), "zivra-client: finished, exit status 0, ")) << run.summary();

  // The region is gone with the client.
  if (key == -1) {
    EXPECT_FALSE(zivra_file_exists(run.slot_file("zivra_mmap_file").c_str()));
  } else {
    // Without IPC_CREAT, shmget only looks an existing segment up, so -1 here means that no
    // segment has this key any more.
    EXPECT_EQ(-1, shmget(key, 0, 0));
  }
}

INSTANTIATE_TEST_SUITE_P(MappedFileAndSystemV, ClientRegionKinds,
                         ::testing::Values(-1, 0x5b000000));

// ---- Control messages reach zivra_status ----

struct CONTROL_CASE {
  // Also becomes the suffix of the test's name, where GoogleTest accepts only letters, digits and
  // underscores, and each name may occur once.
  const char* name;
  std::vector<std::string> client_args;
  // Pieces of text that must occur in the application's record, in no checked order. Most end in a
  // newline so that the match covers the end of the line.
  std::vector<const char*> app_event_lines;
  int exit_status;
};

// GoogleTest finds this by argument type and prints the case's name in place of the raw bytes of
// the struct.
void PrintTo(const CONTROL_CASE& c, std::ostream* os) { *os << c.name; }

class ClientControl : public ::testing::TestWithParam<CONTROL_CASE> {};

TEST_P(ClientControl, MessageReachesTheApplication) {
  const CONTROL_CASE& c = GetParam();
  // The application runs for 4 seconds, which leaves room after the latest scheduled message, the
  // network_on at 2.5.
  CLIENT_RUN run(c.client_args, {"--run", "4"});
  EXPECT_EQ(c.exit_status, run.run());
  std::string events = run.app_events();
  for (const char* line : c.app_event_lines) EXPECT_TRUE(has(events, line)) << line << "\n" << events;
  EXPECT_TRUE(has(run.event("summary"), "\"protocol_errors\":0")) << run.transcript();
}

// The last column is the client's own exit status: 0 for a finished run, 2 after quit and 1 after
// abort. A limit left out of reread_app_info is expected as 0, and the sizes appear as 1e+06
// because the application prints them in short floating-point form. The case with --client-pid
// shows that network_off arrives even when no heartbeats are sent.
const CONTROL_CASE CONTROL_CASES[] = {
    {"SuspendResume", {"--at", "1 suspend", "--at", "2 resume"},
     {"suspended 1\n", "suspended 0\n"}, 0},
    {"RereadAppInfo", {"--at", "1 reread_app_info cpu_usage_limit=40 max_bytes_sec_up=1000"},
     {"reread_app_info cpu_usage_limit=40 max_bytes_sec_up=1000 max_bytes_sec_down=0\n"}, 0},
    {"NetworkAvailable", {"--at", "1 network_available"}, {"network_available\n"}, 0},
    {"NetworkOffOn", {"--at", "0.5 network_off", "--at", "2.5 network_on"},
     {"network_suspended 1\n", "network_suspended 0\n"}, 0},
    {"NetworkOffWithoutHeartbeats", {"--client-pid", "--at", "0.5 network_off"},
     {"network_suspended 1\n"}, 0},
    {"WorkingSetSizes", {"--wss", "1000000", "--max-wss", "2000000"},
     {"wss 1e+06 max_wss 2e+06\n"}, 0},
    {"Quit", {"--at", "1 quit"}, {"quit_request 1\n"}, 2},
    {"Abort", {"--at", "1 abort"}, {"abort_request 1\n"}, 1},
};

INSTANTIATE_TEST_SUITE_P(EachMessage, ClientControl, ::testing::ValuesIn(CONTROL_CASES),
                         [](const ::testing::TestParamInfo<CONTROL_CASE>& param_info) {
                           return std::string(param_info.param.name);
                         });

// ---- Ends of a run ----

TEST(ClientEnds, TemporaryExitIsRecordedWithItsDelayAndReason) {
  // No restarts are allowed by default, so the client must end at once with 2. Were it to sit out
  // the 3600 seconds, the 30-second limit of run() would give -1.
  CLIENT_RUN run({}, {"--run", "30", "1:temporary_exit:3600:VM busy"});
  EXPECT_EQ(2, run.run());
  EXPECT_TRUE(has(run.event("temporary_exit"),
                  "\"delay\":3600,\"reason\":\"VM busy\",\"notice\":false")) << run.transcript();
  // The status here is the application's, which exits with 0; the 2 above is the client's.
  EXPECT_TRUE(has(run.event("exit"), "\"status\":0,\"signal\":null"));
  EXPECT_TRUE(run.events("restart").empty());
}

TEST(ClientEnds, FinishWithAFailureStatusFails) {
  // The application's 3 is kept in the transcript, while the client reports the failure with its
  // own status 1.
  CLIENT_RUN run({}, {"--run", "30", "1:finish:3"});
  EXPECT_EQ(1, run.run());
  EXPECT_TRUE(has(run.event("finish"), "\"status\":3,\"message\":null")) << run.transcript();
  EXPECT_TRUE(has(run.summary(), "zivra-client: failed, exit status 1")) << run.summary();
}

TEST(ClientEnds, ExitWithoutMarkerFile) {
  CLIENT_RUN run({}, {"--run", "30", "1:exit:9"});
  EXPECT_EQ(3, run.run());
  EXPECT_TRUE(has(run.event("exit"), "\"status\":9,")) << run.transcript();
}

TEST(ClientEnds, RestartAfterTemporaryExitWithTheShortenedDelay) {
  // The checkpoint at 0.5 comes before the exit at 1.5, so there is a saved CPU time to hand to
  // the second run. The 0.5-second delay replaces the 3600 asked for. The exit step must not fire
  // again in run 2, as the single restart is then used up.
  CLIENT_RUN run({"--max-restarts", "1", "--restart-delay", "0.5"},
                 {"--run", "3", "0.5:checkpoint", "1.5:once:temporary_exit:3600:later"});
  ASSERT_EQ(0, run.run());
  std::string restart = run.event("restart");
  EXPECT_TRUE(has(restart, "\"run\":1,\"event\":\"restart\",\"delay\":0.5,")) << run.transcript();
  std::vector<std::string> starts = run.events("start");
  ASSERT_EQ(2u, starts.size());
  EXPECT_TRUE(has(starts[1], "\"run\":2,"));
  EXPECT_TRUE(has(run.event("finish"), "\"run\":2,")) << run.transcript();
  EXPECT_TRUE(has(run.summary(), "restarts 1")) << run.summary();
  // The second start got the CPU time of the last checkpoint.
  size_t at = restart.find("\"wu_cpu_time\":");
  ASSERT_NE(std::string::npos, at);
  // 14 is the length of the quoted key with its colon. With the key at 100 and the next comma at
  // 118, this takes 118 - 100 - 14 = 4 characters from 114, such as 0.42. The value is then
  // compared as text, so all three places must print it alike.
  std::string wu = restart.substr(at + 14, restart.find(',', at) - at - 14);
  EXPECT_NE("0", wu);
  EXPECT_TRUE(has(run.transcript(), "\"checkpoint_cpu_time\":" + wu + ",")) << wu;
  EXPECT_TRUE(has(run.app_events(), "wu_cpu_time=" + wu + "\n")) << run.app_events();
}

TEST(ClientEnds, KillIsACrashThatIsRestartedWhileRestartsAreLeft) {
  struct Case {
    const char* restarts;
    // With no restart left the crash ends the client with 4 after one start. With one restart the
    // second run finishes with 0, which also shows that the kill does not strike again.
    int exit_status;
    size_t starts;
  } cases[] = {{"0", 4, 1}, {"1", 0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.restarts);
    CLIENT_RUN run({"--max-restarts", c.restarts, "--at", "1 kill"}, {"--run", "2"});
    EXPECT_EQ(c.exit_status, run.run());
    EXPECT_TRUE(has(run.event("exit"), "\"status\":null,\"signal\":9")) << run.transcript();
    EXPECT_EQ(c.starts, run.events("start").size());
  }
}

TEST(ClientEnds, TimeoutKillsTheApplicationAndSaysSo) {
  // The application would run for 60 seconds and run() waits only 30, so a status of 5 can come
  // only from the client's own limit.
  CLIENT_RUN run({"--timeout", "1.5"}, {"--run", "60"});
  EXPECT_EQ(5, run.run());
  EXPECT_TRUE(has(run.event("timeout"), "\"limit\":1.5")) << run.transcript();
  EXPECT_TRUE(has(run.event("exit"), "\"signal\":9"));
  EXPECT_TRUE(has(run.summary(), "zivra-client: timeout, exit status 5")) << run.summary();
}

TEST(ClientEnds, CommandThatCannotStartIsASetupError) {
  TEMP_DIR slot;
  CLIENT_RUN run({}, {});
  // Built by hand because CLIENT_RUN puts the test application in the command, and this case needs
  // a program that does not exist.
  std::vector<std::string> argv = {CLIENT, "--slot-dir", slot.path(), "--",
                                   slot.file("no-such-program")};
  FORKED_CHILD child([&]() {
    int fd = open("/dev/null", O_WRONLY);
    dup2(fd, 1);
    // Keeps the expected error message out of the test's output.
    dup2(fd, 2);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(&a[0]);
    args.push_back(nullptr);
    execv(args[0], args.data());
    return 127;
  });
  // 6 comes from the client itself; 127 would mean that the client could not be executed.
  EXPECT_EQ(6, child.exit_code(10));
  EXPECT_FALSE(zivra_file_exists(slot.file("zivra_mmap_file").c_str()));
}

// ---- Protocol errors ----

TEST(ClientProtocol, MalformedMessagesAreProtocolErrors) {
  // Three faults, one per channel: a status without its current CPU time, an unknown control
  // reply, and a trickle notice without its file. They are half a second apart, so the errors are
  // recorded in this order. The doubled backslash passes a backslash and an n to the application,
  // not a newline.
  CLIENT_RUN run({"--strict"},
                 {"--run", "3",
                  "0.5:raw:app_status:<checkpoint_cpu_time>1.000000e+00</checkpoint_cpu_time>\\n",
                  "1:raw:control_reply:<hello/>", "1.5:raw:trickle_up:<have_new_trickle_up/>\\n"});
  // The 7 comes from --strict, which puts it in place of the status the run would otherwise give.
  EXPECT_EQ(7, run.run());
  std::vector<std::string> errors = run.events("protocol_error");
  ASSERT_EQ(3u, errors.size()) << run.transcript();
  EXPECT_TRUE(has(errors[0], "\"channel\":\"app_status\"")) << errors[0];
  EXPECT_TRUE(has(errors[0], "\"reason\":\"no current_cpu_time\"")) << errors[0];
  EXPECT_TRUE(has(errors[1], "\"channel\":\"control_reply\"")) << errors[1];
  EXPECT_TRUE(has(errors[2], "without trickle_up.xml")) << errors[2];
  EXPECT_TRUE(has(run.summary(), "protocol errors 3")) << run.summary();
}

// ---- Heartbeats ----

// The runtime gives up on a client after 30 s without a heartbeat, so these
// runs last a little longer than that; the three run side by side.
TEST(ClientHeartbeats, KeepTheApplicationAliveAndTheirAbsenceIsSeen) {
  CLIENT_RUN beating({}, {"--run", "33"});
  CLIENT_RUN silent({"--at", "0 heartbeats_off"}, {"--run", "33"});
  CLIENT_RUN by_pid({"--client-pid"}, {"--run", "33"});
  // Starting all three before the first wait keeps the test near 33 seconds instead of about 99.
  for (CLIENT_RUN* r : {&beating, &silent, &by_pid}) r->start();

  EXPECT_EQ(0, beating.wait(60));
  EXPECT_FALSE(has(beating.app_events(), "no_heartbeat")) << beating.app_events();
  EXPECT_TRUE(has(beating.event("sent"), "\"channel\":\"heartbeat\",\"text\":\"<heartbeat/>\""));

  // With heartbeats off from the start, the runtime asks for a temporary exit at about 30 seconds,
  // before the 33 are over, and the client ends with 2.
  EXPECT_EQ(2, silent.wait(60));
  EXPECT_TRUE(has(silent.app_events(), "no_heartbeat 1")) << silent.app_events();
  EXPECT_TRUE(has(silent.event("temporary_exit"), "No heartbeat")) << silent.transcript();
  EXPECT_FALSE(has(silent.transcript(), "\"channel\":\"heartbeat\""));

  // No heartbeat is sent here either, yet the application lives on: it was given the client's
  // process id, which must not be 0.
  EXPECT_EQ(0, by_pid.wait(60));
  EXPECT_FALSE(has(by_pid.app_events(), "no_heartbeat")) << by_pid.app_events();
  EXPECT_FALSE(has(by_pid.app_events(), "client_pid=0 ")) << by_pid.app_events();
  EXPECT_FALSE(has(by_pid.transcript(), "\"channel\":\"heartbeat\""));
}

}  // namespace
