/*
 * Builds QEMU's command line from a VM_SPEC and drives the running process over QMP. start() makes
 * the disk overlay once, launches QEMU in the VM's folder and connects to its socket; the later
 * commands go through that connection. poll() turns events and status replies into flags, which
 * ended() and stuck() then report. A process held by SIGSTOP cannot answer QMP, so the methods
 * that send commands release the hold first, and poll() does nothing while it lasts.
 */
#include "tools/vboxmanage/engine_qemu.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lib/error_numbers.h"
#include "tools/vboxmanage/guest_runner.h"
#include "tools/vboxmanage/qmp.h"
#include "tools/vboxmanage/store.h"
#include "tools/vboxmanage/vbox_log.h"

namespace vboxsim {

// Const objects at namespace scope are local to their file by default; the extern declarations in
// the header give these two external linkage.
const char QMP_SOCKET[] = "qmp.sock";
const char DISK_OVERLAY[] = "disk.qcow2";

namespace {

// How long QEMU gets to open its socket, to answer, and to quit.
constexpr double CONNECT_LIMIT = 15;
constexpr double REPLY_LIMIT = 10;
constexpr double QUIT_LIMIT = 10;

// Takes less than 1000 ms, because nanosleep rejects a nanosecond field of a full second or more.
// A signal may cut the nap short.
void nap_ms(int ms) {
  struct timespec ts = {0, ms * 1000L * 1000L};
  nanosleep(&ts, nullptr);
}

// Runs a program to its end, its output appended to `log`; its exit status,
// or -1 when it could not run.
int run_tool(const std::vector<std::string>& argv, const std::string& log) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // If the log cannot be opened, the tool still runs with the output it inherited.
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only when execv failed. _exit skips the exit handlers and stdio buffers copied from
    // the parent, and 127 is the shell's code for a command that was not found.
    _exit(127);
  }
  int status = 0;
  // A signal can interrupt the wait before the child ends; asking again avoids leaving a zombie
  // and reading an unset status.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// On SATA the drive is only defined here, as disk0, and qemu_arguments() must add the ide-hd
// device that uses it. On other buses if=ide attaches it directly.
std::string disk_options(const VM_SPEC& vm_spec, const std::string& disk) {
  return "file=" + qemu_option_value(disk) + ",format=qcow2,cache=writeback" +
         (vm_spec.medium_bus == "SATA" ? ",if=none,id=disk0" : ",if=ide,index=0,media=disk");
}

void add_network(const VM_SPEC& vm_spec, std::vector<std::string>& a) {
  if (!vm_spec.nat) return;
  std::string netdev = "user,id=net0";
  for (const NAT_RULE& r : vm_spec.forwards) {
    // A rule with an unset port on either side is left out, and the rest still apply.
    if (r.host_port <= 0 || r.guest_port <= 0) continue;
    std::string host_ip = r.host_ip.empty() ? "127.0.0.1" : r.host_ip;
    netdev += ",hostfwd=" + std::string(r.proto == "udp" ? "udp" : "tcp") + ":" + host_ip + ":" +
              std::to_string(r.host_port) + "-" + r.guest_ip + ":" + std::to_string(r.guest_port);
  }
  a.insert(a.end(), {"-netdev", netdev, "-device", "e1000,netdev=net0,id=nic0"});
}

}  // namespace

// A lone comma would end the value and start a new option, so "/a,b" is passed as "/a,,b".
std::string qemu_option_value(const std::string& text) {
  std::string out;
  for (char c : text) out += c == ',' ? std::string(",,") : std::string(1, c);
  return out;
}

