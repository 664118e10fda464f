// bandwidthctl add|set|remove|list, sharedfolder add|remove
#include <cctype>
#include <climits>

#include "tools/vboxmanage/commands.h"
#include "tools/vboxmanage/getopt.h"
#include "tools/vboxmanage/machine_state.h"
#include "tools/vboxmanage/usage.h"

namespace vboxsim {

namespace {

// Manages two lists in a machine's hardware record, its bandwidth groups and its shared folders.
// Both commands check their arguments first, then lock and load the store, find the machine and
// ask for its current state. That state decides what is allowed: some changes are refused for a
// saved or a running machine. What remains is checked against the existing entries by name,
// changed in place through the pointer into the store, and written with a final save. Refusals are
// built by api_error, which packs a message with the API call it is meant to come from.
COM_ERROR api_error(CONTEXT& ctx, const std::string& text, const std::string& code_name,
                    uint32_t code, const std::string& comp, const std::string& iface,
                    const std::string& context, const std::string& file) {
  COM_ERROR e;
  e.text = text;
  e.code_name = code_name;
  e.code = code;
  e.component = component(ctx.settings.version, comp);
  e.interface_name = iface;
  e.context = context;
  e.file = file;
  return e;
}

}  // namespace

// Reads a bandwidth limit: digits and an optional unit suffix; no suffix
// means megabytes. Empty error when it reads.
std::string parse_bandwidth_limit(const std::string& text, uint64_t& bytes) {
  // bytes is written on success alone, so a caller must give it a value beforehand. Digits are
  // read before the sign is judged: "-5" is a negative limit, while "-" has no digits.
  size_t p = 0;
  bool negative = !text.empty() && text[0] == '-';
  if (negative) p = 1;
  uint64_t n = 0;
  size_t digits = 0;
  for (; p < text.size() && isdigit(static_cast<unsigned char>(text[p])); p++, digits++) {
    // Keeps the next step from wrapping: when n is at most (UINT64_MAX - 9) / 10, n * 10 plus any
    // digit still fits in 64 bits.
    if (n > (UINT64_MAX - 9) / 10) return "Limit is too big";
    n = n * 10 + static_cast<uint64_t>(text[p] - '0');
  }
  if (digits == 0) return "No digits in limit specifier";
  if (negative) return "Limit cannot be negative";
  std::string suffix = text.substr(p);
  // The case of the suffix matters. Lower case units grow by 1000 from 125 bytes, upper case ones
  // by 1024, so 8k is 1000 bytes and 8K is 8192. A plain 100 gives 104857600.
  uint64_t unit = 1048576;
  if (suffix == "k") unit = 125;
  else if (suffix == "m") unit = 125000;
  else if (suffix == "g") unit = 125000000;
  else if (suffix == "K") unit = 1024;
  else if (suffix == "M") unit = 1048576;
  else if (suffix == "G") unit = 1073741824;
  else if (!suffix.empty()) return "Invalid unit suffix. Valid suffixes are: k, m, g, K, M, G";
  // Dividing first avoids overflow in the product and keeps the result within a signed 64-bit
  // number. With G the largest accepted count is 8589934591; one more would be exactly 2 to the
  // 63rd.
  if (n > INT64_MAX / unit) return "Limit is too big";
  bytes = n * unit;
  return "";
}

int cmd_bandwidthctl(CONTEXT& ctx, const ARGS& args) {
  const VERSION_INFO& v = ctx.settings.version;
  std::string usage = usage_text(v, "bandwidthctl");
  if (args.size() < 2) return syntax_error(ctx, usage, "Too few parameters");
  // Seven is the longest useful form: machine, add, group name, and --type and --limit with a
  // value each.
  if (args.size() > 7) return syntax_error(ctx, usage, "Too many parameters");
  const std::string& sub = args[1];
  // Before version 4.2.0 each subcommand is rejected here as an invalid parameter, whichever word
  // was given.
  if (!v.at_least(4, 2, 0) || (sub != "add" && sub != "set" && sub != "remove" && sub != "list")) {
    return syntax_error(ctx, usage, "Invalid parameter '" + sub + "'");
  }
  // The other subcommands read the group name from args[2], so it must be present before the
  // parser starts behind it at index 3. list has no name and starts at 2.
  if (sub != "list" && args.size() < 3) return syntax_error(ctx, usage, "Too few parameters");
  std::string type, limit;
  GETOPT g(args, sub == "list" ? 2 : 3,
           {{"--type", true, false}, {"--limit", true, false}, {"--machinereadable", false, false}});
  for (GETOPT_RESULT r = g.next(); r.kind != GETOPT_KIND::END; r = g.next()) {
    if (r.kind != GETOPT_KIND::OPTION) {
      return getopt_error(ctx, usage, (r.kind == GETOPT_KIND::UNKNOWN ? "Unknown option: " : "Invalid parameter '") + r.arg + (r.kind == GETOPT_KIND::UNKNOWN ? "" : "'"), 1);
    }
    if (r.name == "--type") type = r.value;
    else if (r.name == "--limit") limit = r.value;
  }
  STORE_LOCK lock(ctx.home);
  ctx.store.load();
  MACHINE* m = ctx.store.find_machine(args[0]);
  if (!m) return com_error(ctx, machine_not_found(ctx, args[0], "VBoxManageBandwidthControl.cpp"));
  bool running = false;
  const std::string state = current_state(ctx.store, *m, nullptr, &running);
  // Saved this early because list and the refusals below return without another save. No option of
  // this command has changed the machine yet.
  ctx.store.save();
  std::string file = "VBoxManageBandwidthControl.cpp";
  // set is left out, so the limit of an existing group can still be changed while the machine is
  // saved.
  if ((sub == "add" || sub == "remove") && state_is_saved(state)) {
    return refused_com_error(
        ctx, "state",
        machine_not_mutable(ctx, state, "mutable",
                            sub == "add" ? "CreateBandwidthGroup(name.raw(), enmType, "
                                           "(LONG64)cMaxBytesPerSec)"
                                         : "DeleteBandwidthGroup(name.raw())",
                            file));
  }
  if (sub == "list") {
    for (const BANDWIDTH_GROUP& bg : m->hw.bandwidth_groups) {
      ctx.con.out("Name: '" + bg.name + "', Type: " + bg.type + ", Limit: " +
                  std::to_string(bg.max_bytes_per_sec) + " bytes/sec\n");
    }
    return 0;
  }
  const std::string& name = args[2];
  // list has already returned, so this means add or remove. The error is printed and recorded as a
  // refusal, yet the exit code is 0.
  if (running && sub != "set") {
    std::string text = sub == "add" ? "Bandwidth groups cannot be created while the VM is running"
                                    : "Bandwidth groups cannot be deleted while the VM is running";
    error_lines(ctx, text);
    record_refusal(ctx, "state", 0, text);
    return 0;
  }
  uint64_t bytes = 0;
  // remove needs no limit, so a --limit given with it is not even parsed. For add and set an
  // omitted limit shows as an empty string.
  if (sub != "remove") {
    if (limit.empty()) return argument_error(ctx, "Missing option --limit", 1);
    std::string err = parse_bandwidth_limit(limit, bytes);
    if (!err.empty()) return argument_error(ctx, err, 1);
  }
  // Null when the machine has no such group. add needs it to be null, set and remove need it to
  // point to an entry.
  BANDWIDTH_GROUP* bg = m->hw.find_bandwidth_group(name);
  if (sub == "add") {
    std::string t;
    // The type is matched without regard to case and stored as Disk or Network. An omitted --type
    // is empty here and fails the check; set does not look at the type.
    for (char c : type) t += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (t != "disk" && t != "network") return argument_error(ctx, "Invalid bandwidth group type", 1);
    if (bg) {
      return refused_com_error(
          ctx, "argument",
          api_error(ctx, "Bandwidth group named '" + name + "' already exists", "VBOX_E_OBJECT_IN_USE",
                    VBOX_E_OBJECT_IN_USE, "BandwidthControl", "IBandwidthControl",
                    "CreateBandwidthGroup(name.raw(), enmType, (LONG64)cMaxBytesPerSec)", file));
    }
    m->hw.bandwidth_groups.push_back({name, t == "disk" ? "Disk" : "Network", bytes});
  } else if (!bg) {
    return com_error(ctx, api_error(ctx, "Could not find a bandwidth group named '" + name + "'",
                                    "VBOX_E_OBJECT_NOT_FOUND", VBOX_E_OBJECT_NOT_FOUND,
                                    "BandwidthControl", "IBandwidthControl",
                                    "GetBandwidthGroup(name.raw(), bwGroup.asOutParam())", file));
  } else if (sub == "set") {
    bg->max_bytes_per_sec = bytes;
  } else {
    // Adapters hold the group's name rather than a pointer, so deleting a group in use would leave
    // them naming one that no longer exists.
    for (const NIC& n : m->hw.nics) {
      if (n.bandwidth_group != name) continue;
      // A group that a network adapter (or a disk) uses cannot go.
      return refused_com_error(
          ctx, "state",
          api_error(ctx, "The bandwidth group '" + name + "' is in use", "VBOX_E_OBJECT_IN_USE",
                    VBOX_E_OBJECT_IN_USE, "BandwidthControl", "IBandwidthControl",
                    "DeleteBandwidthGroup(name.raw())", file));
    }
    for (size_t i = 0; i < m->hw.bandwidth_groups.size(); i++) {
      if (m->hw.bandwidth_groups[i].name == name) {
        m->hw.bandwidth_groups.erase(m->hw.bandwidth_groups.begin() + static_cast<long>(i));
        // The erase shifts the remaining elements and invalidates bg, so neither the loop nor
        // later code may use them after this.
        break;
      }
    }
  }
  ctx.store.save();
  return 0;
}

int cmd_sharedfolder(CONTEXT& ctx, const ARGS& args) {
  const VERSION_INFO& v = ctx.settings.version;
  std::string usage = usage_text(v, "sharedfolder");
  // The subcommand comes first and the machine second, the reverse of bandwidthctl. Options
  // therefore start at index 2.
  if (args.size() < 2 || (args[0] != "add" && args[0] != "remove")) {
    return syntax_error(ctx, usage, args.empty() ? "Not enough parameters" : "Invalid parameter '" + args[0] + "'");
  }
  bool add = args[0] == "add";
  // Name and host path are accepted with one dash or two, and both spellings are handled alike in
  // the loop below.
  std::vector<OPTION_DEF> defs = {{"--name", true, false},     {"-name", true, false},
                                  {"--hostpath", true, false}, {"-hostpath", true, false},
                                  {"--readonly", false, false}, {"--transient", false, false},
                                  {"--automount", false, false}};
  // Left out of the table for versions before 6.0.0, so the parser does not know the option there.
  if (v.at_least(6, 0, 0)) defs.push_back({"--auto-mount-point", true, false});
  SHARED_FOLDER f;
  bool transient = false;
  GETOPT g(args, 2, defs);
  for (GETOPT_RESULT r = g.next(); r.kind != GETOPT_KIND::END; r = g.next()) {
    if (r.kind == GETOPT_KIND::UNKNOWN) return getopt_error(ctx, usage, "Unknown option: " + r.arg, 2);
    if (r.kind != GETOPT_KIND::OPTION) return getopt_error(ctx, usage, "Invalid parameter '" + r.arg + "'", 2);
    if (r.name == "--name" || r.name == "-name") f.name = r.value;
    else if (r.name == "--hostpath" || r.name == "-hostpath") f.host_path = r.value;
    else if (r.name == "--readonly") f.writable = false;
    else if (r.name == "--transient") transient = true;
    else if (r.name == "--automount") f.automount = true;
    else if (r.name == "--auto-mount-point") f.auto_mount_point = r.value;
  }
  // Checked before the store is locked or loaded. The host path must not be empty, because its
  // first character is examined further down.
  if (add && (f.name.empty() || f.host_path.empty())) {
    return syntax_error(ctx, usage, "Parameters --name and --hostpath are required");
  }
  if (!add && f.name.empty()) return syntax_error(ctx, usage, "Parameter --name is required");
  STORE_LOCK lock(ctx.home);
  ctx.store.load();
  MACHINE* m = ctx.store.find_machine(args[1]);
  std::string file = "VBoxManageMisc.cpp";
  if (!m) return com_error(ctx, machine_not_found(ctx, args[1], file));
  bool running = false;
  const std::string state = current_state(ctx.store, *m, nullptr, &running);
  ctx.store.save();
  // Three tests sort the cases. A permanent change is refused for a saved or a running machine,
  // and a transient one needs a running machine. Past them, transient implies running and
  // permanent implies neither running nor saved.
  if (!transient && state_is_saved(state)) {
    return refused_com_error(
        ctx, "state",
        machine_not_mutable(ctx, state, "mutable",
                            add ? "CreateSharedFolder(Bstr(name).raw(), Bstr(hostpath).raw(), "
                                  "fWritable, fAutoMount, Bstr(pszAutoMountPoint).raw())"
                                : "RemoveSharedFolder(Bstr(name).raw())",
                            file));
  }
  if (transient && !running) {
    return machine_not_running(ctx, m->name, ctx.settings.version.at_least(7, 0, 0));
  }
  if (!transient && running) return refused_com_error(ctx, "locked", machine_locked(ctx, m->name, file));
  std::string ctx_call = "CreateSharedFolder(Bstr(name).raw(), Bstr(hostpath).raw(), fWritable, "
                         "fAutoMount, Bstr(pszAutoMountPoint).raw())";
  if (!add) {
    for (size_t i = 0; i < m->hw.shared_folders.size(); i++) {
      if (m->hw.shared_folders[i].name != f.name) continue;
      if (!transient) m->hw.shared_folders.erase(m->hw.shared_folders.begin() + static_cast<long>(i));
      ctx.store.save();
      return 0;
    }
    return com_error(ctx, api_error(ctx, "Could not find a shared folder named '" + f.name + "'.",
                                    "VBOX_E_OBJECT_NOT_FOUND", VBOX_E_OBJECT_NOT_FOUND, "Machine",
                                    "IMachine", "RemoveSharedFolder(Bstr(name).raw())", file));
  }
  std::string bad;
  // The first failed check supplies the message. Every version requires an absolute path; from
  // 7.0.0 on it must also exist and be a directory. Existence is tested first so that a missing
  // path is not reported as something other than a directory.
  if (f.host_path[0] != '/') bad = "Shared folder path '" + f.host_path + "' is not absolute";
  else if (v.at_least(7, 0, 0) && !path_exists(f.host_path)) {
    bad = "RTPathQueryInfo failed on shared folder path '" + f.host_path + "': VERR_FILE_NOT_FOUND";
  } else if (v.at_least(7, 0, 0) && !is_directory(f.host_path)) {
    bad = "Shared folder path '" + f.host_path + "' is not a directory";
  }
  if (!bad.empty()) {
    return refused_com_error(ctx, "argument",
                             api_error(ctx, bad, invalid_arg_code_name(ctx.settings.host),
                                       E_INVALIDARG_CODE, "SharedFolder", "ISharedFolder", ctx_call, file));
  }
  // The name must be new even for a transient folder, since this check runs before the two kinds
  // part ways.
  for (const SHARED_FOLDER& x : m->hw.shared_folders) {
    if (x.name == f.name) {
      return refused_com_error(
          ctx, "argument",
          api_error(ctx, "Shared folder named '" + f.name + "' already exists", "VBOX_E_OBJECT_IN_USE",
                    VBOX_E_OBJECT_IN_USE, "Machine", "IMachine", ctx_call, file));
    }
  }
  // A transient folder of a running VM lasts only for that run; the guest
  // program was started with the folders it had, so it is not recorded.
  if (!transient) m->hw.shared_folders.push_back(f);
  ctx.store.save();
  return 0;
}

}  // namespace vboxsim
