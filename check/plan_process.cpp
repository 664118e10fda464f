/*
 * Answers the controller's VBoxManage calls during a plan without starting a program. Each call is
 * recorded, then searched for an option the chosen release does not know, and only when there is
 * none is it matched against the prepared answers, the first match winning. The lists of calls and
 * refusals grow together, so one index serves both.
 */
#include "check/plan_process.h"

#include "tools/vboxmanage/option_releases.h"

#include <cstdio>

namespace {

// The arguments after "VBoxManage" and "-q", from the first.
bool starts_with(const std::vector<std::string>& arguments, const std::vector<std::string>& words) {
  // Index 0 is the program name. The words "list", "extpacks" thus match with or without "-q",
  // whatever arguments follow them.
  size_t first = 1;
  if (arguments.size() > first && arguments[first] == "-q") ++first;
  // Without this test the loop would read past the end of a short argument list.
  if (arguments.size() < first + words.size()) return false;
  for (size_t i = 0; i < words.size(); ++i) {
    if (arguments[first + i] != words[i]) return false;
  }
  return true;
}

struct RELEASE {
  int number[3] = {0, 0, 0};
};

bool option_known(const RELEASE& release, const std::string& command, const std::string& option) {
  return release_knows_option(release.number, command.c_str(), option);
}

// "--nic1" -> "nic", as the table names options.
std::string option_name(const std::string& argument) {
  // The caller has already checked for the leading "--" that is cut off here.
  std::string name = argument.substr(2);
  // Only digits at the end go: "nicbandwidthgroup1" becomes "nicbandwidthgroup". A name made of
  // digits alone gives npos and stays as it is.
  const size_t digits = name.find_last_not_of("0123456789");
  if (digits != std::string::npos) name.erase(digits + 1);
  return name;
}

}  // namespace

// Stops at the first unknown option, so a line with several is refused for that one, named without
// its trailing number.
std::string option_refused_by(const std::string& version,
                              const std::vector<std::string>& arguments) {
  RELEASE release;
  // "7.2" converts only two numbers, and then nothing is refused.
  if (sscanf(version.c_str(), "%d.%d.%d", &release.number[0], &release.number[1],
             &release.number[2]) != 3) {
    return "";
  }
  size_t first = 1;
  if (arguments.size() > first && arguments[first] == "-q") ++first;
  if (arguments.size() <= first) return "";
  const std::string& command = arguments[first];
  if (command != "modifyvm" && command != "storagectl") return "";
  // After the command and its VM.
  for (size_t i = first + 2; i < arguments.size(); ++i) {
    // In "VBoxManage -q modifyvm NAME --memory 256" first is 2 and the search starts at index 4,
    // so a VM name that begins with "--" is not taken for an option.
    const std::string& argument = arguments[i];
    if (argument.compare(0, 2, "--") != 0) continue;
    const std::string name = option_name(argument);
    if (!option_known(release, command, name)) return name;
  }
  return "";
}

// Returns 0 in every case; a refusal shows in exit_status and output, as with a program that ran
// and failed.
int PLAN_PROCESS::run(const std::vector<std::string>& arguments, std::string& output,
                      int& exit_status) {
  calls_.push_back(arguments);
  refused_.push_back(option_refused_by(version_, arguments));
  exit_status = 0;
  output.clear();
  // Looks at the entry just added for this call, so a refused line never reaches the answers
  // below.
  if (!refused_.back().empty()) {
    output = "VBoxManage: error: Unknown option: --" + refused_.back() + "\n";
    exit_status = 1;
  } else if (starts_with(arguments, {"--version"})) {
    output = version_ + "r0\n";
  } else if (starts_with(arguments, {"showvminfo"})) {
    // A plan is made for a slot whose VM does not exist yet.
    const std::string name = arguments.size() > 3 ? arguments[3] : "";
    output = "VBoxManage: error: Could not find a registered machine named '" + name +
             "'\nVBoxManage: error: Details: code VBOX_E_OBJECT_NOT_FOUND (0x80bb0001), "
             "component VirtualBoxWrap, interface IVirtualBox, callee nsISupports\n";
    exit_status = 1;
  } else if (starts_with(arguments, {"list", "extpacks"})) {
    output = "Extension Packs: 1\nPack no. 0:   Oracle VirtualBox Extension Pack\n"
             "Version:        " + version_ + "\nUsable:         true\n"
             "VRDE Module:    VBoxVRDP\n";
  } else if (starts_with(arguments, {"list", "bridgedifs"})) {
    output = "Name:            eth0\nGUID:            00000000-0000-0000-0000-000000000000\n"
             "Status:          Up\nVBoxNetworkName: HostInterfaceNetworking-eth0\n";
  } else if (starts_with(arguments, {"list", "systemproperties"})) {
    output = "API version:                     " + version_ + "\n"
             "Default Guest Additions ISO:     /usr/share/virtualbox/VBoxGuestAdditions.iso\n";
  } else if (starts_with(arguments, {"list", "hostinfo"})) {
    output = "Host Information:\n\nProcessor count: 4\nMemory size: 8192 MByte\n";
  }
  // A command without a branch above, such as createvm, arrives here with exit status 0 and empty
  // output.
  return 0;
}
