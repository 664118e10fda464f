// The scripted engine: a boot image that is a script ("#!") runs as the guest
// program, a child of the VM process in its own process group; pause, the
// execution cap and saving stop its group, resume continues it.
#include <csignal>

#include "lib/error_numbers.h"
#include "tools/vboxmanage/engine.h"
#include "tools/vboxmanage/guest_runner.h"
#include "tools/vboxmanage/port_forwarder.h"
#include "tools/vboxmanage/store.h"

namespace vboxsim {

namespace {

// Makes a folder name usable in an environment variable's name: "my-share" becomes "my_share",
// giving VBOXSIM_SHARED_my_share.
std::string env_name(const std::string& folder) {
  std::string out;
  for (char c : folder) out += isalnum(static_cast<unsigned char>(c)) || c == '_' ? c : '_';
  return out;
}

std::vector<std::string> guest_environment(const VM_SPEC& vm_spec) {
  // The log and device channels are announced by fixed descriptor numbers, so these must agree
  // with the ones the guest is started with.
  std::vector<std::string> env = {
      "VBOXSIM_VM_NAME=" + vm_spec.name, "VBOXSIM_VM_UUID=" + vm_spec.uuid,
      "VBOXSIM_DISK=" + vm_spec.disk, "VBOXSIM_MEDIUM=" + vm_spec.medium,
      "VBOXSIM_LOG_FD=3", "VBOXSIM_NET_FD=4",
      "VBOXSIM_RESTORED=" + std::string(vm_spec.restored ? "1" : "0"),
      "VBOXSIM_CPUS=" + std::to_string(vm_spec.cpus),
      "VBOXSIM_MEMORY_MB=" + std::to_string(vm_spec.memory_mb)};
  std::string names;
  for (const SHARED_FOLDER& f : vm_spec.shared_folders) {
    env.push_back("VBOXSIM_SHARED_" + env_name(f.name) + "=" + f.host_path);
    // The list keeps the names as given, separated by one space, while the variables above use the
    // form from env_name().
    names += (names.empty() ? "" : " ") + f.name;
  }
  env.push_back("VBOXSIM_SHARED_FOLDERS=" + names);
  env.push_back("VBOXSIM_FLOPPY=" + vm_spec.floppy);
  return env;
}

// Controls the guest by signals to its process group alone. It keeps no pause or hold state of its
// own, so the caller has to order those calls.
class SCRIPTED_ENGINE : public ENGINE {
 public:
  const char* name() const override { return "scripted"; }

  int start(const VM_SPEC& vm_spec, std::string& why) override {
    // Done before the boot image is checked, so the disk directory exists even when the guest
    // idles.
    make_dirs(vm_spec.disk);
    if (vm_spec.medium.empty() || !is_guest_script(vm_spec.medium)) {
      why = "Guest Additions not installed; the guest idles";
      return ERR_EXEC;
    }
    std::vector<std::string> env = guest_environment(vm_spec);
    if (vm_spec.nat) {
      // Where the guest's programs listen for each forwarded port.
      std::vector<std::string> problems;
      // The forwarder has to start before the guest, because its entries go into the environment,
      // which is fixed once the program runs.
      for (const std::string& entry : forwarder_.start(vm_spec.forwards, problems)) {
        env.push_back(entry);
      }
      // A forwarding problem does not stop the start: the guest still runs and 0 is returned, with
      // the problems joined by "; " in `why`.
      for (const std::string& problem : problems) why += (why.empty() ? "" : "; ") + problem;
    }
    if (guest_.start(vm_spec.medium, env, vm_spec.disk, vm_spec.console) != 0) {
      why = "the guest program '" + vm_spec.medium + "' could not be started";
      return ERR_EXEC;
    }
    return 0;
  }
  bool has_guest() const override { return guest_.pid() > 0; }
  int process_group() const override { return guest_.pid() > 0 ? guest_.pid() : 0; }
  int log_fd() const override { return guest_.log_fd(); }
  int net_fd() const override { return guest_.net_fd(); }
  int pause() override {
    // A program cannot catch or ignore SIGSTOP, so no cooperation from the script is needed.
    guest_.signal_group(SIGSTOP);
    return 0;
  }
  int resume() override {
    guest_.signal_group(SIGCONT);
    return 0;
  }
  void hold(bool held) override { guest_.signal_group(held ? SIGSTOP : SIGCONT); }
  // The scripted guest's cable is the session's: it only gates the counters.
  void set_link(bool) override {}
  // Unlike SIGSTOP, SIGTERM can be trapped, so a script may shut down in its own way or ignore the
  // button, as a real guest can.
  void power_button() override { guest_.signal_group(SIGTERM); }
  void poll() override {}
  // Before the start there is no process to ask about, and that does not count as ended.
  bool ended() override { return guest_.pid() <= 0 ? false : guest_.ended(); }
  bool stuck() const override { return false; }
  void stop(bool saving) override {
    // When saving, the group is stopped before kill_all() ends it. The forwarder goes last in both
    // cases.
    if (saving) guest_.signal_group(SIGSTOP);
    guest_.kill_all();
    forwarder_.stop();
  }

 private:
  GUEST guest_;
  PORT_FORWARDER forwarder_;
};

}  // namespace

std::unique_ptr<ENGINE> make_scripted_engine() { return std::make_unique<SCRIPTED_ENGINE>(); }

}  // namespace vboxsim
