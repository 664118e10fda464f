/*
 * Runs one simulated VM as a detached background process. launch_vm_process() forks twice and
 * executes this same program again, headless_target() finds the VM's uuid in such a command line,
 * and vm_process_main() sets up signals and runs the VM object. Its run() loads the machine, opens
 * the log, starts the guest and stays in loop() until power-off, a saved state or a simulated
 * crash. The session record in the store carries requests in and state and counters out; it is
 * changed under STORE_LOCK, and seen_ holds the copy last read or written.
 */
#include "tools/vboxmanage/vm_process.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lib/error_numbers.h"
#include "tools/vboxmanage/engine.h"
#include "tools/vboxmanage/machine_state.h"
#include "tools/vboxmanage/settings.h"
#include "tools/vboxmanage/store.h"
#include "tools/vboxmanage/vbox_log.h"
#include "tools/vboxmanage/version.h"
#include "tools/vboxmanage/vm_threads.h"

namespace vboxsim {

namespace {

// Handlers only set flags of this type, which is all a signal handler may portably write. The work
// is done in the loop, whose poll() a signal cuts short, so a request need not wait out the
// timeout.
volatile sig_atomic_t g_wakeup = 0;
volatile sig_atomic_t g_terminate = 0;

void on_wakeup(int) { g_wakeup = 1; }
void on_terminate(int) { g_terminate = 1; }

struct START_FAILURE {
  const char* kind;
  const char* text;
  const char* verr;
  int rc;
};

// run() compares the first column with the argument of a "start-failure" fault; fail_start() puts
// the other columns into the log and the session error.
const START_FAILURE START_FAILURES[] = {
    {"vtx-disabled", "VT-x is disabled in the BIOS for all CPU modes", "VERR_VMX_MSR_ALL_VMX_DISABLED", -4058},
    {"vtx-missing", "VT-x is not available", "VERR_VMX_NO_VMX", -4009},
    {"vtx-in-use", "VT-x is being used by another hypervisor", "VERR_VMX_IN_VMX_ROOT_MODE", -4011},
    {"host-out-of-memory", "Failed to allocate memory for the guest RAM", "VERR_NO_MEMORY", -8},
};

void sleep_for(double seconds) {
  double end = monotonic_now() + seconds;
  // The rest is computed anew from the monotonic clock, so a signal that interrupts nanosleep()
  // does not shorten the delay.
  for (double left = seconds; left > 0; left = end - monotonic_now()) {
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(left);
    ts.tv_nsec = static_cast<long>((left - static_cast<double>(ts.tv_sec)) * 1e9);
    nanosleep(&ts, nullptr);
  }
}

class VM {
 public:
  // store_ is built from the member home_, because the parameter has been moved from by then. This
  // needs home_ to stay declared before store_.
  VM(std::string home, std::string uuid) : home_(std::move(home)), uuid_(std::move(uuid)), store_(home_) {}
  int run();

 private:
  bool load();
  void update_session(const std::function<void(SESSION&)>& fn);
  void set_state(const std::string& state, const std::string& log_name);
  int fail_start(const START_FAILURE& f);
  void start_guest();
  VM_SPEC guest_spec();
  std::string boot_medium(std::string& bus);
  void loop();
  void read_channels();
  void read_log_channel();
  void read_net_channel();
  void count_traffic(double now);
  void flush_counters(bool force);
  void apply_cpu_cap(double now);
  bool handle_request();
  void finish(bool save_state);
  void enter_guru_meditation();
  void dump_statistics();

