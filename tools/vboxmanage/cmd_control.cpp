// startvm and controlvm: the session handshake with the VM process.
#include <csignal>
#include <cstdlib>
#include <ctime>

#include "tools/vboxmanage/commands.h"
#include "tools/vboxmanage/getopt.h"
#include "tools/vboxmanage/machine_state.h"
#include "tools/vboxmanage/usage.h"
#include "tools/vboxmanage/vbox_log.h"
#include "tools/vboxmanage/vm_process.h"

namespace vboxsim {

namespace {

// How long a command waits for the VM process before giving up.
constexpr double WAIT_LIMIT = 60.0;

// Ten milliseconds between two looks at the session; the waiting loops call it with no store lock
// held.
void nap() {
  struct timespec ts = {0, 10 * 1000 * 1000};
  nanosleep(&ts, nullptr);
}

COM_ERROR already_locked(CONTEXT& ctx, const std::string& name) {
  COM_ERROR e;
  e.text = "The machine '" + name + "' is already locked by a session (or being locked or unlocked)";
  e.code_name = "VBOX_E_INVALID_OBJECT_STATE";
  e.code = VBOX_E_INVALID_OBJECT_STATE;
  e.component = component(ctx.settings.version, "Machine");
  e.interface_name = "IMachine";
  e.context = "LaunchVMProcess(a->session, sessionType.raw(), ComSafeArrayAsInParam(aBstrEnv), "
              "progress.asOutParam())";
  e.file = "VBoxManageMisc.cpp";
  return e;
}

// FAILED brings the error text the session recorded. NOT_STARTED covers a dead process, an aborted
// or vanished machine and the time limit, for which start_one words a general message.
enum class START_RESULT { STARTED, FAILED, NOT_STARTED };

// Waits until the VM runs, failed to power up, or went away.
START_RESULT wait_for_power_up(CONTEXT& ctx, const std::string& uuid, std::string& error) {
  double end = monotonic_now() + WAIT_LIMIT;
  while (monotonic_now() < end) {
    {
      // The lock lives only in this inner block, so it is released before the nap and other users
      // of the store can get in between two looks.
      STORE_LOCK lock(ctx.home);
      SESSION s;
      // Without a session the VM has already ended. The store is loaded afresh to tell how: a
      // machine that is still there and not marked aborted did start, however briefly.
      if (!ctx.store.read_session(uuid, s)) {
        ctx.store.load();
        MACHINE* m = ctx.store.find_machine(uuid);
        return m && !m->aborted ? START_RESULT::STARTED : START_RESULT::NOT_STARTED;
      }
      // The error is copied out before the session is removed; removing it here keeps a failed
      // start from leaving a session behind.
      if (s.state == "failed") {
        error = s.error;
        ctx.store.remove_session(uuid);
        return START_RESULT::FAILED;
      }
      // Any state past the two start-up ones counts as started, so a VM that was paused right
      // after its start does not hold the caller up.
      if (s.state != "starting" && s.state != "restoring") return START_RESULT::STARTED;
      // A pid of 0 means that none is recorded yet, which must not be taken for a dead process.
      if (s.pid && !process_alive(s.pid)) return START_RESULT::NOT_STARTED;
    }
    nap();
  }
  return START_RESULT::NOT_STARTED;
}

// Registers a session and launches the VM process under one lock, then lets go of the lock and
// polls until the start is decided. Holding the lock from the running check to the written session
// keeps two startvm commands from both launching the same VM.
int start_one(CONTEXT& ctx, const std::string& name) {
  std::string uuid;
  {
    STORE_LOCK lock(ctx.home);
    ctx.store.load();
    MACHINE* m = ctx.store.find_machine(name);
    if (!m) return com_error(ctx, machine_not_found(ctx, name, "VBoxManageMisc.cpp"));
    bool running = false;
    current_state(ctx.store, *m, nullptr, &running);
    ctx.store.save();
    if (running) return refused_com_error(ctx, "locked", already_locked(ctx, name));
    uuid = m->uuid;
    SESSION s;
    s.launcher = getpid();
    s.state_change_time = iso_time_now();
    ctx.store.write_session(uuid, s);
    int pid = launch_vm_process(ctx.home, m->name, uuid);
    if (pid < 0) {
      // No process will ever clean this session up, so the failed launch has to take it back.
      ctx.store.remove_session(uuid);
      error_lines(ctx, "Failed to start the VM process");
      return 1;
    }
    // The session is read again because it may have changed since the launch. The pid is filled in
    // only where none is recorded, and only if the session still exists, so a removed one is not
    // brought back.
    if (ctx.store.read_session(uuid, s) && s.pid == 0) {
      s.pid = pid;
      ctx.store.write_session(uuid, s);
    }
  }
  ctx.con.out("Waiting for VM \"" + name + "\" to power on...\n");
  std::string error;
  START_RESULT r = wait_for_power_up(ctx, uuid, error);
  if (r == START_RESULT::STARTED) {
    ctx.con.out("VM \"" + name + "\" has been successfully started.\n");
    return 0;
  }
  if (error.empty()) {
    error = "The virtual machine '" + name + "' has terminated unexpectedly during startup with exit code 1 (0x1)";
    error += "\nDetails: code " + std::string(fail_code_name(ctx.settings.host)) +
             " (0x80004005), component " + component(ctx.settings.version, "Machine") + ", interface IMachine";
  }
  error_lines(ctx, error);
  // Up to 4.3 a failed power-up still exits 0.
  return ctx.settings.version.at_least(5, 0, 0) ? 1 : 0;
}

int not_running(CONTEXT& ctx, const MACHINE& m, const std::string& state, const std::string& action) {
  const VERSION_INFO& v = ctx.settings.version;
  // From 5.0 on the answer is the same for every action; older versions name the state and the API
  // call that was refused.
  if (v.at_least(5, 0, 0)) return machine_not_running(ctx, m.name, v.at_least(7, 0, 0));
  std::string text = "Invalid machine state: " + api_state_name(state);
  std::string context = action == "pause" ? "Pause()" : action == "resume" ? "Resume()"
                        : action == "savestate" ? "SaveState(progress.asOutParam())"
                                                : "PowerDown(progress.asOutParam())";
  if (action == "poweroff") text += " (must be Running, Paused or Stuck)";
  return refused_com_error(ctx, "state", invalid_vm_state(ctx, text, context, "VBoxManageControlVM.cpp"));
}

// Leaves the request for the VM process and waits until it is carried out:
// the session gone (poweroff, savestate) or its state changed.
int request(CONTEXT& ctx, const std::string& uuid, const std::string& what, const std::string& done_state) {
  int pid = 0;
  {
    STORE_LOCK lock(ctx.home);
    SESSION s;
    if (!ctx.store.read_session(uuid, s)) return 1;
    // The request is stored before the signal goes out, so the VM process finds it when SIGUSR1
    // makes it look.
    s.request = what;
    pid = s.pid;
    ctx.store.write_session(uuid, s);
  }
  if (pid > 0) kill(pid, SIGUSR1);
  // A configured state delay is added to the limit, so a slow state change is not mistaken for a
  // VM process that hangs.
  double end = monotonic_now() + WAIT_LIMIT + ctx.settings.state_delay;
  while (monotonic_now() < end) {
    SESSION s;
    bool has = ctx.store.read_session(uuid, s);
    // The state alone is not enough: for the power button the awaited state is the one the VM is
    // already in, and only the emptied request shows that it was taken. With an empty done_state
    // nothing but the end of the session or its process finishes the wait.
    if (!has || (!done_state.empty() && s.state == done_state && s.request.empty())) return 0;
    if (!process_alive(s.pid)) return 0;
    nap();
  }
  error_lines(ctx, "Timed out waiting for the VM process");
  return 1;
}

}  // namespace

int cmd_startvm(CONTEXT& ctx, const ARGS& args) {
  const VERSION_INFO& v = ctx.settings.version;
  std::string usage = usage_text(v, "startvm");
  std::vector<std::string> names;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    if (a == "--type" || a == "-type") {
      if (i + 1 >= args.size()) return syntax_error(ctx, usage, "Missing argument to '" + a + "'");
      // Steps over the value as well, so that the loop does not take the session type for a VM
      // name.
      std::string t = args[++i];
      bool ok = t == "gui" || t == "sdl" || t == "headless" || (t == "separate" && v.at_least(5, 0, 0));
      if (!ok) return argument_error(ctx, "Invalid session type '" + t + "'", 2);
    } else if (!a.empty() && a[0] == '-') {
      return syntax_error(ctx, usage, "unknown option: " + a);
    } else {
      names.push_back(a);
    }
  }
  if (names.empty()) return syntax_error(ctx, usage, "VM name or UUID required");
  int rc = 0;
  // A failure does not stop the loop: the remaining VMs are still started, and the 1 sticks even
  // if they succeed.
  for (const std::string& n : names) rc = start_one(ctx, n) ? 1 : rc;
  return rc;
}