std::vector<std::string> qemu_arguments(const VM_SPEC& vm_spec, const std::string& disk) {
  std::vector<std::string> a = {
      "-name", qemu_option_value(vm_spec.name), "-machine", "pc,accel=tcg", "-nodefaults", "-no-user-config",
      "-display", "none", "-m", std::to_string(vm_spec.memory_mb), "-smp", std::to_string(vm_spec.cpus),
      "-boot", "order=c", "-drive", disk_options(vm_spec, disk)};
  if (vm_spec.medium_bus == "SATA") {
    a.insert(a.end(), {"-device", "ahci,id=ahci0", "-device", "ide-hd,drive=disk0,bus=ahci0.0"});
  }
  if (!vm_spec.floppy.empty()) {
    a.insert(a.end(), {"-drive", "file=" + qemu_option_value(vm_spec.floppy) + ",format=raw,if=floppy,index=0"});
  }
  for (size_t i = 0; i < vm_spec.shared_folders.size(); i++) {
    const SHARED_FOLDER& f = vm_spec.shared_folders[i];
    // The ids come from the position in the list, so they are unique and hold no special
    // characters whatever the folder is called.
    std::string id = "fs" + std::to_string(i);
    a.insert(a.end(), {"-fsdev", "local,id=" + id + ",path=" + qemu_option_value(f.host_path) +
                                     ",security_model=none" + (f.writable ? "" : ",readonly=on"),
                       "-device", "virtio-9p-pci,fsdev=" + id + ",mount_tag=" + qemu_option_value(f.name)});
  }
  add_network(vm_spec, a);
  // The order of the -serial options numbers the ports, so the console must come before the guest
  // log. The socket name is relative and lands in the directory QEMU is started in. With wait=off
  // the machine boots without waiting for a QMP client.
  a.insert(a.end(), {"-chardev", "file,id=console,append=on,path=" + qemu_option_value(vm_spec.console),
                     "-serial", "chardev:console",
                     "-chardev", "file,id=guestlog,append=on,path=/proc/self/fd/3",
                     "-serial", "chardev:guestlog",
                     // A panicking guest kernel halts the machine, as a guru
                     // meditation does, instead of QEMU's default power-off.
                     "-device", "pvpanic", "-action", "panic=pause",
                     "-qmp", std::string("unix:") + QMP_SOCKET + ",server=on,wait=off"});
  return a;
}

namespace {

class QEMU_ENGINE : public ENGINE {
 public:
  const char* name() const override { return "qemu"; }

  int start(const VM_SPEC& vm_spec, std::string& why) override {
    std::string qemu = find_program("qemu-system-x86_64");
    std::string img = find_program("qemu-img");
    if (qemu.empty() || img.empty()) {
      why = "the QEMU engine needs qemu-system-x86_64 and qemu-img in PATH; the guest idles";
      return ERR_EXEC;
    }
    std::string format = bootable_image_format(vm_spec.medium);
    if (format.empty()) {
      why = "the boot image '" + vm_spec.medium + "' is not a disk QEMU can boot; the guest idles";
      return ERR_EXEC;
    }
    make_dirs(vm_spec.disk);
    std::string disk = vm_spec.disk + "/" + DISK_OVERLAY;
    // An existing overlay is reused because it holds the guest's earlier writes; creating it again
    // would lose them. The image's format is named explicitly so that QEMU need not probe the
    // backing file.
    if (!path_exists(disk) &&
        run_tool({img, "create", "-q", "-f", "qcow2", "-F", format, "-b", vm_spec.medium, disk}, vm_spec.console) != 0) {
      why = "the disk overlay '" + disk + "' could not be made";
      return ERR_EXEC;
    }
    // Removes a socket file left by an earlier run, so the connection below cannot meet the old
    // one. Having no such file is fine.
    unlink((vm_spec.vm_folder + "/" + QMP_SOCKET).c_str());
    std::vector<std::string> cmd = {qemu};
    for (const std::string& arg : qemu_arguments(vm_spec, disk)) cmd.push_back(arg);
    if (qemu_.start_program(cmd, {}, vm_spec.vm_folder, vm_spec.console) != 0) {
      why = "QEMU could not be started";
      return ERR_EXEC;
    }
    // The socket's path through QEMU's working directory: short enough for a
    // socket address wherever the VM's folder is.
    std::string socket = "/proc/" + std::to_string(qemu_.pid()) + "/cwd/" + QMP_SOCKET;
    if (qmp_.connect(socket, CONNECT_LIMIT) != 0) {
      why = "QEMU did not answer on its QMP socket";
      // Without QMP the machine could not be paused or shut down in order, so it is not left
      // running.
      qemu_.kill_all();
      return ERR_CONNECT;
    }
    // The network device starts with its link up, so only an unplugged cable needs a command.
    if (!vm_spec.cable) set_link(false);
    return 0;
  }
  bool has_guest() const override { return qemu_.pid() > 0; }
  int process_group() const override { return qemu_.pid() > 0 ? qemu_.pid() : 0; }
  int log_fd() const override { return qemu_.log_fd(); }
  int net_fd() const override { return -1; }

