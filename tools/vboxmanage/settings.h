// The stand-in's settings and fault injection, read from "vboxsim.conf" in its
// home (a file that tests write). One directive per line, '#' starts a comment:
//
//   version <text>              release to behave as ("4.2.18", "5.0.2r102096", "x")
//   host linux|windows|macos    host whose texts to print
//   extpack oracle|vnc|none     installed extension pack
//   launcher-warning kernel-module|no-device|library [<command>]
//   guest-additions <path>      "Default Guest Additions ISO:" of list systemproperties
//   language-id <id>            the LanguageId system property ("ru_RU"): 7.x
//                               prints its translated labels in that language
//   net-rate <bytes/s>          traffic counted while the cable is connected
//   state-delay <seconds>       time spent in starting/stopping/saving (default 0.05)
//   engine scripted|qemu        what runs the guest (default: by the boot image)
//   fail <command> <count> session-locked|com-server|rpc-unavailable|not-found
//   hang <command> <count> <seconds>
//   silent <command> <count>
//   warn <command> <count> <text...>
//   start-failure <count> vtx-disabled|vtx-missing|vtx-in-use|host-out-of-memory
//   crash-after <count> <seconds>
//   guest-out-of-memory <count> <seconds>
//   guru-meditation <count> <seconds>
//   vm-threads <count>          threads of a VM process beside its main one (default 12, at most 256)
//
// <command> is a sub-command ("modifyvm"), a sub-command and its action
// joined by a dot ("controlvm.pause", "list.hostinfo", "snapshot.take"), or
// "*". <count> is how many more times the rule fires, or "*" for always; each
// firing counts down the number in the file.
#ifndef KAVLOR_TOOLS_VBOXMANAGE_SETTINGS_H
#define KAVLOR_TOOLS_VBOXMANAGE_SETTINGS_H

#include <string>
#include <vector>

#include "tools/vboxmanage/version.h"

namespace vboxsim {

// More threads than a VM process of any real host runs.
constexpr int MAX_VM_THREADS = 256;

struct FAULT_RULE {
  std::string kind;     // fail hang silent warn start-failure crash-after guest-out-of-memory
                        // guru-meditation
  std::string command;  // empty for the VM-process rules
  int count = 0;        // -1 for always
  std::string argument;
  size_t line = 0;      // index of its line in the file
};

struct SETTINGS {
  VERSION_INFO version;
  HOST_OS host = HOST_OS::LINUX;
  std::string extpack = "oracle";
  std::string launcher_warning;
  std::string launcher_warning_command;
  std::string guest_additions_iso = "/usr/share/virtualbox/VBoxGuestAdditions.iso";
  std::string language_id;  // the LanguageId system property, "" when not set
  double net_rate = 0;
  double state_delay = 0.05;
  int vm_threads = 12;
  std::string engine;  // "scripted", "qemu", or empty: chosen by the boot image
  std::vector<FAULT_RULE> faults;
  std::vector<std::string> lines;  // the file as read
  std::vector<std::string> problems;  // lines that could not be read
};

// Parses the text of the settings file.
SETTINGS parse_settings(const std::string& text);
// Reads "<home>/vboxsim.conf"; defaults when it does not exist.
SETTINGS load_settings(const std::string& home);

// Finds the first rule of that kind that fires for the command key (e.g.
// "controlvm.pause" also matches a rule for "controlvm"), counts it down in
// the file and returns true. The caller holds the store lock.
bool take_fault(const std::string& home, SETTINGS& settings, const std::string& kind,
                const std::string& command_key, FAULT_RULE& out);

}  // namespace vboxsim

#endif