  std::string home_, uuid_;
  STORE store_;
  SETTINGS settings_;
  MACHINE machine_;
  VBOX_LOG log_;
  std::unique_ptr<ENGINE> engine_;
  std::unique_ptr<VM_THREADS> threads_;  // after the guest's start: it forks
  bool restoring_ = false;
  bool guest_stopped_by_cap_ = false;
  bool engine_cable_ = true;  // the link state the engine was last given
  // The fault times are seconds after running_since_; a negative value means the fault is not
  // armed.
  double crash_at_ = -1, oom_at_ = -1, guru_at_ = -1, running_since_ = 0, last_tick_ = 0,
         last_flush_ = 0;
  // Bytes not yet written to the session, kept as fractions so that slow rates are not rounded
  // away.
  double pending_rx_ = 0, pending_tx_ = 0;
  SESSION seen_;
  // The unfinished last line of each guest channel, kept until its newline arrives.
  std::string log_partial_, net_partial_;
};

bool VM::load() {
  STORE_LOCK lock(home_);
  settings_ = load_settings(home_);
  if (store_.load() != 0) return false;
  MACHINE* m = store_.find_machine(uuid_);
  if (!m) return false;
  // A copy: later changes to the stored machine must load the store again and find the record, as
  // edits here are not saved.
  machine_ = *m;
  // A recorded state file means this start resumes a saved machine.
  restoring_ = !machine_.state_file.empty();
  FAULT_RULE r;
  // The argument is a delay in seconds. Text that is not a number reads as 0, which fires on the
  // first pass of the loop.
  if (take_fault(home_, settings_, "crash-after", "", r)) crash_at_ = atof(r.argument.c_str());
  if (take_fault(home_, settings_, "guest-out-of-memory", "", r)) oom_at_ = atof(r.argument.c_str());
  if (take_fault(home_, settings_, "guru-meditation", "", r)) guru_at_ = atof(r.argument.c_str());
  return true;
}

// Reads, changes and writes the session under one lock, so fields set by another process in the
// meantime are kept. If the session is gone, fn is not called and seen_ stays as it was.
void VM::update_session(const std::function<void(SESSION&)>& fn) {
  STORE_LOCK lock(home_);
  SESSION s;
  if (!store_.read_session(uuid_, s)) return;
  fn(s);
  s.serial++;
  store_.write_session(uuid_, s);
  seen_ = s;
}

void VM::set_state(const std::string& state, const std::string& log_name) {
  update_session([&](SESSION& s) {
    s.state = state;
    s.state_change_time = iso_time_now();
  });
  log_.line("Console: Machine state changed to '" + log_name + "'");
}

// Ends a start that a fault rule made fail. The result is the exit code of the process. run()
// calls this while holding its own STORE_LOCK, so the one taken below is nested in it.
int VM::fail_start(const START_FAILURE& f) {
  const VERSION_INFO& v = settings_.version;
  std::string code = fail_code_name(settings_.host);
  std::string text = std::string(f.text) + " (" + f.verr + ")";
  log_.line(std::string("VMSetError: /build/src/VBox/VMM/VMMR3/HM.cpp(591) int HMR3Init(PVM); rc=") + f.verr);
  log_.line(std::string("VMSetError: ") + f.text);
  log_.line("ERROR [COM]: aRC=" + code + " (0x80004005) aIID={872da645-4a9b-1727-bee2-5585105b9eed} "
            "aComponent={" + component(v, "Console") + "} aText={" + text +
            "}, preserve=false aResultDetail=" + std::to_string(f.rc));
  log_.line("Console: Machine state changed to 'PoweredOff'");
  log_.line(std::string("Power up failed (vrc=") + f.verr + ", rc=" + code + " (0X80004005))");
  STORE_LOCK lock(home_);
  // Loaded again so that saving does not write back an old copy over changes made since load().
  store_.load();
  if (MACHINE* m = store_.find_machine(uuid_)) {
    m->aborted = true;
    m->last_state_change = iso_time_now();
  }
  store_.save();
  SESSION s;
  // The session is kept with state "failed" and the error text, so the reason can still be read
  // after this process has ended.
  if (store_.read_session(uuid_, s)) {
    s.state = "failed";
    s.error = text + "\nDetails: code " + code + " (0x80004005), component " +
              component(v, "Console") + ", interface IConsole";
    store_.write_session(uuid_, s);
  }
  return 1;
}

std::string VM::boot_medium(std::string& bus) {
  for (const STORAGE_CONTROLLER& c : machine_.hw.controllers) {
    if (c.bus == "Floppy") continue;
    for (const ATTACHMENT& a : machine_.hw.attachments) {
      // Only port 0, device 0 with a medium counts. Controllers are tried in their configured
      // order, so the first one with such a medium wins; bus is set only on success.
      if (a.controller != c.name || a.port != 0 || a.device != 0 || a.medium_uuid.empty()) continue;
      const MEDIUM* md = store_.find_medium(a.medium_uuid);
      if (!md) continue;
      bus = c.bus;
      return md->location;
    }
  }
  return "";
}

VM_SPEC VM::guest_spec() {
  VM_SPEC vm_spec;
  vm_spec.name = machine_.name;
  vm_spec.uuid = machine_.uuid;
  vm_spec.vm_folder = machine_.folder();
  vm_spec.log_folder = machine_.log_folder();
  vm_spec.disk = machine_.guest_disk();
  vm_spec.medium = boot_medium(vm_spec.medium_bus);
  vm_spec.console = machine_.log_folder() + "/VBoxGuestConsole.log";
  vm_spec.shared_folders = machine_.hw.shared_folders;
  // Only the first network adapter is passed on to the guest.
  vm_spec.nat = machine_.hw.nics[0].attachment == "nat";
  vm_spec.forwards = machine_.hw.nics[0].rules;
  vm_spec.cable = machine_.hw.nics[0].cable;
  vm_spec.restored = restoring_;
  vm_spec.cpus = machine_.hw.cpus;
  vm_spec.memory_mb = machine_.hw.memory_mb;
  for (const ATTACHMENT& a : machine_.hw.attachments) {
    const MEDIUM* md = a.type == "Floppy" ? store_.find_medium(a.medium_uuid) : nullptr;
    // The first floppy whose medium is found wins; later ones are ignored.
    if (md && vm_spec.floppy.empty()) vm_spec.floppy = md->location;
  }
  return vm_spec;
}

void VM::start_guest() {
  VM_SPEC vm_spec = guest_spec();
  engine_cable_ = vm_spec.cable;
  engine_ = make_engine(settings_, vm_spec);
  std::string why;
  // A guest that fails to start is only logged. run() still goes on to "running", and the session
  // gets no process group.
  if (engine_->start(vm_spec, why) != 0) {
    log_.line("VMMDev: " + why);
    return;
  }
  int pgid = engine_->process_group();
  update_session([&](SESSION& s) { s.guest_pgid = pgid; });
}

std::string guest_log_prefix(const VERSION_INFO& v) {
  return v.at_least(5, 0, 0) ? "VMMDev: Guest Log: " : "Guest Log: ";
}

// Reads what is available and passes on complete lines without their newline: "ab\ncd" delivers
// "ab" and leaves "cd" in partial. The descriptor must be non-blocking, or the read loop would
// hold up the VM once the data runs out.
void drain(int fd, std::string& partial, const std::function<void(const std::string&)>& each) {
  if (fd < 0) return;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) partial.append(buf, static_cast<size_t>(n));
  size_t nl;
  while ((nl = partial.find('\n')) != std::string::npos) {
    each(partial.substr(0, nl));
    partial.erase(0, nl + 1);
  }
}

void VM::read_log_channel() {
  std::string prefix = guest_log_prefix(settings_.version);
  drain(engine_->log_fd(), log_partial_, [&](const std::string& l) { log_.line(prefix + l); });
}

void VM::read_net_channel() {
  drain(engine_->net_fd(), net_partial_, [&](const std::string& l) {
    bool counting = seen_.cable && seen_.state == "running";
    // Lines look like "rx 1500", with the number at offset 3. Shorter lines are read from their
    // terminator, give 0 and are dropped.
    double bytes = atof(l.c_str() + (l.size() > 3 ? 3 : l.size()));
    // The line is already consumed here, so traffic during a pause or with the cable unplugged is
    // lost instead of being counted later.
    if (!counting || bytes <= 0) return;
    if (l.compare(0, 3, "rx ") == 0) pending_rx_ += bytes;
    if (l.compare(0, 3, "tx ") == 0) pending_tx_ += bytes;
  });
}

// Adds made-up traffic at net_rate bytes per second in both directions: at 1000, a pass 0.02 s
// after the last adds 20 bytes to each counter.
void VM::count_traffic(double now) {
  double dt = now - last_tick_;
  if (settings_.net_rate > 0 && seen_.cable && seen_.state == "running" && dt > 0) {
    pending_rx_ += settings_.net_rate * dt;
    pending_tx_ += settings_.net_rate * dt;
  }
}

void VM::flush_counters(bool force) {
  double now = monotonic_now();
  // Without force, at most about ten writes per second reach the store, and none while there is no
  // whole byte to add.
  if (!force && (now - last_flush_ < 0.1 || (pending_rx_ < 1 && pending_tx_ < 1))) return;
  last_flush_ = now;
  uint64_t rx = static_cast<uint64_t>(pending_rx_), tx = static_cast<uint64_t>(pending_tx_);
  // Only whole bytes are moved: with 1.75 pending, 1 goes to the session and 0.75 stays for the
  // next flush.
  pending_rx_ -= static_cast<double>(rx);
  pending_tx_ -= static_cast<double>(tx);
  update_session([&](SESSION& s) {
    s.rx_bytes += rx;
    s.tx_bytes += tx;
  });
}

// The execution cap runs the guest for cap% of every 100 ms.
void VM::apply_cpu_cap(double now) {
  if (!engine_->has_guest()) return;
  // With a cap of 40 the guest runs while the clock is in the first 0.04 s of each 0.1 s and is
  // held for the rest. A cap of 100 or more never holds it.
  bool want_stopped = seen_.state == "running" && seen_.cpu_cap < 100 &&
                      std::fmod(now, 0.1) >= seen_.cpu_cap / 1000.0;
  if (want_stopped == guest_stopped_by_cap_) return;
  STORE_LOCK lock(home_);
  SESSION s;
  // The state is read again under the lock, because seen_ may be out of date and only a running
  // guest may be held or released here.
  if (!store_.read_session(uuid_, s) || s.state != "running") return;
  engine_->hold(want_stopped);
  guest_stopped_by_cap_ = want_stopped;
}

// Prints the totals in seen_, so pending bytes must be flushed first, as finish() does.
void VM::dump_statistics() {
  std::string prefix = network_stat_prefix(settings_.version, machine_.hw.nics[0].type, 0);
  char line[256];
  snprintf(line, sizeof line, "%-40s %llu bytes", (prefix + "/ReceiveBytes").c_str(),
           static_cast<unsigned long long>(seen_.rx_bytes));
  log_.line(line);
  snprintf(line, sizeof line, "%-40s %llu bytes", (prefix + "/TransmitBytes").c_str(),
           static_cast<unsigned long long>(seen_.tx_bytes));
  log_.line(line);
}

// Powers the VM off (or saves its state) and ends the session.
void VM::finish(bool save_state) {
  set_state(save_state ? "saving" : "stopping", save_state ? "Saving" : "Stopping");
  // The guest is paused first, so it does not run on while its state counts as being saved.
  if (save_state) engine_->pause();
  sleep_for(settings_.state_delay);
  engine_->stop(save_state);
  // Forced, so the last bytes reach the session, and through it seen_, before the statistics are
  // printed.
  flush_counters(true);
  dump_statistics();
  std::string sav;
  if (save_state) {
    std::string stamp = iso_time_now();
    // Replaces ':' and '.' for use in a file name: a time of 10:20:30.5 becomes 10-20-30-5.
    for (char& c : stamp) c = c == ':' || c == '.' ? '-' : c;
    make_dirs(machine_.snapshot_folder());
    sav = machine_.snapshot_folder() + "/" + stamp + "Z.sav";
    write_file_atomic(sav, "saved state of " + machine_.name + "\n");
  }
  log_.line(std::string("Console: Machine state changed to '") + (save_state ? "Saved" : "PoweredOff") + "'");
  // One lock covers saving the machine and removing the session, so another holder of the lock
  // cannot find the session gone while the machine still has its old state.
  STORE_LOCK lock(home_);
  store_.load();
  if (MACHINE* m = store_.find_machine(uuid_)) {
    // sav is empty on a plain power-off, which clears any earlier state file entry.
    m->state_file = sav;
    m->aborted = false;
    m->last_state_change = iso_time_now();
    store_.save();
  }
  store_.remove_session(uuid_);
}

// A hypervisor fault: the guest's CPUs halt for good, while the VM process
// lives on with the session locked until the VM is powered off.
void VM::enter_guru_meditation() {
  engine_->pause();
  log_.line("!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!");
  log_.line("!!");
  log_.line("!!         VCPU0: Guru Meditation -2701 (VERR_VMM_RING0_ASSERTION)");
  log_.line("!!");
  // Leaving "running" also keeps the loop from entering this state again on its next pass.
  set_state("gurumeditation", "GuruMeditation");
}

// Handles at most one request per pass. False tells the loop to end, either because the session
// has vanished or because finish() has run.
bool VM::handle_request() {
  SESSION s;
  if (!store_.read_session(uuid_, s)) return false;
  // Compared with the last value given, so the engine is called only when the cable setting
  // changes.
  if (engine_ && s.cable != engine_cable_) {
    engine_cable_ = s.cable;
    engine_->set_link(s.cable);
  }
  seen_ = s;
  // A termination signal replaces whatever request was waiting, so the VM still shuts down in
  // order.
  if (g_terminate) s.request = "poweroff";
  if (s.request.empty()) return true;
  std::string req = s.request;
  // Cleared before acting, so a request is carried out once. One that does not fit the current
  // state, such as "pause" on a paused VM, is dropped.
  update_session([](SESSION& x) { x.request.clear(); });
  if (req == "pause" && seen_.state == "running") {
    engine_->pause();
    set_state("paused", "Paused");
  } else if (req == "resume" && seen_.state == "paused") {
    // Resuming lets the guest run, so the cap's flag is reset too; otherwise apply_cpu_cap() would
    // take it for still held.
    guest_stopped_by_cap_ = false;
    engine_->resume();
    set_state("running", "Running");
  } else if (req == "acpipowerbutton") {
    engine_->power_button();
  } else if (req == "poweroff" || req == "savestate") {
    finish(req == "savestate");
    return false;
  }
  return true;
}

void VM::loop() {
  std::string prefix = guest_log_prefix(settings_.version);
  last_tick_ = monotonic_now();
  for (;;) {
    struct pollfd fds[2] = {{engine_->log_fd(), POLLIN, 0}, {engine_->net_fd(), POLLIN, 0}};
    // The timeout sets the pace for timers, counters and the CPU cap when nothing arrives. The
    // result is not needed, as the channels are read on each pass anyway.
    poll(fds, 2, 20);
    g_wakeup = 0;
    double now = monotonic_now();
    // Guest output is read before requests, so lines already sent are logged ahead of a power-off.
    read_log_channel();
    read_net_channel();
    if (!handle_request()) return;
    count_traffic(now);
    // Moved on even while paused, so paused time is not counted as traffic after a resume.
    last_tick_ = now;
    flush_counters(false);
    apply_cpu_cap(now);
    double up = now - running_since_;
    if (oom_at_ >= 0 && up >= oom_at_) {
      log_.line(prefix + "EXIT_OUT_OF_MEMORY");
      // Disarmed so the message is logged only once.
      oom_at_ = -1;
    }
    // The state check matters: a stuck engine would otherwise write the banner again on each pass.
    if (engine_->stuck() && seen_.state == "running") enter_guru_meditation();
    if (guru_at_ >= 0 && up >= guru_at_ && seen_.state == "running") {
      guru_at_ = -1;
      enter_guru_meditation();
    }
    if (crash_at_ >= 0 && up >= crash_at_) {
      // A crash: the VM process and its guest vanish, the session stays.
      if (int pgid = engine_->process_group()) kill(-pgid, SIGKILL);
      // _exit() skips destructors and the orderly shutdown in finish(), which is why the session
      // record stays behind.
      _exit(134);
    }
    engine_->poll();
    if (engine_->ended()) {
      // Read once more for lines the guest wrote after this pass's first read, before finish()
      // closes the run.
      read_log_channel();
      log_.line("VMMDev: Guest shut down, powering off");
      finish(false);
      return;
    }
  }
}

int VM::run() {
  // Taken before load(), so the stamps include the time spent loading.
  double start = monotonic_now();
  if (!load()) return 1;
  // Moving the start back by 0.031 s makes the first stamp at least 00:00:00.031.
  log_.open(machine_.log_folder(), start - 0.031);
  write_startup_log(machine_.log_folder(), settings_, getpid());
  write_log_header(log_, settings_, getpid());
  int self = getpid();
  // Publishes the pid and the configured cable and cap, and gives seen_ its first real values.
  update_session([&](SESSION& s) {
    s.pid = self;
    s.cable = machine_.hw.nics[0].cable;
    s.cpu_cap = machine_.hw.cpu_cap;
  });
  set_state(restoring_ ? "restoring" : "starting", restoring_ ? "Restoring" : "Starting");
  FAULT_RULE fault;
  {
    STORE_LOCK lock(home_);
    if (take_fault(home_, settings_, "start-failure", "", fault)) {
      for (const START_FAILURE& f : START_FAILURES) {
        // An argument that matches no entry is ignored, and the start goes on normally.
        if (fault.argument == f.kind) return fail_start(f);
      }
    }
  }
  log_.line("HM: HMR3Init: VT-x w/ nested paging and unrestricted guest execution hw support");
  sleep_for(settings_.state_delay);
  // A saved state is used once: its file and entry are removed before the guest starts. restoring_
  // stays true, so guest_spec() still marks the guest as restored.
  if (restoring_) {
    STORE_LOCK lock(home_);
    store_.load();
    if (MACHINE* m = store_.find_machine(uuid_)) {
      unlink(m->state_file.c_str());
      m->state_file.clear();
      store_.save();
    }
  }
  // Must come before the threads: a fork in a threaded process copies only the calling thread and
  // may leave locks held in the child.
  start_guest();
  threads_.reset(new VM_THREADS(settings_.vm_threads, machine_.hw.cpus));
  // Fault delays count from here, not from the launch of the process.
  running_since_ = monotonic_now();
  set_state("running", "Running");
  loop();
  return 0;
}

}  // namespace