  // A machine that has stopped already sends no second STOP event: saving a
  // paused VM, or a stuck one, does not wait for one.
  int pause() override {
    if (stuck_ || paused_) return 0;
    hold(false);
    int rc = qmp_.execute("stop", "", REPLY_LIMIT);
    // The reply only accepts the command; the event tells that the machine has really stopped. If
    // either fails, paused_ stays false and a later pause() sends the command again.
    if (rc == 0) rc = qmp_.wait_event("STOP", REPLY_LIMIT);
    paused_ = rc == 0;
    return rc;
  }
  int resume() override {
    hold(false);
    int rc = qmp_.execute("cont", "", REPLY_LIMIT);
    if (rc == 0) rc = qmp_.wait_event("RESUME", REPLY_LIMIT);
    if (rc == 0) paused_ = false;
    return rc;
  }
  // The execution cap as a duty cycle on the whole QEMU process: the guest's
  // clock goes on while it is held, as a host that gives it less time would.
  void hold(bool held) override {
    // Repeated calls send no signal, so the other methods can call hold(false) freely.
    if (held == held_ || qemu_.pid() <= 0) return;
    qemu_.signal_group(held ? SIGSTOP : SIGCONT);
    held_ = held;
  }
  void set_link(bool connected) override {
    hold(false);
    qmp_.execute("set_link", std::string("{\"name\": \"nic0\", \"up\": ") + (connected ? "true" : "false") + "}",
                 REPLY_LIMIT);
  }
  void power_button() override {
    hold(false);
    qmp_.execute("system_powerdown", "", REPLY_LIMIT);
  }
  // Events as they come, and the machine's status once a second: a guest
  // kernel's panic (the pvpanic device) or an emulation error halts it.
  void poll() override {
    if (held_) return;
    // Events are handled before the status query, so a shutdown or panic found here makes the
    // query needless.
    for (const std::string& e : qmp_.take_events()) {
      if (e == "SHUTDOWN") shut_down_ = true;
      if (e == "GUEST_PANICKED") stuck_ = true;
    }
    double now = monotonic_now();
    if (stuck_ || shut_down_ || now < next_status_ || !qmp_.connected()) return;
    // Set before the query, so a failed one is also repeated only after a second.
    next_status_ = now + 1;
    std::string reply;
    if (qmp_.execute("query-status", "", REPLY_LIMIT, &reply) != 0) return;
    std::string status = json_string_field(reply, "status");
    if (status == "guest-panicked" || status == "internal-error") stuck_ = true;
  }
  bool stuck() const override { return stuck_; }
  bool ended() override {
    if (qemu_.pid() <= 0) return false;
    if (!shut_down_ && !qemu_.ended()) return false;
    // SHUTDOWN can arrive while the process still exists, so stop() waits for it and cleans up
    // before true is returned.
    stop(false);
    return true;
  }
  // The argument is ignored: the overlay file stays in the disk directory whether the VM is saved
  // or powered off.
  void stop(bool) override {
    if (qemu_.pid() <= 0) return;
    hold(false);
    if (qmp_.connected()) qmp_.execute("quit", "", REPLY_LIMIT);
    // Up to 500 naps of 20 ms make the 10 seconds of QUIT_LIMIT; a process that outlasts them is
    // killed below.
    for (int waited = 0; waited < QUIT_LIMIT * 50 && qemu_.pid() > 0; waited++) {
      if (qemu_.ended()) break;
      nap_ms(20);
    }
    qemu_.kill_all();
    qmp_.close();
  }

 private:
  GUEST qemu_;
  QMP qmp_;
  // Whether the last signal sent by hold() was SIGSTOP.
  bool held_ = false;
  bool shut_down_ = false;
  // Never cleared once set, as a halted machine does not recover; poll() then stops asking for the
  // status.
  bool stuck_ = false;
  bool paused_ = false;
  // Monotonic time in seconds of the next status query; 0 lets the first poll() ask at once.
  double next_status_ = 0;
};

}  // namespace

std::unique_ptr<ENGINE> make_qemu_engine() { return std::make_unique<QEMU_ENGINE>(); }

}  // namespace vboxsim
