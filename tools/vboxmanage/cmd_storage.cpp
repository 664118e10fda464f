// storagectl, storageattach, closemedium
#include <strings.h>
#include <unistd.h>

#include "tools/vboxmanage/commands.h"
#include "tools/vboxmanage/getopt.h"
#include "tools/vboxmanage/machine_state.h"
#include "tools/vboxmanage/usage.h"

namespace vboxsim {

namespace {

// Changes which storage controllers a machine has, what is attached to them, and which media the
// store knows. The storagectl and storageattach commands parse their options into a struct, then
// lock and load the store, find the machine and check its state. They edit a copy of the machine
// and assign it back only on success, so a half-done change is dropped. The table of buses
// supplies the defaults, port ranges and minimum versions that both the adding and the attaching
// code consult. Closing a medium works on the store's media directly and is refused while a
// machine still uses it.
struct BUS {
  const char* add;  // value of --add
  // The name kept in a controller's bus field, by which bus_of finds this row again.
  const char* bus;
  const char* default_type;
  int min_ports, max_ports, default_ports;
  // The first version, as major, minor and patch, in which --add accepts this row.
  int min_version[3];
};

// The two virtio rows differ only in the --add word. They share bus name and port range, so it
// does not matter that bus_of returns the first of them.
const BUS BUSES[] = {
    {"ide", "IDE", "PIIX4", 2, 2, 2, {4, 0, 0}},
    {"sata", "SATA", "IntelAhci", 1, 30, 30, {4, 0, 0}},
    {"scsi", "SCSI", "LsiLogic", 16, 16, 16, {4, 0, 0}},
    {"floppy", "Floppy", "I82078", 1, 1, 1, {4, 0, 0}},
    {"sas", "SAS", "LsiLogicSas", 1, 255, 8, {4, 0, 0}},
    {"usb", "USB", "USB", 8, 8, 8, {5, 0, 0}},
    {"pcie", "PCIe", "NVMe", 1, 255, 1, {5, 2, 0}},
    {"virtio-scsi", "VirtioSCSI", "VirtioSCSI", 1, 256, 1, {6, 1, 0}},
    {"virtio", "VirtioSCSI", "VirtioSCSI", 1, 256, 1, {6, 1, 0}},
};

const char* const CONTROLLER_TYPES[] = {"LsiLogic", "LsiLogicSas", "BusLogic", "IntelAhci",
                                        "PIIX3",    "PIIX4",       "ICH6",     "I82078",
                                        "USB",      "NVMe",        "VirtioSCSI"};

// Compares exactly, unlike --add, because the name was copied from this table when the controller
// was made. Returns null for a bus that has no row.
const BUS* bus_of(const std::string& name) {
  for (const BUS& b : BUSES) {
    if (name == b.bus) return &b;
  }
  return nullptr;
}

COM_ERROR storage_error(CONTEXT& ctx, const std::string& text, const std::string& code_name,
                        uint32_t code, const std::string& comp, const std::string& iface,
                        const std::string& context) {
  COM_ERROR e;
  e.text = text;
  e.code_name = code_name;
  e.code = code;
  e.component = component(ctx.settings.version, comp);
  e.interface_name = iface;
  e.context = context;
  e.file = "VBoxManageStorageController.cpp";
  return e;
}

struct CTL_ARGS {
  std::string name, add, controller, rename;
  // In the integer fields -1 means the option was not given, which keeps an explicit 0 or off
  // apart from leaving the setting alone.
  int portcount = -1;
  int hostiocache = -1, bootable = -1;
  bool remove = false;
};

// From 5.1 a storagectl syntax error exits with 2, before that with 1. Bad values for --add,
// --controller and the on/off options exit with 1 in either case.
int storagectl_syntax_exit(const VERSION_INFO& v) { return v.at_least(5, 1, 0) ? 2 : 1; }

int parse_storagectl(CONTEXT& ctx, const ARGS& args, CTL_ARGS& c) {
  const VERSION_INFO& v = ctx.settings.version;
  std::string usage = usage_text(v, "storagectl");
  int sx = storagectl_syntax_exit(v);
  if (args.size() < 4) return syntax_error(ctx, usage, "Too few parameters", sx);
  std::vector<OPTION_DEF> defs = {
      {"--name", true, false},        {"--add", true, false},      {"--controller", true, false},
      {"--portcount", true, false},   {"--sataportcount", true, false},
      {"--hostiocache", true, false}, {"--bootable", true, false}, {"--remove", false, false},
      {"--rename", true, false}};
  GETOPT g(args, 1, defs);
  for (GETOPT_RESULT r = g.next(); r.kind != GETOPT_KIND::END; r = g.next()) {
    // An option that is in the table but not known to this version is reported just like one that
    // does not exist. substr(2) drops the leading dashes for the lookup.
    if (r.kind == GETOPT_KIND::UNKNOWN ||
        (r.kind == GETOPT_KIND::OPTION && !storagectl_option_known(v, r.name.substr(2)))) {
      // The message leaves out an attached value, so --foo=1 is named as --foo. Without an equals
      // sign find gives npos and the whole word is kept.
      return getopt_error(ctx, usage, "Unknown option: " + r.arg.substr(0, r.arg.find('=')), sx);
    }
    if (r.kind != GETOPT_KIND::OPTION) {
      return getopt_error(ctx, usage, "Invalid parameter '" + r.arg + "'", sx);
    }
    bool b = false;
    unsigned long long n = 0;
    if (r.name == "--name") c.name = r.value;
    else if (r.name == "--add") c.add = r.value;
    else if (r.name == "--controller") c.controller = r.value;
    else if (r.name == "--rename") c.rename = r.value;
    else if (r.name == "--remove") c.remove = true;
    else if (r.name == "--portcount" || r.name == "--sataportcount") {
      if (!parse_uint(r.value, n)) return getopt_error(ctx, usage, r.name + ": RTGetOpt: The value is not a number.", sx);
      c.portcount = static_cast<int>(n);
    } else if (!parse_on_off(r.value, b)) {
      // Only --hostiocache and --bootable reach the on/off parser, since the options with other
      // kinds of value are handled above it.
      return argument_error(ctx, "Invalid " + r.name.substr(2) + " argument '" + r.value + "'", 1);
    } else if (r.name == "--hostiocache") c.hostiocache = b;
    else c.bootable = b;
  }
  if (c.name.empty()) return syntax_error(ctx, usage, "Storage controller name not specified", sx);
  return 0;
}

// Runs the steps in a fixed order: add, type, port count, flags, rename. After an add, sc points
// at the new controller, so one command can create and configure it. An error part way leaves m
// partly changed, which is why the caller passes a copy.
int apply_controller(CONTEXT& ctx, const CTL_ARGS& c, MACHINE& m) {
  const VERSION_INFO& v = ctx.settings.version;
  STORAGE_CONTROLLER* sc = m.hw.find_controller(c.name);
  if (!c.add.empty()) {
    const BUS* bus = nullptr;
    for (const BUS& b : BUSES) {
      // The word matches in any case, but a row newer than the configured version is passed over.
      // With 5.1, pcie therefore ends as an invalid --add argument.
      if (strcasecmp(c.add.c_str(), b.add) == 0 &&
          v.at_least(b.min_version[0], b.min_version[1], b.min_version[2])) {
        bus = &b;
      }
    }
    if (!bus) return argument_error(ctx, "Invalid --add argument '" + c.add + "'", 1);
    if (sc) {
      return refused_com_error(
          ctx, "argument",
          storage_error(ctx, "Storage controller named '" + c.name + "' already exists",
                        "VBOX_E_OBJECT_IN_USE", VBOX_E_OBJECT_IN_USE, "Machine", "IMachine",
                        "AddStorageController(Bstr(pszCtl).raw(), StorageBus_" +
                            std::string(bus->bus) + ", ctl.asOutParam())"));
    }
    STORAGE_CONTROLLER n;
    n.name = c.name;
    n.bus = bus->bus;
    n.type = bus->default_type;
    n.port_count = bus->default_ports;
    // Host caching starts on for buses such as IDE, Floppy and USB, and off for SATA, SCSI and
    // SAS. A --hostiocache option in the same command overrides this further down.
    n.host_io_cache = n.bus != "SATA" && n.bus != "SCSI" && n.bus != "SAS";
    m.hw.controllers.push_back(n);
    // The pointer is taken after the push, because growing the vector can move its elements.
    sc = &m.hw.controllers.back();
  }
  if (!sc) {
    return argument_error(ctx, "Couldn't find the controller with the name: '" + c.name + "'\n", 1);
  }
  if (!c.controller.empty()) {
    bool found = false;
    for (const char* t : CONTROLLER_TYPES) {
      // The table's own spelling is stored, so intelahci is kept as IntelAhci.
      if (strcasecmp(c.controller.c_str(), t) == 0) sc->type = t, found = true;
    }
    if (!found) return argument_error(ctx, "Invalid --type argument '" + c.controller + "'", 1);
  }
  // A count of 0 is a given value and goes through the range check. For SATA, with its range of 1
  // to 30, both 0 and 31 are refused, while 30 is accepted.
  if (c.portcount >= 0) {
    const BUS* b = bus_of(sc->bus);
    if (b && (c.portcount < b->min_ports || c.portcount > b->max_ports)) {
      return refused_com_error(
          ctx, "argument",
          storage_error(ctx,
                        "Invalid port count: " + std::to_string(c.portcount) + " (must be in range [" +
                            std::to_string(b->min_ports) + ", " + std::to_string(b->max_ports) + "])",
                        invalid_arg_code_name(ctx.settings.host), E_INVALIDARG_CODE,
                        "StorageController", "IStorageController", "COMSETTER(PortCount)(portcount)"));
    }
    sc->port_count = c.portcount;
  }
  if (c.hostiocache >= 0) sc->host_io_cache = c.hostiocache != 0;
  if (c.bootable >= 0) sc->bootable = c.bootable != 0;
  if (!c.rename.empty()) {
    // Attachments refer to their controller by name. They must be moved while sc->name still holds
    // the old one, or the comparison would find none of them and they would lose their controller.
    for (ATTACHMENT& a : m.hw.attachments) {
      if (a.controller == sc->name) a.controller = c.rename;
    }
    sc->name = c.rename;
  }
  return 0;
}

// Removes the controller and everything attached to it. Attachments left behind would be picked up
// by a later controller of the same name, as the name is their only link.
int remove_controller(CONTEXT& ctx, const std::string& name, MACHINE& m) {
  for (size_t i = 0; i < m.hw.controllers.size(); i++) {
    if (m.hw.controllers[i].name != name) continue;
    m.hw.controllers.erase(m.hw.controllers.begin() + static_cast<long>(i));
    std::vector<ATTACHMENT> kept;
    for (const ATTACHMENT& a : m.hw.attachments) {
      if (a.controller != name) kept.push_back(a);
    }
    m.hw.attachments = kept;
    return 0;
  }
  return com_error(ctx, storage_error(ctx, "Could not find a storage controller named '" + name + "'",
                                      "VBOX_E_OBJECT_NOT_FOUND", VBOX_E_OBJECT_NOT_FOUND, "Machine",
                                      "IMachine", "RemoveStorageController(Bstr(pszCtl).raw())"));
}

struct ATTACH_ARGS {
  std::string ctl, type, medium;
  // -1 means not given; attach then picks 0 where the controller leaves no choice, or reports the
  // missing option.
  int port = -1, device = -1;
  // Kept apart from the value, since --setuuid with an empty value asks for a freshly made uuid.
  bool set_uuid = false;
  std::string new_uuid_value;
};

int parse_storageattach(CONTEXT& ctx, const ARGS& args, ATTACH_ARGS& a) {
  const VERSION_INFO& v = ctx.settings.version;
  std::string usage = usage_text(v, "storageattach");
  if (args.size() < 3) return syntax_error(ctx, usage, "Too few parameters", 1);
  std::vector<OPTION_DEF> defs = {
      {"--storagectl", true, false}, {"--port", true, false},        {"--device", true, false},
      {"--type", true, false},       {"--medium", true, false},      {"--mtype", true, false},
      {"--passthrough", true, false}, {"--tempeject", true, false},  {"--nonrotational", true, false},
      {"--discard", true, false},    {"--bandwidthgroup", true, false}, {"--forceunmount", false, false},
      {"--comment", true, false},    {"--setparentuuid", true, false}};
  // These options enter the table only from 4.1 and 5.0 on. The table must be finished before the
  // parser is built from it.
  if (v.at_least(4, 1, 0)) defs.push_back({"--setuuid", true, false});
  if (v.at_least(5, 0, 0)) defs.push_back({"--hotpluggable", true, false});
  GETOPT g(args, 1, defs);
  for (GETOPT_RESULT r = g.next(); r.kind != GETOPT_KIND::END; r = g.next()) {
    if (r.kind == GETOPT_KIND::UNKNOWN) return getopt_error(ctx, usage, "Unknown option: " + r.arg, 1);
    if (r.kind != GETOPT_KIND::OPTION) return getopt_error(ctx, usage, "Invalid parameter '" + r.arg + "'", 1);
    unsigned long long n = 0;
    if (r.name == "--storagectl") a.ctl = r.value;
    else if (r.name == "--type") a.type = r.value;
    else if (r.name == "--medium") a.medium = r.value;
    else if (r.name == "--setuuid") a.set_uuid = true, a.new_uuid_value = r.value;
    else if (r.name == "--port" || r.name == "--device") {
      if (!parse_uint(r.value, n)) return getopt_error(ctx, usage, r.name + ": RTGetOpt: The value is not a number.", 1);
      (r.name == "--port" ? a.port : a.device) = static_cast<int>(n);
    }
  }
  if (a.ctl.empty()) return syntax_error(ctx, usage, "Storage controller name not specified", 1);
  return 0;
}

// Returns an empty string both for no type and for an unknown one; attach tells the two apart by
// looking at the option's text.
std::string device_of_type(const std::string& type) {
  if (strcasecmp(type.c_str(), "hdd") == 0) return "HardDisk";
  if (strcasecmp(type.c_str(), "dvddrive") == 0) return "DVD";
  if (strcasecmp(type.c_str(), "fdd") == 0) return "Floppy";
  return "";
}

// Resolves controller, port, device and type in that order, then detaches, replaces or adds the
// attachment in that slot. It may also fill in a.port and a.device, grow a SATA controller, and
// register a medium in the store. m is the caller's copy, so changes to it vanish on an error, but
// the medium stays registered.
int attach(CONTEXT& ctx, ATTACH_ARGS& a, MACHINE& m, bool running) {
  STORAGE_CONTROLLER* sc = m.hw.find_controller(a.ctl);
  if (!sc) {
    return com_error(ctx, storage_error(ctx, "Could not find a controller named '" + a.ctl + "'",
                                        "VBOX_E_OBJECT_NOT_FOUND", VBOX_E_OBJECT_NOT_FOUND, "Machine",
                                        "IMachine", "GetStorageControllerByName(Bstr(pszCtl).raw(), "
                                                    "storageCtl.asOutParam())"));
  }
  const BUS* bus = bus_of(sc->bus);
  if (a.port < 0) {
    // The port may be left out only when the controller has a single port, which is then port 0.
    if (sc->port_count > 1) return argument_error(ctx, "Port not specified", 1);
    a.port = 0;
  }
  if (a.device < 0) {
    // IDE and Floppy need an explicit device number; on the other buses a missing one means device
    // 0.
    if (sc->bus == "IDE" || sc->bus == "Floppy") return argument_error(ctx, "Device not specified", 1);
    a.device = 0;
  }
  if (a.port >= sc->port_count) {
    // A SATA controller grows to fit the port. Port 5 on one with 4 ports raises the count to 6,
    // while port 30 is refused because the highest number is 29.
    if (sc->bus == "SATA" && bus && a.port < bus->max_ports) sc->port_count = a.port + 1;
    else return argument_error(ctx, "Invalid port number " + std::to_string(a.port), 1);
  }
  // Points into the attachments vector, or is null for a free slot. It holds only until that
  // vector changes.
  ATTACHMENT* existing = m.hw.find_attachment(sc->name, a.port, a.device);
  std::string device = device_of_type(a.type);
  if (!a.type.empty() && device.empty()) return argument_error(ctx, "Invalid --type argument '" + a.type + "'", 1);
  // Without --type, a Floppy controller implies a floppy drive; failing that, the type of what
  // already sits in the slot is kept. A free slot on another bus needs the option.
  if (device.empty() && sc->bus == "Floppy") device = "Floppy";
  if (device.empty() && existing) device = existing->type;
  if (device.empty()) return argument_error(ctx, "Argument --type must be specified", 1);
  // On a running machine a hard disk can be neither attached nor detached, since this comes before
  // the medium is looked at. DVD and floppy drives can still change.
  if (running && device == "HardDisk") {
    COM_ERROR e = storage_error(ctx, "The machine is not mutable (state is Running)",
                                "VBOX_E_INVALID_VM_STATE", VBOX_E_INVALID_VM_STATE, "SessionMachine",
                                "IMachine", "AttachDevice(Bstr(pszCtl).raw(), port, device, "
                                            "DeviceType_HardDisk, pMedium2Mount)");
    e.component = ctx.settings.version.at_least(5, 0, 0) ? "SessionMachine" : "Machine";
    return refused_com_error(ctx, "state", e);
  }
  if (strcasecmp(a.medium.c_str(), "none") == 0) {
    for (size_t i = 0; i < m.hw.attachments.size(); i++) {
      // Finds the index of the existing attachment by its address. For a free slot existing is
      // null, nothing matches, and the command still succeeds.
      if (&m.hw.attachments[i] == existing) {
        m.hw.attachments.erase(m.hw.attachments.begin() + static_cast<long>(i));
        break;
      }
    }
    return 0;
  }
  std::string uuid;
  // With emptydrive or no medium the uuid stays empty, and the drive is attached without a disc in
  // it.
  if (strcasecmp(a.medium.c_str(), "emptydrive") != 0 && !a.medium.empty()) {
    std::string path = a.medium;
    if (a.medium == "additions") path = ctx.settings.guest_additions_iso;
    // Must be asked before open_medium, which registers an unknown file and would make the answer
    // true every time. Both the path as typed and its absolute form are tried.
    bool known = ctx.store.find_medium(path) || ctx.store.find_medium(absolute_path(path));
    MEDIUM* md = open_medium(ctx, path, device, "VBoxManageStorageController.cpp");
    if (!md) return 1;
    // A new uuid is set only on a medium that was registered before and that no machine uses.
    // Attachments hold the uuid, so changing it under a user would break that link.
    if (a.set_uuid && known && ctx.store.medium_usage(md->uuid).empty()) {
      md->uuid = a.new_uuid_value.empty() ? new_uuid() : a.new_uuid_value;
    }
    uuid = md->uuid;
  }
  ATTACHMENT att;
  att.controller = sc->name;
  att.port = a.port;
  att.device = a.device;
  att.type = device;
  att.medium_uuid = uuid;
  // Overwriting in place keeps one attachment per slot; appending here would leave two for the
  // same port and device.
  if (existing) *existing = att;
  else m.hw.attachments.push_back(att);
  return 0;
}

}  // namespace

int cmd_storagectl(CONTEXT& ctx, const ARGS& args) {
  CTL_ARGS c;
  // Parsing comes before the lock, so a syntax error neither waits for the store nor loads it.
  if (int rc = parse_storagectl(ctx, args, c)) return rc;
  STORE_LOCK lock(ctx.home);
  ctx.store.load();
  MACHINE* m = ctx.store.find_machine(args[0]);
  if (!m) return com_error(ctx, machine_not_found(ctx, args[0], "VBoxManageStorageController.cpp"));
  bool running = false;
  const std::string state = current_state(ctx.store, *m, nullptr, &running);
  if (running) {
    ctx.store.save();
    return refused_com_error(ctx, "locked", machine_locked(ctx, m->name, "VBoxManageStorageController.cpp"));
  }
  if (state_is_saved(state)) {
    ctx.store.save();
    // The error context names the call that would have been made, so it depends on whether
    // --remove was given.
    const std::string call = c.remove ? "RemoveStorageController(Bstr(pszCtl).raw())"
                                      : "AddStorageController(Bstr(pszCtl).raw(), bus, "
                                        "ctl.asOutParam())";
    return refused_com_error(ctx, "state",
                             machine_not_mutable(ctx, state, "mutable", call,
                                                 "VBoxManageStorageController.cpp"));
  }
  // Work on a copy makes the command all or nothing. If --add sata succeeds but --portcount 99 in
  // the same command is refused, the new controller is not kept.
  MACHINE copy = *m;
  int rc = c.remove ? remove_controller(ctx, c.name, copy) : apply_controller(ctx, c, copy);
  if (rc != 0) return rc;
  *m = copy;
  ctx.store.save();
  return 0;
}

int cmd_storageattach(CONTEXT& ctx, const ARGS& args) {
  ATTACH_ARGS a;
  if (int rc = parse_storageattach(ctx, args, a)) return rc;
  STORE_LOCK lock(ctx.home);
  ctx.store.load();
  MACHINE* m = ctx.store.find_machine(args[0]);
  if (!m) return com_error(ctx, machine_not_found(ctx, args[0], "VBoxManageStorageController.cpp"));
  bool running = false;
  const std::string state = current_state(ctx.store, *m, nullptr, &running);
  // Only a saved state is refused outright. A running machine goes on to attach, which decides by
  // the device type.
  if (state_is_saved(state)) {
    ctx.store.save();
    return refused_com_error(
        ctx, "state",
        machine_not_mutable(ctx, state, "mutable or running",
                            "AttachDevice(Bstr(pszCtl).raw(), port, device, devTypeRequested, "
                            "pMedium2Mount)",
                            "VBoxManageStorageController.cpp"));
  }
  MACHINE copy = *m;
  int rc = attach(ctx, a, copy, running);
  if (rc != 0) {
    ctx.store.save();  // keeps media registered by opening them, as VirtualBox does
    return rc;
  }
  *m = copy;
  ctx.store.save();
  return 0;
}

// Takes an optional device word and a target in order, with --delete allowed anywhere. The medium
// is dropped from the store, and its file is unlinked only with --delete.
int cmd_closemedium(CONTEXT& ctx, const ARGS& args) {
  const VERSION_INFO& v = ctx.settings.version;
  std::string usage = usage_text(v, "closemedium");
  std::string device, target;
  bool del = false;
  for (const std::string& a : args) {
    // A device word counts only while neither device nor target is set. In "disk disk" the second
    // word is therefore the target, and a device word after the target is an invalid parameter.
    if (a == "disk" && device.empty() && target.empty()) device = "HardDisk";
    else if (a == "dvd" && device.empty() && target.empty()) device = "DVD";
    else if (a == "floppy" && device.empty() && target.empty()) device = "Floppy";
    else if (a == "--delete" || a == "-delete") del = true;
    else if (!a.empty() && a[0] == '-') return syntax_error(ctx, usage, "unknown option: " + a);
    else if (target.empty()) target = a;
    else return syntax_error(ctx, usage, "Invalid parameter '" + a + "'");
  }
  // Up to 4.3 the device word is required; from 4.3 on it may be left out and means a hard disk.
  if (device.empty() && !v.at_least(4, 3, 0)) return syntax_error(ctx, usage, "Disk name required");
  if (device.empty()) device = "HardDisk";
  if (target.empty()) return syntax_error(ctx, usage, "Disk name or UUID required");
  STORE_LOCK lock(ctx.home);
  ctx.store.load();
  MEDIUM* md = open_medium(ctx, target, device, "VBoxManageDisk.cpp");
  if (!md) return 1;
  size_t users = ctx.store.medium_usage(md->uuid).size();
  // An attached medium is refused before its file or its entry is touched, so no attachment is
  // left with a uuid the store does not know.
  if (users > 0) {
    COM_ERROR e;
    e.text = "Medium '" + md->location + "' cannot be closed because it is still attached to " +
             std::to_string(users) + " virtual machines";
    e.code_name = "VBOX_E_OBJECT_IN_USE";
    e.code = VBOX_E_OBJECT_IN_USE;
    e.component = component(v, "Medium");
    e.interface_name = "IMedium";
    e.context = "Close()";
    e.file = "VBoxManageDisk.cpp";
    ctx.store.save();
    return refused_com_error(ctx, "state", e);
  }
  if (del) {
    // The path comes from the medium's entry, so the file is dealt with before that entry is
    // removed.
    unlink(md->location.c_str());
    progress(ctx);
  }
  ctx.store.remove_medium(md->uuid);
  ctx.store.save();
  return 0;
}

}  // namespace vboxsim