namespace {

// Lies outside the exit codes, which are 0 or greater, so the caller can tell "go on" from a
// finished command.
constexpr int PROCEED = -1;

// Checks the VM and carries out the actions that need no VM process; leaves
// the uuid and PROCEED for those that do.
int prepare_control(CONTEXT& ctx, const ARGS& args, std::string& uuid) {
  const VERSION_INFO& v = ctx.settings.version;
  const std::string& action = args[1];
  std::string file = "VBoxManageControlVM.cpp";
  // Held until the return, so the check and the change of the settings are one step. It is
  // released before cmd_controlvm calls request, which takes the lock itself.
  STORE_LOCK lock(ctx.home);
  ctx.store.load();
  MACHINE* m = ctx.store.find_machine(args[0]);
  if (!m) return com_error(ctx, machine_not_found(ctx, args[0], file));
  SESSION s;
  bool running = false;
  std::string state = current_state(ctx.store, *m, &s, &running);
  ctx.store.save();
  if (!running) return not_running(ctx, *m, state, action);
  uuid = m->uuid;
  if (action == "pause" && state != "running") {
    return refused_com_error(ctx, "state", invalid_vm_state(ctx, "Invalid machine state: " + api_state_name(state), "Pause()", file));
  }
  if (action == "resume" && state != "paused") {
    return refused_com_error(ctx, "state", invalid_vm_state(ctx, "Invalid machine state: " + api_state_name(state), "Resume()", file));
  }
  if (action == "cpuexecutioncap") {
    unsigned long long n = 0;
    if (!parse_uint(args[2], n)) return argument_error(ctx, "Invalid ExecutionCap number '" + args[2] + "'", 1);
    // The bounds are inclusive: 1 and 100 pass, while 0 parses as a number but is refused here.
    if (n < 1 || n > 100) {
      COM_ERROR e;
      e.text = "Invalid CPU execution cap value: " + std::to_string(n) + " (must be in range [1, 100])";
      e.code_name = invalid_arg_code_name(ctx.settings.host);
      e.code = E_INVALIDARG_CODE;
      e.component = component(v, "Machine");
      e.interface_name = "IMachine";
      e.context = "COMSETTER(CPUExecutionCap)(n)";
      e.file = file;
      return refused_com_error(ctx, "argument", e);
    }
    // The cap goes into the session, which describes the running VM, and into the machine's own
    // settings, so both have to be written out.
    s.cpu_cap = static_cast<int>(n);
    m->hw.cpu_cap = static_cast<int>(n);
    ctx.store.write_session(uuid, s);
    ctx.store.save();
    return 0;
  }
  if (action.compare(0, 12, "setlinkstate") == 0) {
    // The adapter number follows the 12 letters of the word: "setlinkstate1" gives 1, and a bare
    // "setlinkstate" gives 0, which the range check refuses.
    int index = atoi(action.c_str() + 12);
    bool on = false;
    if (index < 1 || index > 8) return argument_error(ctx, "Invalid link state index", 1);
    if (!parse_on_off(args[2], on)) return argument_error(ctx, "Invalid link state '" + args[2] + "'", 1);
    // Adapters are numbered from 1 on the command line and from 0 in the array. The session has a
    // single cable flag, which follows the first adapter; the others change only in the settings.
    m->hw.nics[index - 1].cable = on;
    if (index == 1) s.cable = on;
    ctx.store.write_session(uuid, s);
    ctx.store.save();
    return 0;
  }
  return PROCEED;
}

// The state of the running VM's session, empty when it has none.
std::string state_now(CONTEXT& ctx, const std::string& uuid) {
  STORE_LOCK lock(ctx.home);
  SESSION s;
  return ctx.store.read_session(uuid, s) ? s.state : "";
}

}  // namespace

