// The host-check operations of vboxmanage::VBOX_VM: the environment for
// VBoxManage, the version, the hypervisor's readiness and what the
// installation offers.
#include <cstdlib>
#include <string>

#include "lib/error_numbers.h"
#include "lib/file_util.h"
#include "lib/init_data.h"
#include "vbox/host_checks.h"
#include "vbox/vbox_vm.h"
#include "lib/wrapper_log.h"

namespace {

// The runtime's own record, read where it stands: a copy is 72 KiB of stack
// whose pages the process keeps for good.
const APP_INIT_DATA& init_data() { return runtime_init_data; }

// VBoxManage in one of the two fixed places is found before any other.
void put_vboxmanage_in_search_path() {
  const char* old_path = getenv("PATH");
  std::string path = vboxmanage_search_path(old_path ? old_path : "",
                                            zivra_file_exists("/usr/local/bin/VBoxManage"),
                                            zivra_file_exists("/usr/bin/VBoxManage"));
  if (!path.empty() && setenv("PATH", path.c_str(), 1) != 0) {
    wrapper_log("Failed to modify the search path.");
  }
}

// A sandboxed client (or one without HOME) gives VirtualBox a home beside the
// project directory, shared by every VBoxManage the wrapper starts.
std::string choose_virtualbox_home(const APP_INIT_DATA& aid) {
  const char* home = getenv("HOME");
  bool legacy_home = home && is_dir((std::string(home) + "/.VirtualBox").c_str());
  std::string directory = virtualbox_home_for(getenv("VBOX_USER_HOME"), home, legacy_home);
  if (!aid.using_sandbox && home) return directory;
  directory = std::string(aid.project_dir) + "/../virtualbox";
  if (!is_dir(directory.c_str())) zivra_mkdir(directory.c_str());
  if (setenv("VBOX_USER_HOME", directory.c_str(), 1) != 0) {
    wrapper_log("Failed to modify the VBOX_USER_HOME path.");
  }
  return directory;
}

}  // namespace

namespace vboxmanage {

int VBOX_VM::initialize() {
  get_scratch_directory(scratch_directory);
  put_vboxmanage_in_search_path();
  virtualbox_home_directory = choose_virtualbox_home(init_data());
  int status = get_version_information(virtualbox_version, virtualbox_version_display);
  if (status != 0) return status;
  get_guest_additions(guest_additions_iso);
  return 0;
}

bool VBOX_VM::get_scratch_directory(std::string& dir) {
  dir = std::string(init_data().project_dir) + "/scratch";
  return !dir.empty();
}

int VBOX_VM::get_version_information(std::string& version, std::string& display) {
  std::string output;
  int status = vbm_popen(VBM_COMMAND("--version "), output, "version check", true, true, true);
  if (status != 0) return status;
  parse_version_output(output, version, display);
  return 0;
}

bool VBOX_VM::is_system_ready(std::string& message) {
  std::string output;
  int status = vbm_popen(VBM_COMMAND("list hostinfo "), output, "host info", true, true, true);
  return host_info_shows_ready(status, output, message);
}

bool VBOX_VM::is_extpack_installed() {
  std::string output;
  int status =
      vbm_popen(VBM_COMMAND("list extpacks"), output, "extpack detection", false, false, true);
  return status == 0 && extpacks_offer_vrdp(output);
}

int VBOX_VM::get_default_network_interface(std::string& iface) {
  std::string output;
  int status =
      vbm_popen(VBM_COMMAND("list bridgedifs"), output, "default interface", true, true, true);
  if (!first_bridged_interface(output, iface)) return ERR_NOT_FOUND;
  if (iface.empty()) return ERR_NOT_FOUND;
  return status;
}

int VBOX_VM::get_guest_additions(std::string& iso_path) {
  std::string output;
  int status = vbm_popen(VBM_COMMAND("list systemproperties"), output, "guest additions", true,
                         true, true);
  std::string path;
  if (!value_after_label(output, "Default Guest Additions ISO:", path)) return ERR_NOT_FOUND;
  iso_path = path;
  if (iso_path.empty()) return ERR_NOT_FOUND;
  if (zivra_file_exists(iso_path.c_str())) return status;
  iso_path.clear();
  return ERR_NOT_FOUND;
}

}  // namespace vboxmanage
