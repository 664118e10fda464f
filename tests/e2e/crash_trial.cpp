#include "tests/e2e/crash_trial.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <random>
#include <thread>

#include "tests/e2e/checks.h"
#include "tests/e2e/child.h"
#include "tests/e2e/client_run.h"
#include "tests/e2e/job_file.h"
#include "tests/e2e/scenario_dir.h"
#include "tests/e2e/stand_in.h"
#include "tests/e2e/transcript.h"

namespace e2e {

namespace {

// What every trial's client is allowed: the restarts of a job killed once
// (the guest's own temporary exit is one of them) and a bound on the whole.
constexpr int MAX_RESTARTS = 6;
constexpr double TRIAL_LIMIT = 150;
// The random instant of a RANDOM trial: within the first this many seconds,
// which a job without a kill takes.
constexpr double RANDOM_SPAN = 24;

const std::vector<CRASH_PHASE> all_phases = {
    CRASH_PHASE::STARTUP,  CRASH_PHASE::VM_CREATION, CRASH_PHASE::SNAPSHOT,
    CRASH_PHASE::CHECKPOINT_WRITE, CRASH_PHASE::CLEANUP, CRASH_PHASE::FINISH,
    CRASH_PHASE::VBOXMANAGE_CHILD, CRASH_PHASE::RANDOM};

// One reading of the checkpoint file: readable, and its two times.
struct CHECKPOINT_LOOK {
  bool present = false;
  bool readable = false;
  double elapsed = 0, cpu = 0;
};

double element(const std::string& xml, const std::string& name, bool& found) {
  const std::string open = "<" + name + ">";
  const size_t at = xml.find(open);
  found = at != std::string::npos && xml.find("</" + name + ">", at) != std::string::npos;
  return found ? atof(xml.c_str() + at + open.size()) : 0;
}

CHECKPOINT_LOOK look_at_checkpoint(const std::string& path) {
  CHECKPOINT_LOOK look;
  if (!file_exists(path)) return look;
  look.present = true;
  const std::string text = read_text(path);
  bool has_elapsed = false, has_cpu = false;
  look.elapsed = element(text, "elapsed_time", has_elapsed);
  look.cpu = element(text, "cpu_time", has_cpu);
  look.readable = text.rfind("<vbox_checkpoint>", 0) == 0 &&
                  text.find("</vbox_checkpoint>") != std::string::npos && has_elapsed && has_cpu;
  return look;
}

// The child processes of a process (from every thread's children list).
std::vector<int> children_of(int pid) {
  std::vector<int> found;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return found;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::string text = read_text(tasks + "/" + entry->d_name + "/children");
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find(' ', start);
      if (end == std::string::npos) end = text.size();
      const int child = atoi(text.substr(start, end - start).c_str());
      if (child > 0) found.push_back(child);
      start = end + 1;
    }
  }
  closedir(dir);
  return found;
}

std::string command_line_of(int pid) {
  std::string text = read_text("/proc/" + std::to_string(pid) + "/cmdline");
  for (char& c : text) {
    if (c == '\0') c = ' ';
  }
  return text;
}

// True while `pid` still runs kavlor (a reused id is not kavlor).
bool runs_kavlor(int pid) {
  char exe[4096];
  const ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1);
  if (n <= 0) return false;
  const std::string path(exe, static_cast<size_t>(n));
  // A kavlor whose program was rebuilt meanwhile is still kavlor.
  return path == kavlor_program() || path == kavlor_program() + " (deleted)";
}

class TRIAL {
 public:
  TRIAL(CRASH_PHASE phase, uint32_t seed) : phase_(phase), random_(seed) {}

  CRASH_TRIAL_RESULT run() {
    if (!prepare()) return result_;
    started_ = monotonic_seconds();
    if (client_.start(dir_, setup_) != 0) {
      fail("the client did not start");
      return result_;
    }
    std::thread writes;
    if (phase_ == CRASH_PHASE::CHECKPOINT_WRITE) writes = std::thread([this] { kill_at_checkpoint_write(); });
    while (!client_.wait(0.02)) {
      if (monotonic_seconds() - started_ > TRIAL_LIMIT + 10) break;
      watch();
    }
    done_ = true;
    if (writes.joinable()) writes.join();
    check_the_end();
    return result_;
  }