std::string headless_target(const std::vector<std::string>& args) {
  // The bound leaves out the last argument, so an option without a value after it is ignored.
  for (size_t i = 0; i + 1 < args.size(); i++) {
    if (args[i] == "--startvm" || args[i] == "-s") return args[i + 1];
  }
  return "";
}

int vm_process_main(const std::string& home, const std::string& uuid) {
  // Zeroed, so SA_RESTART is not set and a signal makes blocking calls return early.
  struct sigaction sa = {};
  sa.sa_handler = on_wakeup;
  sigaction(SIGUSR1, &sa, nullptr);
  sa.sa_handler = on_terminate;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  // A write to a pipe whose reader has gone then fails with an error instead of ending the VM
  // process.
  signal(SIGPIPE, SIG_IGN);
  VM vm(home, uuid);
  return vm.run();
}

namespace {

std::string self_path() {
  char buf[4096];
  // One byte is kept back because readlink() does not write a terminator.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  buf[n] = 0;
  return buf;
}

// In the grandchild: no descriptor of the caller (its pipe would stay open),
// the home fixed in the environment, then the VM program.
[[noreturn]] void exec_vm(const std::string& exe, const std::string& home, const std::string& name,
                          const std::string& uuid) {
  int null_fd = open("/dev/null", O_RDWR);
  dup2(null_fd, 0);
  dup2(null_fd, 1);
  dup2(null_fd, 2);
  // Also closes null_fd and this process's copy of the pid pipe.
  for (int fd = 3; fd < 1024; fd++) close(fd);
  setenv("VBOX_USER_HOME", home.c_str(), 1);
  // The uuid after "--startvm" is what headless_target() looks for in the new process.
  const char* argv[] = {"VBoxHeadless", "--comment", name.c_str(), "--startvm", uuid.c_str(),
                        "--vrde", "config", nullptr};
  execv(exe.c_str(), const_cast<char* const*>(argv));
  // Reached only if execv() fails; _exit() avoids flushing stdio buffers copied from the caller.
  _exit(127);
}

}  // namespace

