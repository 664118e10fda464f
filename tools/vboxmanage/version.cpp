/*
 * Turns a version setting into a VERSION_INFO and derives from it what differs between releases
 * and hosts. parse_version_setting() fills the record, and the other functions take it and branch
 * through at_least(), so a change in that comparison reaches nearly all of them. Whether an option
 * exists is looked up in the table behind release_knows_option(), not decided here. The functions
 * keep no state, so they can be called in any order.
 */
#include "tools/vboxmanage/version.h"

#include "tools/vboxmanage/option_releases.h"

#include <cstdio>
#include <cstring>

namespace vboxsim {

namespace {

struct KNOWN_RELEASE {
  const char* numbers;
  int revision;
};

// Revisions of the releases tests are likely to ask for; others get a
// made-up revision of the same shape.
const KNOWN_RELEASE KNOWN_RELEASES[] = {
    {"4.1.2", 38459},   {"4.2.0", 80737},   {"4.2.18", 88780},  {"4.3.0", 89960},
    {"4.3.12", 93733},  {"4.3.36", 105129}, {"5.0.2", 102096},  {"5.1.22", 115126},
    {"5.2.30", 130521}, {"6.0.4", 128413},  {"6.0.12", 133076}, {"6.1.0", 135406},
    {"6.1.2", 135662},  {"6.1.4", 136177},  {"6.1.10", 138449}, {"7.0.0", 153978},
    {"7.0.4", 154605},  {"7.0.6", 155176},  {"7.0.16", 162802}, {"7.1.18", 173720},
    {"7.2.4", 170995},  {"7.2.6", 172322},
};

int known_revision(int a, int b, int c) {
  char buf[64];
  // Rebuilt from the parsed integers, so a setting written as "7.00.4" still matches the entry
  // "7.0.4".
  snprintf(buf, sizeof buf, "%d.%d.%d", a, b, c);
  for (const KNOWN_RELEASE& r : KNOWN_RELEASES) {
    if (strcmp(r.numbers, buf) == 0) return r.revision;
  }
  // The fallback is computed, so one release gets the same revision on each run: 6.1.38 gives
  // 60000 + 1000 + 380 + 7 = 61387.
  return 10000 * a + 1000 * b + 10 * c + 7;
}

int logo_year(const VERSION_INFO& v) {
  // The thresholds ascend and the first one not reached decides, so their order matters. 4.3.26
  // passes 4.3.0, fails 5.1.0 and gets 2015, as does 5.0.2.
  if (!v.at_least(4, 1, 0)) return 2010;
  if (!v.at_least(4, 2, 0)) return 2011;
  if (!v.at_least(4, 3, 0)) return 2013;
  if (!v.at_least(5, 1, 0)) return 2015;
  if (!v.at_least(5, 2, 0)) return 2016;
  if (!v.at_least(6, 0, 0)) return 2018;
  if (!v.at_least(6, 1, 0)) return 2019;
  if (!v.at_least(7, 0, 0)) return 2020;
  if (!v.at_least(7, 1, 0)) return 2023;
  if (!v.at_least(7, 2, 0)) return 2024;
  return 2025;
}

bool option_in_grid(const VERSION_INFO& v, const char* command, const std::string& option) {
  const int release[3] = {v.major, v.minor, v.build};
  return release_knows_option(release, command, option);
}

}  // namespace

bool VERSION_INFO::at_least(int a, int b, int c) const {
  // The first differing part decides, so 7.0.0 is at least 6.1.4 although its build is smaller.
  if (major != a) return major > a;
  if (minor != b) return minor > b;
  return build >= c;
}

std::string VERSION_INFO::numbers() const {
  char buf[64];
  snprintf(buf, sizeof buf, "%d.%d.%d", major, minor, build);
  return buf;
}

std::string VERSION_INFO::log_text() const {
  char buf[64];
  snprintf(buf, sizeof buf, " r%d", revision);
  return numbers() + suffix + buf;
}

VERSION_INFO parse_version_setting(const std::string& setting) {
  VERSION_INFO v;
  int a = 0, b = 0, c = 0, used = 0;
  // %n stores how many characters were read and does not add to the result, hence the comparison
  // with 3. For "7.0.16_Ubuntur162802" used is 6 and the rest is "_Ubuntur162802".
  if (sscanf(setting.c_str(), "%d.%d.%d%n", &a, &b, &c, &used) != 3) {
    // Only the text is replaced; numbers, revision and suffix keep the defaults of the struct.
    v.text = setting;
    return v;
  }
  v.major = a;
  v.minor = b;
  v.build = c;
  std::string rest = setting.substr(static_cast<size_t>(used));
  // The last 'r' is taken because a suffix may contain that letter itself. In "_Fedora" no digits
  // follow it, so the whole rest stays the suffix and the revision is looked up.
  size_t r = rest.rfind('r');
  int revision = 0;
  if (r != std::string::npos && sscanf(rest.c_str() + r + 1, "%d", &revision) == 1) {
    v.revision = revision;
    v.suffix = rest.substr(0, r);
    v.text = setting;
  } else {
    v.revision = known_revision(a, b, c);
    v.suffix = rest;
    // The revision is appended, so "7.0.0" is printed as "7.0.0r153978".
    v.text = setting + "r" + std::to_string(v.revision);
  }
  return v;
}

const char* program_name(HOST_OS host) {
  return host == HOST_OS::WINDOWS ? "VBoxManage.exe" : "VBoxManage";
}

const char* com_callee(HOST_OS host) {
  return host == HOST_OS::WINDOWS ? "IUnknown" : "nsISupports";
}

const char* fail_code_name(HOST_OS host) {
  return host == HOST_OS::WINDOWS ? "E_FAIL" : "NS_ERROR_FAILURE";
}

const char* invalid_arg_code_name(HOST_OS host) {
  return host == HOST_OS::WINDOWS ? "E_INVALIDARG" : "NS_ERROR_INVALID_ARG";
}

std::string logo(const VERSION_INFO& v) {
  std::string year = std::to_string(logo_year(v));
  std::string n = v.numbers() + v.suffix;
  if (!v.at_least(7, 0, 0)) {
    return "Oracle VM VirtualBox Command Line Management Interface Version " + n +
           "\n(C) 2005-" + year + " Oracle Corporation\nAll rights reserved.\n\n";
  }
  std::string product = v.at_least(7, 1, 0) ? "Oracle VirtualBox" : "Oracle VM VirtualBox";
  return product + " Command Line Management Interface Version " + n + "\nCopyright (C) 2005-" +
         year + " Oracle and/or its affiliates\n\n";
}

std::string component(const VERSION_INFO& v, const std::string& base) {
  return v.at_least(5, 0, 0) ? base + "Wrap" : base;
}

bool new_style_syntax_errors(const VERSION_INFO& v) { return v.at_least(7, 0, 0); }

bool modifyvm_option_known(const VERSION_INFO& v, HOST_OS host, const std::string& option) {
  // The host is checked before the release table, which has no notion of hosts.
  if (option == "lpt" && host == HOST_OS::MACOS) return false;
  return option_in_grid(v, "modifyvm", option);
}

bool storagectl_option_known(const VERSION_INFO& v, const std::string& option) {
  return option_in_grid(v, "storagectl", option);
}

std::string network_stat_prefix(const VERSION_INFO& v, const std::string& nic_type, int index) {
  // Adapter types that are neither PCnet nor virtio, unknown names included, fall through to the
  // e1000 prefix.
  bool pcnet = nic_type == "Am79C970A" || nic_type == "Am79C973" || nic_type == "Am79C960";
  bool virtio = nic_type == "virtio";
  std::string n = std::to_string(index);
  if (v.at_least(6, 1, 0)) {
    if (pcnet) return "/Devices/pcnet#" + n;
    if (virtio) return "/Devices/virtio-net#" + n;
    return "/Devices/e1000#" + n;
  }
  if (pcnet) return "/Devices/PCNet" + n;
  if (virtio) return "/Devices/VNet" + n;
  return "/Devices/E1k" + n;
}

std::string extpack_name(const VERSION_INFO& v) {
  return v.at_least(7, 1, 0) ? "Oracle VirtualBox Extension Pack"
                             : "Oracle VM VirtualBox Extension Pack";
}

}  // namespace vboxsim