 private:
  bool prepare() {
    if (!dir_.ok()) {
      fail("no scenario directory");
      return false;
    }
    JOB_FILE job = JOB_FILE::standard();
    if (!copy_file(std::string(GUESTS_DIR) + "/crash_trial.sh", dir_.in_slot("vm_image.vdi")) ||
        !write_text(dir_.in_slot("guest.env"), "") || !job.write(dir_.slot())) {
      fail("cannot prepare the slot");
      return false;
    }
    // A snapshot of the stand-in takes no time: a short wait inside it
    // makes the instant of its kill a matter of chance, not of luck.
    if (phase_ == CRASH_PHASE::SNAPSHOT) stand_in_.configure({"hang snapshot.take 1 2"});
    setup_.max_restarts = MAX_RESTARTS;
    setup_.restart_delay = 0.5;
    setup_.timeout = TRIAL_LIMIT;
    kill_after_ = std::uniform_real_distribution<double>(0, 1)(random_);
    return true;
  }

  void fail(const std::string& what) { result_.failures.push_back(what); }

  // The kavlor of the latest run, and where its log lines began.
  void follow_runs() {
    std::string error;
    TRANSCRIPT t;
    t.load(dir_.transcript(), error);
    auto starts = t.events("start");
    if (starts.empty()) return;
    const int pid = static_cast<int>(starts.back()->fields.number_of("pid", 0));
    if (pid != pid_.load()) {
      pid_ = pid;
      run_log_start_ = read_text(dir_.in_slot("stderr.txt")).size();
    }
  }

  std::string run_log() const {
    const std::string text = read_text(dir_.in_slot("stderr.txt"));
    return text.size() > run_log_start_ ? text.substr(run_log_start_) : std::string();
  }

  void kill_now(int pid) {
    if (killed_ || pid <= 0) return;
    if (pid == pid_.load() && !runs_kavlor(pid)) return;
    if (::kill(pid, SIGKILL) == 0) {
      killed_ = true;
      result_.killed = true;
      result_.kill_time = monotonic_seconds() - started_;
    }
  }

  // The instant of the phase has come: the kill follows after a random part
  // of `window` seconds.
  void due(double window) {
    if (due_at_ < 0) due_at_ = monotonic_seconds() + kill_after_ * window;
  }

  void watch() {
    follow_runs();
    check_checkpoint();
    if (killed_ || pid_ <= 0) return;
    const std::string replay = read_text(dir_.in_slot("vbox_replay.txt"));
    switch (phase_) {
      case CRASH_PHASE::STARTUP:
        due(1.5);
        break;
      case CRASH_PHASE::VM_CREATION:
        if (replay.find("createvm") != std::string::npos) due(0.3);
        break;
      case CRASH_PHASE::SNAPSHOT:
        if (replay.find("take zivra_") != std::string::npos) due(1.5);
        break;
      case CRASH_PHASE::CHECKPOINT_WRITE:
        return;  // the watcher of the slot directory kills
      case CRASH_PHASE::CLEANUP:
        if (run_log().find("Deregistering VM.") != std::string::npos) due(4);
        break;
      case CRASH_PHASE::FINISH:
        if (run_log().find("called zivra_finish(") != std::string::npos) due(1.8);
        break;
      case CRASH_PHASE::VBOXMANAGE_CHILD:
        kill_a_hung_poll();
        return;
      case CRASH_PHASE::RANDOM:
        if (due_at_ < 0) due_at_ = started_ + kill_after_ * RANDOM_SPAN;
        break;
    }
    if (due_at_ >= 0 && monotonic_seconds() >= due_at_) kill_now(pid_);
  }

  // Once the job's last run supervises its guest's work, the next state poll
  // hangs in VBoxManage, which is then killed mid-command.
  void kill_a_hung_poll() {
    const bool working = split_lines(read_text(dir_.in_shared("guest_starts"))).size() >= 2 &&
                         run_log().find("Setting checkpoint interval") != std::string::npos;
    if (!working) return;
    if (!hang_set_) {
      hang_set_ = stand_in_.configure({"hang showvminfo 1 5"});
      return;
    }
    for (int child : children_of(pid_)) {
      if (command_line_of(child).find("showvminfo") != std::string::npos) kill_now(child);
    }
  }

