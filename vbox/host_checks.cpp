// Host checks: the environment for VBoxManage, the version, the hypervisor's
// readiness and what the installation offers.
#include "vbox/host_checks.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "lib/str_util.h"
#include "lib/wrapper_log.h"

namespace {

void remove_line_ends(std::string& text) {
  std::string kept;
  for (char c : text) {
    if (c != '\r' && c != '\n') kept += c;
  }
  text.swap(kept);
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
  std::string text = output;
  remove_line_ends(text);
  int major = 0, minor = 0, release = 0;
  // The widths keep every number inside an int.
  bool read = sscanf(text.c_str(), "%9d.%9d.%9d", &major, &minor, &release) == 3;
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
    wrapper_log("WARNING: Communication with VM Hypervisor failed.");
    message = "Communication with VM Hypervisor failed.";
    ready = false;
  }
  if (str_contains(output, "WARNING: The vboxdrv kernel module is not loaded.") ||
      str_contains(output, "WARNING: The VirtualBox kernel modules are not loaded.")) {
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