int cmd_controlvm(CONTEXT& ctx, const ARGS& args) {
  std::string usage = usage_text(ctx.settings.version, "controlvm");
  if (args.size() < 2) return syntax_error(ctx, usage, "Not enough parameters");
  const std::string& action = args[1];
  static const char* const ACTIONS[] = {"pause", "resume", "poweroff", "savestate", "cpuexecutioncap",
                                        "acpipowerbutton"};
  // Only the beginning is compared, so that any adapter number gets through; prepare_control
  // checks the number.
  bool known = action.compare(0, 12, "setlinkstate") == 0;
  for (const char* a : ACTIONS) known = known || action == a;
  if (!known) return syntax_error(ctx, usage, "Invalid parameter '" + action + "'");
  bool takes_value = action == "cpuexecutioncap" || action.compare(0, 12, "setlinkstate") == 0;
  // prepare_control reads args[2] for these actions without looking at the count, so it has to be
  // there by now.
  if (takes_value && args.size() < 3) return syntax_error(ctx, usage, "Missing argument to '" + action + "'");
  std::string uuid;
  int rc = prepare_control(ctx, args, uuid);
  if (rc != PROCEED) return rc;
  if (action == "pause") return request(ctx, uuid, "pause", "paused");
  if (action == "resume") return request(ctx, uuid, "resume", "running");
  // The button is pressed once the VM process has taken the request.
  if (action == "acpipowerbutton") return request(ctx, uuid, action, state_now(ctx, uuid));
  // Only poweroff and savestate get this far. Both end the VM, so no state is awaited, and the
  // progress output follows only a success.
  rc = request(ctx, uuid, action, "");
  if (rc == 0) progress(ctx);
  return rc;
}

}  // namespace vboxsim
