// createvm, registervm, unregistervm, discardstate
#include <cstdlib>
#include <unistd.h>

#include "tools/vboxmanage/commands.h"
#include "tools/vboxmanage/getopt.h"
#include "tools/vboxmanage/machine_state.h"
#include "tools/vboxmanage/usage.h"

namespace vboxsim {

namespace {

// Creates, registers and unregisters machines and discards saved states by changing the store and
// the files behind it. The commands check their arguments first, then take the store lock, load
// the store, test for conflicts, and only then touch files or entries and save. Failures are
// reported as COM errors with the component, interface and call text filled in, and the reporting
// function's result becomes the exit code. Machine pointers refer to entries in the store, so they
// hold only until that entry is removed.
std::string random_mac() {
  std::string u = new_uuid();
  std::string hex;
  for (char c : u) {
    if (c != '-') hex += static_cast<char>(toupper(static_cast<unsigned char>(c)));
  }
  // A fixed prefix plus the first six hex digits of a new UUID in upper case: a UUID starting
  // 3f2a9c1e gives 0800273F2A9C.
  return "080027" + hex.substr(0, 6);
}

MACHINE new_machine(const std::string& name, const std::string& uuid, const std::string& os,
                    const std::string& file) {
  MACHINE m;
  m.name = name;
  m.uuid = uuid;
  m.settings_file = file;
  m.hw.os_type = os;
  m.hw.nics[0].attachment = "nat";
  // Each adapter gets an address, although only the first is attached, so one attached later
  // already has its own.
  for (NIC& n : m.hw.nics) n.mac = random_mac();
  m.last_state_change = iso_time_now();
  return m;
}

// Fills in the parts shared by the file errors of these commands; the caller supplies the message,
// the component, the interface and the text of the failed call.
COM_ERROR file_error(CONTEXT& ctx, const std::string& text, const std::string& comp,
                     const std::string& iface, const std::string& context) {
  COM_ERROR e;
  e.text = text;
  e.code_name = "VBOX_E_FILE_ERROR";
  e.code = VBOX_E_FILE_ERROR;
  e.component = component(ctx.settings.version, comp);
  e.interface_name = iface;
  e.context = context;
  e.file = "VBoxManageMisc.cpp";
  return e;
}

// An empty string means the option was not given, and cmd_createvm or check_os_type then chooses
// the default.
struct CREATE_ARGS {
  std::string name, basefolder, ostype, uuid;
  bool do_register = false;
};

// Returns 0 when c is complete. Any other value is the exit code of an error already reported,
// which the caller just passes on.
int parse_createvm(CONTEXT& ctx, const ARGS& args, CREATE_ARGS& c) {
  const VERSION_INFO& v = ctx.settings.version;
  // The first flag of an entry tells whether the option takes a value. Old single-dash spellings
  // are listed as options of their own.
  std::vector<OPTION_DEF> defs = {{"--name", true, false},     {"-name", true, false},
                                  {"--basefolder", true, false}, {"--ostype", true, false},
                                  {"--register", false, false}, {"-register", false, false},
                                  {"--groups", true, false},   {"--uuid", true, false}};
  // Options that depend on the version are added here, so an older version reports them as
  // unknown.
  if (v.at_least(6, 1, 0)) defs.push_back({"--default", false, false});
  if (v.at_least(7, 1, 0)) defs.push_back({"--platform-architecture", true, false});
  GETOPT g(args, 0, defs);
  for (GETOPT_RESULT r = g.next(); r.kind != GETOPT_KIND::END; r = g.next()) {
    if (r.kind == GETOPT_KIND::UNKNOWN) {
      return getopt_error(ctx, usage_text(v, "createvm"), "Unknown option: " + r.arg, 2);
    }
    if (r.kind == GETOPT_KIND::POSITIONAL) {
      return getopt_error(ctx, usage_text(v, "createvm"), "Invalid parameter '" + r.arg + "'", 2);
    }
    if (r.kind == GETOPT_KIND::MISSING_VALUE) {
      return getopt_error(ctx, usage_text(v, "createvm"), r.arg + ": RTGetOpt: Command line option needs argument.", 2);
    }
    // A repeated option overwrites the earlier value. --groups, --default and
    // --platform-architecture are parsed but match no branch, so they are accepted without effect.
    if (r.name == "--name" || r.name == "-name") c.name = r.value;
    else if (r.name == "--basefolder") c.basefolder = r.value;
    else if (r.name == "--ostype") c.ostype = r.value;
    else if (r.name == "--register" || r.name == "-register") c.do_register = true;
    else if (r.name == "--uuid") c.uuid = r.value;
  }
  if (c.name.empty()) return syntax_error(ctx, usage_text(v, "createvm"), "Parameter --name is required");
  return 0;
}

// The os type id as VirtualBox spells it ("ubuntu_64" -> "Ubuntu_64").
bool check_os_type(CONTEXT& ctx, std::string& os) {
  if (os.empty()) {
    os = "Other";
    return true;
  }
  if (!os_type_description(os).empty()) return true;
  // From 7.1 on a bad type is a plain argument error; before that it is a COM error naming the
  // type. Either way the message is out before false is returned, so the caller adds none.
  if (ctx.settings.version.at_least(7, 1, 0)) {
    argument_error(ctx, "Unknown or invalid guest OS type given.", 1);
    return false;
  }
  COM_ERROR e;
  e.text = "Guest OS type '" + os + "' is invalid";
  e.code_name = "VBOX_E_OBJECT_NOT_FOUND";
  e.code = VBOX_E_OBJECT_NOT_FOUND;
  e.component = component(ctx.settings.version, "VirtualBox");
  e.interface_name = "IVirtualBox";
  e.context = "CreateMachine(bstrSettingsFile.raw(), Bstr(name).raw(), "
              "ComSafeArrayAsInParam(groups), Bstr(osTypeId).raw(), Bstr(createFlags).raw(), "
              "machine.asOutParam())";
  e.file = "VBoxManageMisc.cpp";
  refused_com_error(ctx, "argument", e);
  return false;
}

// Deletes what `unregistervm --delete` deletes and closes the hard disks
// that no other machine uses.
void delete_machine_files(CONTEXT& ctx, const MACHINE& m) {
  // The UUIDs are collected first and the entries removed afterwards, because remove_medium
  // changes the list this loop walks. The machine must still be in the store, or medium_usage
  // could not attribute its disks to it.
  std::vector<std::string> disks;
  for (const MEDIUM& md : ctx.store.media) {
    if (md.device != "HardDisk") continue;
    bool mine = false, others = false;
    for (const STORE::USAGE& u : ctx.store.medium_usage(md.uuid)) {
      (u.machine->uuid == m.uuid ? mine : others) = true;
    }
    if (mine && !others) disks.push_back(md.uuid);
  }
  for (const std::string& u : disks) {
    MEDIUM* md = ctx.store.find_medium(u);
    // The file goes first, since the location is read from the entry that the next call removes.
    if (md) unlink(md->location.c_str());
    ctx.store.remove_medium(u);
  }
  unlink(m.settings_file.c_str());
  unlink((m.settings_file + "-prev").c_str());
  remove_tree(m.log_folder());
  remove_tree(m.snapshot_folder());
  remove_tree(m.guest_disk());
  // rmdir removes only an empty folder, so it comes last, and a folder that holds any other file
  // stays in place.
  rmdir(m.folder().c_str());
}

// Drops the entries of media used by this machine alone and leaves their files on disk. Unlike
// delete_machine_files it does not look at the device kind. It also has to run before the machine
// leaves the store.
void close_media_of(CONTEXT& ctx, const MACHINE& m) {
  std::vector<std::string> drop;
  for (const MEDIUM& md : ctx.store.media) {
    std::vector<STORE::USAGE> use = ctx.store.medium_usage(md.uuid);
    if (use.size() == 1 && use[0].machine->uuid == m.uuid) drop.push_back(md.uuid);
  }
  for (const std::string& u : drop) ctx.store.remove_medium(u);
}

}  // namespace

int cmd_createvm(CONTEXT& ctx, const ARGS& args) {
  CREATE_ARGS c;
  if (int rc = parse_createvm(ctx, args, c)) return rc;
  STORE_LOCK lock(ctx.home);
  ctx.store.load();
  if (!check_os_type(ctx, c.ostype)) return 1;
  const char* home = getenv("HOME");
  std::string base = c.basefolder.empty() ? std::string(home ? home : "") + "/VirtualBox VMs"
                                          : absolute_path(c.basefolder);
  // The name is used for both the folder and the file: web with base folder /srv gives
  // /srv/web/web.vbox.
  std::string file = base + "/" + c.name + "/" + c.name + ".vbox";
  // Checked before anything is written, so an existing machine's settings file is never replaced
  // by createvm.
  if (path_exists(file)) {
    COM_ERROR e = file_error(ctx, "Machine settings file '" + file + "' already exists",
                             "VirtualBox", "IVirtualBox",
                             "CreateMachine(bstrSettingsFile.raw(), Bstr(name).raw(), "
                             "ComSafeArrayAsInParam(groups), Bstr(osTypeId).raw(), "
                             "Bstr(createFlags).raw(), machine.asOutParam())");
    return refused_com_error(ctx, "argument", e);
  }
  MACHINE m = new_machine(c.name, c.uuid.empty() ? new_uuid() : c.uuid, c.ostype, file);
  // A UUID clash matters only when the new machine is to be registered; without --register the
  // store gains no entry that could collide.
  if (ctx.store.find_machine("{" + m.uuid + "}") && c.do_register) {
    COM_ERROR e;
    e.text = "Registered machine with UUID {" + m.uuid + "} ('" + file + "') already exists";
    e.code_name = invalid_arg_code_name(ctx.settings.host);
    e.code = E_INVALIDARG_CODE;
    e.component = component(ctx.settings.version, "VirtualBox");
    e.interface_name = "IVirtualBox";
    e.context = "RegisterMachine(machine)";
    e.file = "VBoxManageMisc.cpp";
    return refused_com_error(ctx, "argument", e);
  }
  // The folder has to exist before the file can be written in it, and || skips the write when
  // creating it fails.
  if (make_dirs(m.folder()) != 0 || write_file_atomic(file, xml_write(machine_to_xml(m))) != 0) {
    return com_error(ctx, file_error(ctx, "Could not create the settings file '" + file + "'",
                                     "Machine", "IMachine", "SaveSettings()"));
  }
  // The entry is added only after the settings file was written, so a failed write leaves nothing
  // registered. Without --register the store is not saved at all.
  if (c.do_register) {
    ctx.store.machines.push_back(m);
    ctx.store.save();
  }
  ctx.con.out("Virtual machine '" + c.name + "' is created" +
              (c.do_register ? " and registered" : "") + ".\nUUID: " + m.uuid +
              "\nSettings file: '" + file + "'\n");
  return 0;
}

int cmd_registervm(CONTEXT& ctx, const ARGS& args) {
  const VERSION_INFO& v = ctx.settings.version;
  if (args.size() != 1) {
    return syntax_error(ctx, usage_text(v, "registervm"),
                        args.empty() ? "Incorrect number of parameters" : "Incorrect number of parameters");
  }
  std::string path = args[0];
  if (path.empty() || path[0] != '/') {
    // The API resolves a relative path against the VirtualBox home; 7.x
    // falls back to the caller's directory.
    std::string in_home = ctx.home + "/" + path;
    // From 7.0 on, a file in the home directory still wins, and the current directory is used only
    // if none is there. Older versions stop at the home directory even when the file is missing.
    path = v.at_least(7, 0, 0) && !path_exists(in_home) ? absolute_path(path) : in_home;
  }
  STORE_LOCK lock(ctx.home);
  ctx.store.load();
  std::string text;
  XML_NODE root;
  MACHINE m;
  std::string open_ctx = "OpenMachine(Bstr(a->argv[0]).raw(), machine.asOutParam())";
  // An unreadable file and one with unusable contents give different messages, so reading is kept
  // apart from parsing.
  if (!read_file(path, text)) {
    return com_error(ctx, file_error(ctx, "Runtime error opening '" + path +
                                              "' for reading: -102(File not found.).",
                                     "Machine", "IMachine", open_ctx));
  }
  if (xml_read(text, root) != 0 || machine_from_xml(root, m) != 0) {
    return com_error(ctx, file_error(ctx, "Could not load the settings file '" + path + "'",
                                     "Machine", "IMachine", open_ctx));
  }
  // The path the file was read from becomes the machine's settings path, so a settings file that
  // was moved is registered at its new place.
  m.settings_file = path;
  // Has to come before the media are merged, so that a refused machine leaves no disks behind in
  // the store.
  if (MACHINE* other = ctx.store.find_machine("{" + m.uuid + "}")) {
    COM_ERROR e;
    e.text = "Registered machine with UUID {" + m.uuid + "} ('" + other->settings_file +
             "') already exists";
    e.code_name = invalid_arg_code_name(ctx.settings.host);
    e.code = E_INVALIDARG_CODE;
    e.component = component(v, "VirtualBox");
    e.interface_name = "IVirtualBox";
    e.context = "RegisterMachine(machine)";
    e.file = "VBoxManageMisc.cpp";
    return refused_com_error(ctx, "argument", e);
  }
  for (const MEDIUM& md : m.media) {
    // A medium known by either its UUID or its location is skipped, so registering a second
    // machine that shares a disk does not list that disk twice.
    if (!ctx.store.find_medium(md.uuid) && !ctx.store.find_medium(md.location)) {
      ctx.store.media.push_back(md);
    }
  }
  ctx.store.machines.push_back(m);
  ctx.store.save();
  return 0;
}

int cmd_unregistervm(CONTEXT& ctx, const ARGS& args) {
  const VERSION_INFO& v = ctx.settings.version;
  std::string name;
  bool del = false;
  for (const std::string& a : args) {
    // --delete-all has the same effect as --delete, and before 7.0 it falls through to the unknown
    // option error.
    if (a == "--delete" || a == "-delete" || (a == "--delete-all" && v.at_least(7, 0, 0))) del = true;
    else if (!a.empty() && a[0] == '-') {
      return syntax_error(ctx, usage_text(v, "unregistervm"), "unknown option: " + a);
    } else if (name.empty()) name = a;
    else return syntax_error(ctx, usage_text(v, "unregistervm"), "Invalid parameter '" + a + "'");
  }
  if (name.empty()) return syntax_error(ctx, usage_text(v, "unregistervm"), "VM name required");
  STORE_LOCK lock(ctx.home);
  ctx.store.load();
  MACHINE* m = ctx.store.find_machine(name);
  if (!m) return com_error(ctx, machine_not_found(ctx, name, "VBoxManageMisc.cpp"));
  bool running = false;
  // Only the running flag is needed here; the returned state is ignored.
  current_state(ctx.store, *m, nullptr, &running);
  if (running) {
    COM_ERROR e;
    e.text = "Cannot unregister the machine '" + m->name + "' while it is locked";
    e.code_name = "VBOX_E_INVALID_OBJECT_STATE";
    e.code = VBOX_E_INVALID_OBJECT_STATE;
    e.component = component(v, "Machine");
    e.interface_name = "IMachine";
    e.context = del ? "Unregister(CleanupMode_DetachAllReturnHardDisksOnly, "
                      "ComSafeArrayAsOutParam(aMedia))"
                    : "Unregister(CleanupMode_DetachAllReturnNone, ComSafeArrayAsOutParam(aMedia))";
    e.file = "VBoxManageMisc.cpp";
    // Saves before refusing, so that store changes made by current_state are not lost with the
    // early return.
    ctx.store.save();
    return refused_com_error(ctx, "locked", e);
  }
  // A copy is needed because m points into the store: remove_machine takes that entry away, and
  // the UUID is still used after it.
  MACHINE gone = *m;
  // With --delete the files go as well as the entries; otherwise only store entries are closed and
  // the machine can be registered again from its settings file.
  if (del) {
    delete_machine_files(ctx, gone);
    progress(ctx);
  } else {
    close_media_of(ctx, gone);
  }
  // The media had to be handled first, as their usage is worked out from the registered machines.
  // The session record goes too, so none is left for a machine that no longer exists.
  ctx.store.remove_machine(gone.uuid);
  ctx.store.remove_session(gone.uuid);
  ctx.store.save();
  return 0;
}

// Deletes the saved state of a VM that is not running; the VM is then
// powered off (or aborted when it was aborted-saved).
int cmd_discardstate(CONTEXT& ctx, const ARGS& args) {
  const VERSION_INFO& v = ctx.settings.version;
  const std::string usage = usage_text(v, "discardstate");
  if (args.size() != 1) return syntax_error(ctx, usage, "Incorrect number of parameters");
  const std::string file = "VBoxManageMisc.cpp";
  STORE_LOCK lock(ctx.home);
  ctx.store.load();
  MACHINE* m = ctx.store.find_machine(args[0]);
  if (!m) return com_error(ctx, machine_not_found(ctx, args[0], file));
  bool running = false;
  const std::string state = current_state(ctx.store, *m, nullptr, &running);
  // Saved right after the state is known, so the refusals below also keep what current_state
  // changed.
  ctx.store.save();
  // Tested before the saved-state check, so a running machine is reported as locked and not as
  // being in the wrong state.
  if (running) return refused_com_error(ctx, "locked", machine_locked(ctx, m->name, file));
  if (!state_is_saved(state)) {
    // 4.x asked the console, later releases the session's machine.
    const bool old = !v.at_least(5, 0, 0);
    COM_ERROR e = machine_not_mutable(ctx, state, "", "DiscardSavedState(true)", file);
    // Replaces the general message of machine_not_mutable but keeps its other fields, except that
    // versions before 5.0 also name the console as component and interface.
    e.text = std::string(old ? "Cannot delete the machine state" : "Cannot discard the saved state") +
             " as the machine is not in the saved state (machine state: " + api_state_name(state) +
             ")";
    if (old) {
      e.component = "Console";
      e.interface_name = "IConsole";
    }
    return refused_com_error(ctx, "state", e);
  }
  // The result is not checked, so a state file that is already gone does not stop the discard. The
  // path must be read before it is cleared on the next line.
  unlink(m->state_file.c_str());
  m->state_file.clear();
  m->last_state_change = iso_time_now();
  // The second save records the discard itself: the cleared state file path and the new change
  // time.
  ctx.store.save();
  return 0;
}

}  // namespace vboxsim
