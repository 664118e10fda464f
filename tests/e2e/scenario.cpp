/*
 * Sets up one run of kavlor under the client and turns the files it leaves into values a test can
 * check. A test prepares guest, job and client options, calls launch(), then finish() or, while
 * the client still runs, reload_transcript(). Status messages, outcome and protocol errors come
 * from the transcript held in memory, so they are only as fresh as its last load. Command lines,
 * guest starts and logs are read from disk at each call.
 */
#include "tests/e2e/scenario.h"

#include <csignal>
#include <cstring>
#include <unistd.h>

#include "lib/md5.h"

namespace e2e {

// The image has the same name in the slot whatever the guest, so a second call replaces the first
// guest.
bool SCENARIO::use_guest(const std::string& name) {
  std::string from = std::string(GUESTS_DIR) + "/" + name;
  if (copy_file(from, dir.in_slot("vm_image.vdi"))) return true;
  ADD_FAILURE() << "cannot copy the guest " << from;
  return false;
}

bool SCENARIO::give_orders(const std::string& shell_assignments) {
  if (write_text(dir.in_slot("guest.env"), shell_assignments)) return true;
  ADD_FAILURE() << "cannot write guest.env";
  return false;
}

bool SCENARIO::launch() {
  if (!dir.ok()) {
    ADD_FAILURE() << "no scenario directory";
    return false;
  }
  // Orders given before launch() are kept. Without any, an empty file is written, so the job still
  // has a guest.env to copy.
  if (!file_exists(dir.in_slot("guest.env")) && !give_orders("")) return false;
  if (!job.write(dir.slot())) {
    ADD_FAILURE() << "cannot write vbox_job.xml";
    return false;
  }
  // The result is an error number, 0 for success, hence strerror(rc) and not errno.
  int rc = run.start(dir, client);
  if (rc == 0) return true;
  ADD_FAILURE() << "cannot start " << client_program() << ": " << strerror(rc);
  return false;
}

// The transcript is loaded even when the wait ran out, so later checks see what was recorded until
// then. The two failures are reported separately and either one makes the result false.
bool SCENARIO::finish(double limit) {
  bool ended = run.wait(limit);
  std::string error;
  bool read = transcript.load(dir.transcript(), error);
  if (!ended) ADD_FAILURE() << "the client did not end within " << limit << " s\n" << evidence();
  if (!read) ADD_FAILURE() << error;
  return ended && read;
}

// The name depends on the result name alone, so a test can use it before the VM exists.
std::string SCENARIO::vm_name() const { return "zivra_" + md5_string(RESULT_NAME).substr(0, 16); }

std::string SCENARIO::vm_log() const {
  return read_text(dir.slot() + "/" + vm_name() + "/Logs/VBox.log");
}

// Words match whole tokens in any order, and each line counts once at most. Quotes are dropped but
// blanks still split, so "Hard Disk Controller" becomes three tokens and a searched word with a
// blank in it never matches. A missing file gives 0.
int SCENARIO::commands_run(const std::vector<std::string>& words) const {
  int n = 0;
  for (const std::string& line : split_lines(read_text(dir.in_slot("vbox_replay.txt")))) {
    std::vector<std::string> tokens;
    std::string token;
    // The added blank ends the last token of the line, which would otherwise not be stored.
    for (char ch : line + " ") {
      if (ch == ' ') {
        if (!token.empty()) tokens.push_back(token);
        token.clear();
      } else if (ch != '"' && ch != '\'') {
        token += ch;
      }
    }
    bool all = true;
    for (const std::string& w : words) {
      bool found = false;
      for (const std::string& t : tokens) found = found || t == w;
      all = all && found;
    }
    n += all;
  }
  return n;
}

std::vector<std::string> SCENARIO::guest_starts() const {
  return split_lines(read_text(dir.in_shared("guest_starts")));
}

// The guest is released only after two reports of the second run. The first may be the process-id
// report without progress, and a guest released sooner could end before there is progress to
// compare with the checkpoint.
bool SCENARIO::release_second_run_and_finish() {
  const bool started = wait_for([&] {
    reload_transcript();
    return guest_starts().size() >= 2 && statuses(2).size() >= 2;
  }, 40);
  if (!started) {
    ADD_FAILURE() << "the second run's guest did not start\n" << evidence();
    return false;
  }
  if (!write_text(dir.in_shared("release"), "")) {
    ADD_FAILURE() << "cannot release the guest";
    return false;
  }
  return finish(60);
}

// The error text is dropped because callers poll: a transcript that cannot be loaded yet is simply
// tried again.
bool SCENARIO::reload_transcript() {
  std::string error;
  return transcript.load(dir.transcript(), error);
}

void SCENARIO::expect_run_goes_on_from_checkpoint(int run_number, double elapsed, double cpu,
                                                  double duration) const {
  std::vector<STATUS> progress;
  for (const STATUS& s : statuses(run_number)) {
    if (s.other_pid == 0) progress.push_back(s);
  }
  // Guards the front() calls below. It leaves this function only, so the calling test goes on
  // after the failure.
  ASSERT_FALSE(progress.empty()) << transcript.dump();
  EXPECT_GE(progress.front().fraction_done * duration, elapsed - 0.01) << transcript.dump();
  EXPECT_LE(progress.front().fraction_done * duration, elapsed + 2.01) << transcript.dump();
  // Process-id reports are included here, as they must carry the CPU times too. A report without
  // them holds -1 and fails.
  for (const STATUS& s : statuses(run_number)) {
    EXPECT_GE(s.current_cpu_time, cpu - 1e-5);
    EXPECT_NEAR(s.checkpoint_cpu_time, cpu, 1e-5);
  }
}

std::vector<STATUS> SCENARIO::statuses(int run_number) const {
  std::vector<STATUS> found;
  for (const TRANSCRIPT_LINE* l : transcript.events("status", run_number)) {
    const JSON_VALUE* v = l->fields.get("values");
    if (!v) continue;
    STATUS s;
    s.time = l->time;
    s.run = l->run;
    s.current_cpu_time = v->number_of("current_cpu_time", -1);
    s.checkpoint_cpu_time = v->number_of("checkpoint_cpu_time", -1);
    // Tells a missing fraction from a reported one, since a missing one is stored as -1.
    s.has_fraction = v->has("fraction_done");
    s.fraction_done = v->number_of("fraction_done", -1);
    s.other_pid = static_cast<int>(v->number_of("other_pid", 0));
    found.push_back(s);
  }
  return found;
}

// With several summary lines the last one counts.
std::string SCENARIO::outcome() const {
  auto s = transcript.events("summary");
  return s.empty() ? "" : s.back()->fields.text_of("outcome");
}

int SCENARIO::reported_exit_status() const {
  auto s = transcript.events("summary");
  return s.empty() ? -1 : static_cast<int>(s.back()->fields.number_of("exit_status", -1));
}

std::string SCENARIO::protocol_errors() const {
  std::string out;
  for (const TRANSCRIPT_LINE* l : transcript.events("protocol_error")) out += l->raw + "\n";
  return out;
}

// Reads the transcript file itself and not the loaded copy, so it is of use before finish() and
// when loading failed. Missing files show as empty sections.
std::string SCENARIO::evidence() const {
  std::string text = run.output();
  text += "transcript:\n" + read_text(dir.transcript());
  text += "stderr.txt:\n" + read_text(dir.in_slot("stderr.txt"));
  text += "vboxsim-refused.log:\n" + read_text(dir.vbox_home() + "/vboxsim-refused.log");
  return text;
}

void SCENARIO::TearDown() {
  run.kill_group();
  // A transcript of its own, since a test that stopped early may never have loaded the member or
  // may hold an old state of it.
  TRANSCRIPT seen;
  std::string error;
  seen.load(dir.transcript(), error);
  for (const TRANSCRIPT_LINE* start : seen.events("start")) {
    int pid = static_cast<int>(start->fields.number_of("pid", 0));
    // A missing pid reads as 0, and kill() with 0 would signal the test's own process group.
    if (pid <= 1) continue;
    // Only a process that still runs kavlor: the pid may have been reused.
    char exe[4096];
    // readlink() adds no terminating zero, so the length n bounds the string below. A process that
    // has ended gives -1 and is passed over.
    ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1);
    if (n <= 0 || std::string(exe, static_cast<size_t>(n)) != kavlor_program()) continue;
    kill(pid, SIGKILL);
  }
}

void SCENARIO::expect_clean_run(bool job_over) const {
  EXPECT_EQ(protocol_errors(), "");
  // In a sanitizer build a finding that does not stop the program still
  // shows in kavlor's log, or in a VBoxManage output in its trace.
  for (const char* finding : {"runtime error:", "AddressSanitizer", "LeakSanitizer"}) {
    EXPECT_FALSE(kavlor_log().has(finding)) << kavlor_log().text();
    EXPECT_EQ(read_text(dir.in_slot("vbox_trace.txt")).find(finding), std::string::npos);
  }
  expect_stand_in_clean(stand_in, job_over);
}

}  // namespace e2e
