#include "check/plan_process.h"

namespace {

// The arguments after "VBoxManage" and "-q", from the first.
bool starts_with(const std::vector<std::string>& arguments, const std::vector<std::string>& words) {
  size_t first = 1;
  if (arguments.size() > first && arguments[first] == "-q") ++first;
  if (arguments.size() < first + words.size()) return false;
  for (size_t i = 0; i < words.size(); ++i) {
    if (arguments[first + i] != words[i]) return false;
  }
  return true;
}

}  // namespace

int PLAN_PROCESS::run(const std::vector<std::string>& arguments, std::string& output,
                      int& exit_status) {
  calls_.push_back(arguments);
  exit_status = 0;
  output.clear();
  if (starts_with(arguments, {"--version"})) {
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
  } else if (starts_with(arguments, {"list", "hostinfo"})) {
    output = "Host Information:\n\nProcessor count: 4\nMemory size: 8192 MByte\n";
  }
  return 0;
}
