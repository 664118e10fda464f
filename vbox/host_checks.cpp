// Host checks: the environment for VBoxManage, the version, the hypervisor's
// readiness and what the installation offers.
#include "vbox/host_checks.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "lib/str_util.h"
#include "lib/wrapper_log.h"
#include "vbox/command_runner.h"

namespace {

// The launcher's warnings that the hypervisor's driver is missing; they
// stand before the output of every command.
const char* const driver_warnings[] = {
    "WARNING: The vboxdrv kernel module is not loaded.",
    "WARNING: The VirtualBox kernel modules are not loaded.",
    "WARNING: The character device /dev/vboxdrv does not exist.",
};

bool warns_of_missing_driver(const std::string& output) {
  for (const char* warning : driver_warnings) {
    if (str_contains(output, warning)) return true;
  }
  return false;
}

// True when a line of the output is VBoxManage's own: not empty, not one of
// the warnings that launchers and libraries print before it, nor a line
// that continues one (indented).
bool has_lines_of_its_own(const std::string& output) {
  for (size_t start = 0; start < output.size();) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(start, end - start);
    const bool warning = line.compare(0, 8, "WARNING:") == 0 || line.compare(0, 8, "Warning:") == 0;
    if (!line.empty() && line[0] != ' ' && line[0] != '\r' && !warning) return true;
    start = end + 1;
  }
  return false;
}

// Reads major.minor.release at the start of `line`.
bool read_version_numbers(const std::string& line, int& major, int& minor, int& release) {
  if (line.empty() || line[0] < '0' || line[0] > '9') return false;
  // The widths keep every number inside an int.
  return sscanf(line.c_str(), "%9d.%9d.%9d", &major, &minor, &release) == 3;
}

}  // namespace

std::string vboxmanage_search_path(const std::string& old_path, bool in_usr_local_bin,
                                   bool in_usr_bin) {
  std::string path;
  if (in_usr_local_bin) path = "/usr/local/bin/:" + old_path;
  if (in_usr_bin) path = "/usr/bin/:" + old_path;
  return path;
}

std::string virtualbox_home_for(const char* vbox_user_home, const char* home,
                                bool legacy_home_exists) {
  if (vbox_user_home) return vbox_user_home;
  if (!home) return "";
  return std::string(home) + (legacy_home_exists ? "/.VirtualBox" : "/.config/VirtualBox");
}

bool parse_version_output(const std::string& output, std::string& version,
                          std::string& display) {
  int major = 0, minor = 0, release = 0;
  bool read = false;
  // The Linux launcher's warnings may stand before the version's own line.
  for (size_t start = 0; !read && start < output.size();) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    read = read_version_numbers(output.substr(start, end - start), major, minor, release);
    start = end + 1;
  }
  char buffer[256];
  if (read) {
    snprintf(buffer, sizeof(buffer), "%d.%d.%d", major, minor, release);
    version = buffer;
    snprintf(buffer, sizeof(buffer), "VirtualBox VboxManage Interface (Version: %d.%d.%d)", major,
             minor, release);
    display = buffer;
  } else {
    version = "Unknown";
    display = "VirtualBox VboxManage Interface (Version: Unknown)";
  }
  return read;
}

bool host_info_shows_ready(int status, const std::string& output, std::string& message) {
  bool ready = status == 0;
  if (output.empty()) {
    wrapper_log("WARNING: Communication with VM Hypervisor failed. (Possibly Out of Memory).");
    ready = false;
  }
  if (!str_contains(output, "Processor count:")) {
    if (status == 0 && has_lines_of_its_own(output)) {
      // VirtualBox 7 translates its labels when its LanguageId property is
      // set, whatever the locale it runs in: it answered all the same.
      wrapper_log("NOTE: VirtualBox answers in a language other than English.");
    } else {
      wrapper_log("WARNING: Communication with VM Hypervisor failed.");
      message = "Communication with VM Hypervisor failed.";
      ready = false;
    }
  }
  if (status == VBOX_STATUS_SERVER_EXEC_FAILURE) {
    wrapper_log("WARNING: The VirtualBox service could not be started.");
    message = SERVICE_CANNOT_START_REASON;
  }
  if (warns_of_missing_driver(output)) {
    wrapper_log("WARNING: The VirtualBox kernel modules are not loaded.");
    wrapper_log("WARNING: Please update/recompile VirtualBox kernel drivers.");
    message = "Please update/recompile VirtualBox kernel drivers.";
    ready = false;
  }
  if (str_contains(output, "Warning: program compiled against ") &&
      str_contains(output, " using older ")) {
    wrapper_log("WARNING: VirtualBox incompatible dependencies detected.");
    message = "Please update/reinstall VirtualBox";
    ready = false;
  }
  return ready;
}

bool extpacks_offer_vrdp(const std::string& output) {
  bool oracle_pack = str_contains(output, "Oracle VM VirtualBox Extension Pack") ||
                     str_contains(output, "Oracle VirtualBox Extension Pack");
  return oracle_pack && str_contains(output, "VBoxVRDP");
}

bool value_after_label(const std::string& output, const char* label, std::string& value) {
  size_t start = output.find(label);
  if (start == std::string::npos) return false;
  start += std::string(label).size();
  size_t end = output.find('\n', start);
  value = output.substr(start, end == std::string::npos ? std::string::npos : end - start);
  strip_whitespace(value);
  return true;
}

bool first_bridged_interface(const std::string& output, std::string& name) {
  // "VBoxNetworkName:" holds "Name:" too: only a line that begins with the
  // label names the interface.
  std::string first_line;
  bool have_first = false;
  for (size_t start = 0; start < output.size();) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(start, end - start);
    if (line.compare(0, 5, "Name:") == 0) return value_after_label(line, "Name:", name);
    if (!have_first && line.find_first_not_of(" \t\r") != std::string::npos) {
      first_line = line;
      have_first = true;
    }
    start = end + 1;
  }
  size_t colon = first_line.find(':');
  if (colon == std::string::npos) return false;
  name = first_line.substr(colon + 1);
  strip_whitespace(name);
  return true;
}

double sum_of_counters(const std::string& output) {
  // A counter is a count of bytes in 64 bits: anything else ("nan", "inf", a
  // negative number, more than 64 bits hold) would reach the client as the
  // job's traffic, so it is not counted.
  const double most = 18446744073709551615.0;
  double sum = 0;
  for (size_t at = output.find("c=\""); at != std::string::npos; at = output.find("c=\"", at)) {
    at += 3;
    size_t end = output.find('"', at);
    double value =
        atof(output.substr(at, end == std::string::npos ? std::string::npos : end - at).c_str());
    if (value >= 0 && value <= most) sum += value;
  }
  return sum;
}

bool process_id_from_vm_log(const std::string& log, int& pid) {
  std::string text;
  if (!value_after_label(log, "Process ID: ", text) || text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long long value = strtoll(text.c_str(), &end, 10);
  if (end == text.c_str() || errno == ERANGE || value <= 0 || value > INT_MAX) return false;
  pid = static_cast<int>(value);
  return true;
}
