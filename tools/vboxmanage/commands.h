// The simulated sub-commands. Each takes the arguments after its own name and
// returns the process exit code, printing through the context's console.
#ifndef KAVLOR_TOOLS_VBOXMANAGE_COMMANDS_H
#define KAVLOR_TOOLS_VBOXMANAGE_COMMANDS_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/vboxmanage/console.h"

namespace vboxsim {

using ARGS = std::vector<std::string>;

int cmd_list(CONTEXT& ctx, const ARGS& args);
int cmd_showvminfo(CONTEXT& ctx, const ARGS& args);
int cmd_showhdinfo(CONTEXT& ctx, const ARGS& args);
int cmd_createvm(CONTEXT& ctx, const ARGS& args);
int cmd_registervm(CONTEXT& ctx, const ARGS& args);
int cmd_unregistervm(CONTEXT& ctx, const ARGS& args);
int cmd_discardstate(CONTEXT& ctx, const ARGS& args);
int cmd_modifyvm(CONTEXT& ctx, const ARGS& args);
int cmd_storagectl(CONTEXT& ctx, const ARGS& args);
int cmd_storageattach(CONTEXT& ctx, const ARGS& args);
int cmd_closemedium(CONTEXT& ctx, const ARGS& args);
int cmd_bandwidthctl(CONTEXT& ctx, const ARGS& args);
int cmd_sharedfolder(CONTEXT& ctx, const ARGS& args);
int cmd_startvm(CONTEXT& ctx, const ARGS& args);
int cmd_controlvm(CONTEXT& ctx, const ARGS& args);
int cmd_snapshot(CONTEXT& ctx, const ARGS& args);
int cmd_debugvm(CONTEXT& ctx, const ARGS& args);

// Runs a whole command line (the arguments after the program name): global
// options, the launcher warning, fault rules, then the sub-command.
int run_vboxmanage(CONTEXT& ctx, const ARGS& argv);

// Shared by the handlers.
// Opens a medium as VirtualBox does: registers the file when it is unknown.
// Prints the not-found error and returns null when the file does not exist.
MEDIUM* open_medium(CONTEXT& ctx, const std::string& path_or_uuid, const std::string& device,
                    const std::string& context_file);
// Human description of an OS type id ("Ubuntu_64" -> "Ubuntu (64-bit)"),
// empty for an unknown id.
std::string os_type_description(const std::string& id);
// "list ostypes": each known type as ID, Description, Family ID, Family Desc
// and 64 bit lines, a blank line after each.
std::string os_types_listing();
// Reads a bandwidth limit ("1024G", "500K", "10"): bytes per second; the
// error text when it does not read, empty otherwise.
std::string parse_bandwidth_limit(const std::string& text, uint64_t& bytes);
// Whether a statistics name matches a `--pattern` ('*', '?', '|').
bool stat_pattern_match(const std::string& pattern, const std::string& name);

}  // namespace vboxsim

#endif
