// The whole command line: global options, the launcher's warning, the fault
// rules of the settings file, then the sub-command.
#include <cstdlib>
#include <sys/utsname.h>

#include "tools/vboxmanage/commands.h"
#include "tools/vboxmanage/usage.h"
#include "tools/vboxmanage/vbox_log.h"

namespace vboxsim {

namespace {

// A row ties a sub-command to its handler and says where its action word stands, counted after the
// sub-command. In "controlvm vm pause" index 1 picks "pause", so the command key becomes
// "controlvm.pause"; "list hostinfo" uses index 0 and gives "list.hostinfo".
struct COMMAND {
  const char* name;
  int (*handler)(CONTEXT&, const ARGS&);
  int action_index;  // argument that names the action, -1 when none
};

// Names must match exactly. Rows may share a handler, but the command key is built from the row's
// own name, so "showvdiinfo" and "showhdinfo" stay distinct for warnings and fault rules.
const COMMAND COMMANDS[] = {
    {"list", cmd_list, 0},           {"showvminfo", cmd_showvminfo, -1},
    {"showhdinfo", cmd_showhdinfo, -1}, {"showmediuminfo", cmd_showhdinfo, -1},
    {"showvdiinfo", cmd_showhdinfo, -1}, {"createvm", cmd_createvm, -1},
    {"modifyvm", cmd_modifyvm, -1},   {"storagectl", cmd_storagectl, -1},
    {"storageattach", cmd_storageattach, -1}, {"closemedium", cmd_closemedium, 0},
    {"bandwidthctl", cmd_bandwidthctl, 1}, {"sharedfolder", cmd_sharedfolder, 0},
    {"registervm", cmd_registervm, -1}, {"unregistervm", cmd_unregistervm, -1},
    {"discardstate", cmd_discardstate, -1},
    {"startvm", cmd_startvm, -1},     {"controlvm", cmd_controlvm, 1},
    {"snapshot", cmd_snapshot, 1},    {"debugvm", cmd_debugvm, 1},
};

std::string kernel_release() {
  struct utsname u;
  return uname(&u) == 0 ? u.release : "unknown";
}

// Text of the Linux launcher script (stdout) or of a library (stderr).
void launcher_warning(CONTEXT& ctx) {
  const SETTINGS& s = ctx.settings;
  if (s.launcher_warning.empty()) return;
  // An empty launcher_warning_command lets the warning through for every key. Otherwise it must
  // equal the whole key or the part before the dot: "list" and "list.hostinfo" both match the key
  // "list.hostinfo". A key without a dot is compared whole, since substr with npos keeps
  // everything.
  if (!s.launcher_warning_command.empty() && s.launcher_warning_command != ctx.command_key &&
      s.launcher_warning_command != ctx.command_key.substr(0, ctx.command_key.find('.'))) {
    return;
  }
  if (s.launcher_warning == "kernel-module") {
    ctx.con.out("WARNING: The vboxdrv kernel module is not loaded. Either there is no module\n"
                "         available for the current kernel (" + kernel_release() + ") or it failed to\n"
                "         load. Please recompile the kernel module and install it by\n\n"
                "           sudo /sbin/vboxconfig\n\n"
                "         You will not be able to start VMs until this problem is fixed.\n");
  } else if (s.launcher_warning == "no-device") {
    ctx.con.out("WARNING: The character device /dev/vboxdrv does not exist.\n"
                "         Please install the virtualbox-ose-dkms package and the appropriate\n"
                "         headers, most likely linux-headers-generic.\n\n"
                "         You will not be able to start VMs until this problem is fixed.\n");
  } else if (s.launcher_warning == "library") {
    ctx.con.err("Warning: program compiled against libxml 212 using older 209\n");
  }
}

// Recomputes the time left from a fixed end, so a signal that cuts nanosleep short does not
// shorten the total wait. For 2.5 seconds the first request is 2 s and 500000000 ns; zero or a
// negative value returns at once.
void sleep_seconds(double seconds) {
  double end = monotonic_now() + seconds;
  for (double left = seconds; left > 0; left = end - monotonic_now()) {
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(left);
    ts.tv_nsec = static_cast<long>((left - static_cast<double>(ts.tv_sec)) * 1e9);
    nanosleep(&ts, nullptr);
  }
}

std::string vm_operand(const ARGS& args, const std::string& command) {
  if (command == "sharedfolder" || command == "snapshot" || command == "controlvm" ||
      command == "bandwidthctl" || command == "debugvm" || command == "modifyvm") {
    // In "sharedfolder add vm" the action comes first, so the VM is argument 1; the other commands
    // named here have it at 0. Too few arguments give an empty name instead of reading past the
    // end.
    size_t i = command == "sharedfolder" ? 1 : 0;
    return i < args.size() ? args[i] : "";
  }
  return args.empty() ? "" : args[0];
}

void print_fault(CONTEXT& ctx, const FAULT_RULE& r, const std::string& vm) {
  const VERSION_INFO& v = ctx.settings.version;
  if (r.argument == "session-locked") {
    com_error(ctx, machine_locked(ctx, vm, "VBoxManageModifyVM.cpp"));
  } else if (r.argument == "com-server") {
    error_lines(ctx, "Failed to create the VirtualBox object!\n"
                     "Code CO_E_SERVER_EXEC_FAILURE (0x80080005) - Server execution failed (extended info not available)\n"
                     "Most likely, the VirtualBox COM server is not running or failed to start.");
  } else if (r.argument == "rpc-unavailable") {
    COM_ERROR e;
    e.text = "The RPC server is unavailable.";
    e.code_name = "RPC_S_SERVER_UNAVAILABLE";
    e.code = 0x800706ba;
    e.component = component(v, "Machine");
    e.interface_name = "IMachine";
    e.context = "COMGETTER(State)(&machineState)";
    e.file = "VBoxManageInfo.cpp";
    com_error(ctx, e);
  } else {
    // Any fault argument other than the three names above ends up here, so a misspelt one also
    // reports a machine that was not found.
    com_error(ctx, machine_not_found(ctx, vm, "VBoxManageInfo.cpp"));
  }
}

// The fault rules; returns -1 to go on with the command, else its exit code.
int apply_faults(CONTEXT& ctx, const ARGS& args, const std::string& command) {
  FAULT_RULE warn, hang, silent, fail;
  bool has_warn, has_hang, has_silent, has_fail;
  {
    // One lock covers the taking of all four rules, so callers running at once cannot interleave
    // here. The block ends before the sleep below, so a hang does not keep the lock.
    STORE_LOCK lock(ctx.home);
    has_warn = take_fault(ctx.home, ctx.settings, "warn", ctx.command_key, warn);
    has_hang = take_fault(ctx.home, ctx.settings, "hang", ctx.command_key, hang);
    has_silent = take_fault(ctx.home, ctx.settings, "silent", ctx.command_key, silent);
    has_fail = take_fault(ctx.home, ctx.settings, "fail", ctx.command_key, fail);
  }
  // The order matters: the warning appears before the wait, and neither stops the command by
  // itself. Silent is tested before fail, so when both apply the exit code is 1 and no fault text
  // is printed, though both rules were taken.
  if (has_warn) ctx.con.err(warn.argument + "\n");
  if (has_hang) sleep_seconds(atof(hang.argument.c_str()));
  if (has_silent) return 1;
  if (has_fail) {
    print_fault(ctx, fail, vm_operand(args, command));
    return 1;
  }
  return -1;
}

std::string command_key(const COMMAND& c, const ARGS& args) {
  std::string key = c.name;
  // When the action argument is absent the key is just the command name, so a bare "controlvm vm"
  // gives "controlvm".
  if (c.action_index >= 0 && static_cast<size_t>(c.action_index) < args.size()) {
    std::string action = args[static_cast<size_t>(c.action_index)];
    // The adapter number is dropped, so "setlinkstate1" and "setlinkstate2" both give
    // "controlvm.setlinkstate" and one rule covers all adapters.
    if (action.compare(0, 12, "setlinkstate") == 0) action = "setlinkstate";
    key += "." + action;
  }
  return key;
}

}  // namespace

int run_vboxmanage(CONTEXT& ctx, const ARGS& argv) {
  // Keeps the full command line, global options included, before any of it is skipped.
  ctx.argv = argv;
  const VERSION_INFO& v = ctx.settings.version;
  size_t i = 0;
  for (; i < argv.size(); i++) {
    const std::string& a = argv[i];
    if (a == "-q" || a == "--nologo" || a == "-nologo") continue;
    if (a == "--settingspw" || a == "--settingspwfile") {
      // Steps over the option's value. If the value is missing, i ends up one past the size, which
      // is why the check after the loop uses >= and not ==.
      i++;
      continue;
    }
    if (a == "--version" || a == "-v" || a == "-V" || a == "-version" || a == "-Version") {
      ctx.command_key = "version";
      launcher_warning(ctx);
      // Version counts as a command for the launcher's warning and the fault rules, with no
      // arguments to pass on. Help, below, returns without consulting either.
      int rc = apply_faults(ctx, {}, "version");
      if (rc >= 0) return rc;
      ctx.con.out(v.text + "\n");
      return 0;
    }
    if (a == "--help" || a == "-h" || a == "-?" || a == "help") {
      ctx.con.out(logo(v) + help_text(v));
      return 0;
    }
    break;
  }
  if (i >= argv.size()) {
    ctx.con.out(logo(v) + "Usage:\n\n" + usage_text(v, ""));
    return 1;
  }
  ARGS args(argv.begin() + static_cast<long>(i) + 1, argv.end());
  for (const COMMAND& c : COMMANDS) {
    if (argv[i] != c.name) continue;
    ctx.command_key = command_key(c, args);
    launcher_warning(ctx);
    int rc = apply_faults(ctx, args, c.name);
    // Zero or more is a final exit code; only the negative result lets the handler run.
    if (rc >= 0) return rc;
    return c.handler(ctx, args);
  }
  // An unknown word becomes the key as typed, set before syntax_error gets the context. Neither
  // the launcher's warning nor the fault rules are applied on this path.
  ctx.command_key = argv[i];
  return syntax_error(ctx, usage_text(v, ""), "Invalid command '" + argv[i] + "'");
}

}  // namespace vboxsim
