// Usage texts of the simulated sub-commands, in VBoxManage's layout.
#ifndef KAVLOR_TOOLS_VBOXMANAGE_USAGE_H
#define KAVLOR_TOOLS_VBOXMANAGE_USAGE_H

#include <string>

#include "tools/vboxmanage/version.h"

namespace vboxsim {

// The usage of one sub-command ("modifyvm", "storagectl", ...), or of all of
// them for an empty name.
std::string usage_text(const VERSION_INFO& v, const std::string& command);
// `--help`: the usage of every simulated sub-command and the stand-in's own
// settings (home layout, guest environment, fault-injection file).
std::string help_text(const VERSION_INFO& v);

}  // namespace vboxsim

#endif