  // Kills kavlor as soon as its checkpoint file's temporary copy appears:
  // while it writes, flushes and renames it.
  void kill_at_checkpoint_write() {
    const int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0) return;
    const int watch = inotify_add_watch(fd, dir_.slot().c_str(), IN_CREATE);
    // The first write is the start-up's; a later one (the guest's
    // temporary exit, after its snapshot) is chosen half of the time.
    const int wanted = kill_after_ < 0.5 ? 1 : 2;
    int seen = 0;
    alignas(inotify_event) char buf[4096];
    while (!done_ && !killed_ && watch >= 0) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) {
        usleep(200);
        continue;
      }
      for (ssize_t at = 0; at < n;) {
        const inotify_event* e = reinterpret_cast<const inotify_event*>(buf + at);
        if (e->len > 0 && std::string(e->name).rfind("vbox_checkpoint.xml.", 0) == 0 &&
            ++seen == wanted) {
          kill_now(pid_);
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    close(fd);
  }

  void check_checkpoint() {
    const CHECKPOINT_LOOK look = look_at_checkpoint(dir_.in_slot("vbox_checkpoint.xml"));
    if (!look.present) {
      if (checkpoint_seen_) fail("the checkpoint file disappeared");
      return;
    }
    checkpoint_seen_ = true;
    if (!look.readable) {
      fail("the checkpoint file was not readable at one look");
      return;
    }
    if (look.elapsed + 1e-6 < max_elapsed_) fail("the checkpoint's elapsed time went back");
    if (look.cpu + 1e-6 < max_cpu_) fail("the checkpoint's CPU time went back");
    if (look.elapsed > max_elapsed_) max_elapsed_ = look.elapsed;
    if (look.cpu > max_cpu_) max_cpu_ = look.cpu;
  }

  void check_the_end() {
    std::string error;
    TRANSCRIPT t;
    if (!t.load(dir_.transcript(), error)) fail("transcript: " + error);
    auto summary = t.events("summary");
    const std::string outcome = summary.empty() ? "" : summary.back()->fields.text_of("outcome");
    if (outcome != "finished") fail("the job did not finish (" + outcome + ")");
    if (read_text(dir_.in_slot("zivra_finish_called")) != "0\n") fail("the finish status is not 0");
    // CPU time, as the client saw it, never below the last checkpoint.
    double checkpoint_cpu = 0;
    for (const TRANSCRIPT_LINE* l : t.events("status")) {
      const JSON_VALUE* v = l->fields.get("values");
      if (!v) continue;
      const double cpu = v->number_of("current_cpu_time", 0);
      const double at_checkpoint = v->number_of("checkpoint_cpu_time", 0);
      if (at_checkpoint + 1e-6 < checkpoint_cpu) fail("the checkpoint CPU time went back");
      if (cpu + 1e-6 < checkpoint_cpu) fail("the CPU time went back past the last checkpoint");
      if (at_checkpoint > checkpoint_cpu) checkpoint_cpu = at_checkpoint;
    }
    if (!stand_in_.registered_vms().empty()) fail("a VM is left registered");
    if (!stand_in_.media().empty()) fail("a medium is left registered");
    if (!stand_in_.running_vms().empty()) fail("a VM is left running");
    for (const TRANSCRIPT_LINE* start : t.events("start")) {
      const int pid = static_cast<int>(start->fields.number_of("pid", 0));
      if (pid > 1 && runs_kavlor(pid)) {
        fail("a kavlor is left running");
        ::kill(pid, SIGKILL);
      }
    }
    if (phase_ != CRASH_PHASE::RANDOM && !killed_) fail("the phase was never met: no kill");
    if (!result_.failures.empty()) {
      result_.evidence = client_.output() + "transcript:\n" + read_text(dir_.transcript()) +
                         "stderr.txt:\n" + read_text(dir_.in_slot("stderr.txt"));
    }
    client_.kill_group();
    end_vm_processes(stand_in_.home());
  }

  CRASH_PHASE phase_;
  std::mt19937 random_;
  SCENARIO_DIR dir_;
  STAND_IN stand_in_{dir_.vbox_home()};
  CLIENT_SETUP setup_;
  CLIENT_RUN client_;
  CRASH_TRIAL_RESULT result_;
  double kill_after_ = 0;  // 0..1: where in the phase's window the kill falls
  double started_ = 0;
  double due_at_ = -1;
  std::atomic<int> pid_{0};
  size_t run_log_start_ = 0;
  std::atomic<bool> killed_{false};
  std::atomic<bool> done_{false};
  bool hang_set_ = false;
  bool checkpoint_seen_ = false;
  double max_elapsed_ = 0, max_cpu_ = 0;
};

}  // namespace

const std::vector<CRASH_PHASE>& crash_phases() { return all_phases; }

const char* crash_phase_name(CRASH_PHASE phase) {
  switch (phase) {
    case CRASH_PHASE::STARTUP: return "startup";
    case CRASH_PHASE::VM_CREATION: return "vm_creation";
    case CRASH_PHASE::SNAPSHOT: return "snapshot";
    case CRASH_PHASE::CHECKPOINT_WRITE: return "checkpoint_write";
    case CRASH_PHASE::CLEANUP: return "cleanup";
    case CRASH_PHASE::FINISH: return "finish";
    case CRASH_PHASE::VBOXMANAGE_CHILD: return "vboxmanage_child";
    case CRASH_PHASE::RANDOM: return "random";
  }
  return "?";
}

CRASH_TRIAL_RESULT run_crash_trial(CRASH_PHASE phase, uint32_t seed) {
  TRIAL trial(phase, seed);
  return trial.run();
}

}  // namespace e2e