// Starts the VM detached and returns its pid or an error code. The short-lived middle process
// exits at once, so the VM is not the caller's child and need not be waited for. A pid proves the
// fork only, not that the program or the guest started.
int launch_vm_process(const std::string& home, const std::string& name, const std::string& uuid) {
  std::string exe = self_path();
  if (exe.empty()) return ERR_EXEC;
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return ERR_FORK;
  pid_t middle = fork();
  if (middle < 0) {
    close(p[0]);
    close(p[1]);
    return ERR_FORK;
  }
  if (middle == 0) {
    // A new session cuts the VM off from the caller's terminal and its signals.
    setsid();
    pid_t vm = fork();
    if (vm == 0) exec_vm(exe, home, name, uuid);
    int v = static_cast<int>(vm);
    // A failed second fork sends -1, which the check at the end turns into ERR_FORK.
    ssize_t w = write(p[1], &v, sizeof v);
    _exit(w == static_cast<ssize_t>(sizeof v) && vm > 0 ? 0 : 1);
  }
  // Without closing this end, the read below would not see end of file if the middle process died
  // before writing.
  close(p[1]);
  int vm_pid = -1;
  ssize_t r;
  do {
    r = read(p[0], &vm_pid, sizeof vm_pid);
  } while (r < 0 && errno == EINTR);
  close(p[0]);
  int status = 0;
  // Reaps the middle process so that it does not remain as a zombie.
  while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  return r == static_cast<ssize_t>(sizeof vm_pid) && vm_pid > 0 ? vm_pid : ERR_FORK;
}

}  // namespace vboxsim
