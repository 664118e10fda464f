// snapshot take | list | delete | restore | restorecurrent. A snapshot keeps
// a copy of the machine's hardware and of the guest's disk directory.
#include <csignal>
#include <unistd.h>

#include "tools/vboxmanage/commands.h"
#include "tools/vboxmanage/getopt.h"
#include "tools/vboxmanage/language.h"
#include "tools/vboxmanage/machine_state.h"
#include "tools/vboxmanage/usage.h"

namespace vboxsim {

namespace {

// Carries out the snapshot sub-commands on a machine held in the store. cmd_snapshot checks the
// words, takes the store lock, loads the store and finds the machine, then hands it to one
// handler. Snapshots form a tree of nested vectors inside the machine; current_snapshot names the
// node that the next one hangs under, and each disk copy lies in the snapshot folder under its
// snapshot's uuid. Taking, deleting and restoring change both the tree and the files and then save
// the store, so they rely on the lock their caller holds.
std::string disk_copy(const MACHINE& m, const std::string& uuid) {
  return m.snapshot_folder() + "/{" + uuid + "}.disk";
}

bool looks_like_uuid(const std::string& s) {
  // A 38-character key that starts with a brace is cut to the 36 characters inside, so both
  // spellings of a uuid pass.
  std::string k = s.size() == 38 && s.front() == '{' ? s.substr(1, 36) : s;
  if (k.size() != 36) return false;
  for (size_t i = 0; i < k.size(); i++) {
    // Dashes must stand at exactly these places, the 8-4-4-4-12 layout, and hex digits everywhere
    // else. A dash at index 9 fails just as a digit at index 8 does.
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (k[i] == '-') || (!dash && !isxdigit(static_cast<unsigned char>(k[i])))) return false;
  }
  return true;
}

COM_ERROR snapshot_error(CONTEXT& ctx, const std::string& text, const std::string& code_name,
                         uint32_t code, const std::string& context) {
  COM_ERROR e;
  e.text = text;
  e.code_name = code_name;
  e.code = code;
  e.component = ctx.settings.version.at_least(5, 0, 0) ? "SessionMachine" : "SessionMachine";
  e.interface_name = "IMachine";
  e.context = context;
  e.file = "VBoxManageSnapshot.cpp";
  return e;
}

int no_snapshots(CONTEXT& ctx) {
  ctx.con.out("This machine does not have any snapshots\n");
  return 1;
}

// Walks the tree depth first, so a snapshot's descendants follow it directly. Roots are indented
// by 3 spaces and each level adds 3, which puts a grandchild at 9. The star marks the current
// snapshot.
void list_tree(CONTEXT& ctx, const MACHINE& m, const std::vector<SNAPSHOT>& list, int depth,
               bool details, std::string& o) {
  std::string indent(static_cast<size_t>(3 * depth + 3), ' ');
  for (const SNAPSHOT& s : list) {
    o += indent + label(ctx.settings, "Name:") + " " + s.name + " (UUID: " + s.uuid + ")" + (s.uuid == m.current_snapshot ? " *" : "") + "\n";
    if (details && !s.description.empty()) {
      // From 7.0 a description without a line break stays on the label's line; otherwise it starts
      // on a line of its own.
      bool one_line = ctx.settings.version.at_least(7, 0, 0) && s.description.find('\n') == std::string::npos;
      o += indent + "Description:" + (one_line ? " " : "\n") + s.description + "\n";
    }
    list_tree(ctx, m, s.children, depth + 1, details, o);
  }
}

// Appends the key lines for one level and recurses with each snapshot's key as the new suffix.
// current_key is an output: it is set when the walk meets the current snapshot, so the caller can
// print the node name afterwards.
void list_machine_readable(const MACHINE& m, const std::vector<SNAPSHOT>& list, const std::string& suffix,
                           std::string& current_key, std::string& o) {
  for (size_t i = 0; i < list.size(); i++) {
    const SNAPSHOT& s = list[i];
    // The top level is recognised by the address of the vector and adds no number. A root prints
    // SnapshotName, its second child SnapshotName-2, and that child's first child
    // SnapshotName-2-1.
    std::string key = &list == &m.snapshots ? suffix : suffix + "-" + std::to_string(i + 1);
    o += "SnapshotName" + key + "=\"" + s.name + "\"\nSnapshotUUID" + key + "=\"" + s.uuid + "\"\n";
    if (!s.description.empty()) o += "SnapshotDescription" + key + "=\"" + s.description + "\"\n";
    if (s.uuid == m.current_snapshot) current_key = "SnapshotName" + key;
    list_machine_readable(m, s.children, key, current_key, o);
  }
}

int take(CONTEXT& ctx, MACHINE& m, const ARGS& args) {
  const VERSION_INFO& v = ctx.settings.version;
  std::string usage = usage_text(v, "snapshot");
  if (args.size() < 3) return syntax_error(ctx, usage, "Missing snapshot name", 1);
  SNAPSHOT snap;
  snap.name = args[2];
  bool live = false;
  GETOPT g(args, 3, {{"--description", true, false}, {"-desc", true, false}, {"--live", false, false},
                     {"--pause", false, false}, {"--uniquename", true, false}});
  for (GETOPT_RESULT r = g.next(); r.kind != GETOPT_KIND::END; r = g.next()) {
    if (r.kind != GETOPT_KIND::OPTION) return getopt_error(ctx, usage, "Unknown option: " + r.arg, 1);
    if (r.name == "--description" || r.name == "-desc") snap.description = r.value;
    if (r.name == "--live") live = true;
  }
  SESSION s;
  bool running = false;
  std::string state = current_state(ctx.store, m, &s, &running);
  // Only a guest in the running state is frozen, and --live leaves it going. The group id must be
  // above zero because kill with 0 would signal this process's own group.
  bool stopped_here = running && state == "running" && !live && s.guest_pgid > 0;
  // The negative id signals the whole process group, so the guest's processes stay still while its
  // disk directory is copied.
  if (stopped_here) kill(-s.guest_pgid, SIGSTOP);
  if (running) {
    // The passing state goes into a copy of the session, so that s keeps the state to put back
    // later.
    SESSION during = s;
    during.state = live ? "livesnapshotting" : v.at_least(5, 0, 0) ? "onlinesnapshotting" : "saving";
    ctx.store.write_session(m.uuid, during);
  }
  // The uuid has to exist before the copy, since it names both the disk copy and the saved state
  // file.
  snap.uuid = new_uuid();
  snap.time_stamp = iso_time_now();
  snap.hw = m.hw;
  make_dirs(m.snapshot_folder());
  make_dirs(m.guest_disk());
  copy_tree(m.guest_disk(), disk_copy(m, snap.uuid));
  if (running) {
    snap.state_file = m.snapshot_folder() + "/{" + snap.uuid + "}.sav";
    write_file_atomic(snap.state_file, "saved state of " + m.name + "\n");
    SESSION after;
    // The session is read again instead of writing s back. If it can no longer be read, nothing is
    // written, so an ended session is not brought back.
    if (ctx.store.read_session(m.uuid, after)) {
      after.state = s.state;
      ctx.store.write_session(m.uuid, after);
    }
  }
  // Resumes only a guest that this call stopped, and only once the disk copy is complete.
  if (stopped_here) kill(-s.guest_pgid, SIGCONT);
  // The new snapshot becomes a child of the current one, or a root when there is none. Taking a
  // snapshot after restoring an older one therefore starts a branch.
  SNAPSHOT* parent = m.find_snapshot(m.current_snapshot);
  if (parent) parent->children.push_back(snap);
  else m.snapshots.push_back(snap);
  m.current_snapshot = snap.uuid;
  ctx.store.save();
  progress(ctx);
  if (v.at_least(5, 0, 0)) ctx.con.out("Snapshot taken. UUID: " + snap.uuid + "\n");
  return 0;
}

// Looks a snapshot up by name or uuid, with or without braces. On a miss it prints the error,
// worded for a uuid or a name by the shape of the key, and returns null, so callers just exit with
// 1.
SNAPSHOT* find_or_report(CONTEXT& ctx, MACHINE& m, const std::string& key) {
  SNAPSHOT* s = m.find_snapshot(key.size() == 38 && key[0] == '{' ? key.substr(1, 36) : key);
  if (s) return s;
  std::string text = looks_like_uuid(key) ? "Could not find a snapshot with UUID {" +
                                                (key[0] == '{' ? key.substr(1, 36) : key) + "}"
                                          : "Could not find a snapshot named '" + key + "'";
  COM_ERROR e = snapshot_error(ctx, text, "VBOX_E_OBJECT_NOT_FOUND", VBOX_E_OBJECT_NOT_FOUND,
                               "FindSnapshot(Bstr(a->argv[2]).raw(), pSnapshot.asOutParam())");
  e.component = component(ctx.settings.version, "Machine");
  com_error(ctx, e);
  return nullptr;
}

int remove(CONTEXT& ctx, MACHINE& m, const ARGS& args) {
  if (args.size() < 3) return syntax_error(ctx, usage_text(ctx.settings.version, "snapshot"), "Missing snapshot name");
  SNAPSHOT* s = find_or_report(ctx, m, args[2]);
  if (!s) return 1;
  if (ctx.settings.version.at_least(5, 0, 0)) {
    ctx.con.out("Deleting snapshot '" + s->name + "' (" + s->uuid + ")\n");
  }
  // Deletion joins a snapshot's child to its parent, and this is allowed for one child at most.
  // The check comes before any change to the tree or the files.
  if (s->children.size() > 1) {
    std::string code = fail_code_name(ctx.settings.host);
    progress(ctx, 0);
    ctx.con.err("Progress state: " + code + "\n");
    error_lines(ctx, "Snapshot operation failed");
    COM_ERROR e = snapshot_error(ctx, "Snapshot '" + s->name + "' of the machine '" + m.name +
                                          "' cannot be deleted, because it has " +
                                          std::to_string(s->children.size()) +
                                          " child snapshots, which is more than the one snapshot allowed for deletion",
                                 code, E_FAIL_CODE, "");
    return refused_com_error(ctx, "state", e);
  }
  // A full copy is needed because s points into the vector that the erase below shifts. The uuid,
  // children and state file are all read from the copy afterwards.
  SNAPSHOT gone = *s;
  SNAPSHOT* parent = m.parent_of(gone.uuid);
  std::vector<SNAPSHOT>& siblings = parent ? parent->children : m.snapshots;
  for (size_t i = 0; i < siblings.size(); i++) {
    if (siblings[i].uuid != gone.uuid) continue;
    siblings.erase(siblings.begin() + static_cast<long>(i));
    // The child takes the deleted snapshot's place under the same parent, at the end of the list.
    // With A > B > C, deleting B leaves A > C.
    for (const SNAPSHOT& c : gone.children) siblings.push_back(c);
    break;
  }
  // Deleting the current snapshot makes its parent current; for a root the field becomes empty.
  if (m.current_snapshot == gone.uuid) m.current_snapshot = parent ? parent->uuid : "";
  remove_tree(disk_copy(m, gone.uuid));
  if (!gone.state_file.empty()) unlink(gone.state_file.c_str());
  ctx.store.save();
  progress(ctx);
  return 0;
}

// Puts back the hardware, saved state and disk of s, which must point into m's own tree. The
// running check comes first, since everything after it overwrites the machine's present state.
int restore(CONTEXT& ctx, MACHINE& m, SNAPSHOT* s) {
  const VERSION_INFO& v = ctx.settings.version;
  bool running = false;
  std::string state = current_state(ctx.store, m, nullptr, &running);
  if (running) {
    COM_ERROR e = snapshot_error(ctx, "Cannot delete the current state of the running machine (machine state: " +
                                          api_state_name(state) + ")",
                                 "VBOX_E_INVALID_VM_STATE", VBOX_E_INVALID_VM_STATE,
                                 "RestoreSnapshot(pSnapshot, pProgress.asOutParam())");
    ctx.store.save();
    return refused_com_error(ctx, "state", e);
  }
  if (v.at_least(5, 0, 0)) ctx.con.out("Restoring snapshot '" + s->name + "' (" + s->uuid + ")\n");
  else ctx.con.out("Restoring snapshot " + s->uuid + "\n");
  m.hw = s->hw;
  m.current_snapshot = s->uuid;
  m.aborted = false;
  // The saved state being left behind belongs to the state that is thrown away, so its file goes
  // too.
  if (!m.state_file.empty()) unlink(m.state_file.c_str());
  m.state_file.clear();
  // A snapshot of a running VM restores to a saved state.
  if (!s->state_file.empty()) {
    std::string stamp = iso_time_now();
    // Colons and dots become dashes for the file name, so 03:04:05 turns into 03-04-05.
    for (char& c : stamp) c = c == ':' || c == '.' ? '-' : c;
    // The machine gets a state file of its own instead of sharing the snapshot's. A later restore
    // unlinks the machine's file, and the snapshot must keep its own to be restorable again.
    m.state_file = m.snapshot_folder() + "/" + stamp + "Z.sav";
    write_file_atomic(m.state_file, "saved state of " + m.name + "\n");
  }
  m.last_state_change = iso_time_now();
  // The directory is removed before copying so that files the guest made after the snapshot do not
  // survive. make_dirs then makes sure a guest directory exists.
  remove_tree(m.guest_disk());
  copy_tree(disk_copy(m, s->uuid), m.guest_disk());
  make_dirs(m.guest_disk());
  ctx.store.save();
  progress(ctx);
  return 0;
}

int list(CONTEXT& ctx, MACHINE& m, const ARGS& args) {
  bool details = false, mr = false;
  for (size_t i = 2; i < args.size(); i++) {
    if (args[i] == "--details") details = true;
    else if (args[i] == "--machinereadable") mr = true;
    else return syntax_error(ctx, usage_text(ctx.settings.version, "snapshot"), "Invalid parameter '" + args[i] + "'");
  }
  // Options are checked first, so a wrong one is reported even for a machine without snapshots.
  if (m.snapshots.empty()) return no_snapshots(ctx);
  std::string o;
  if (mr) {
    std::string current_key;
    list_machine_readable(m, m.snapshots, "", current_key, o);
    if (const SNAPSHOT* cur = m.find_snapshot(m.current_snapshot)) {
      o += "CurrentSnapshotName=\"" + cur->name + "\"\nCurrentSnapshotUUID=\"" + cur->uuid +
           "\"\nCurrentSnapshotNode=\"" + current_key + "\"\n";
    }
  } else {
    list_tree(ctx, m, m.snapshots, 0, details, o);
  }
  ctx.con.out(o);
  return 0;
}

}  // namespace

int cmd_snapshot(CONTEXT& ctx, const ARGS& args) {
  const VERSION_INFO& v = ctx.settings.version;
  std::string usage = usage_text(v, "snapshot");
  if (args.size() < 2) return syntax_error(ctx, usage, "Not enough parameters");
  const std::string& sub = args[1];
  // Before 4.1.6 the word list is refused as an invalid parameter. This and the other word checks
  // need no store, so they run before the lock is taken.
  bool known = sub == "take" || sub == "delete" || sub == "restore" || sub == "restorecurrent" ||
               (sub == "list" && v.at_least(4, 1, 6));
  if (!known) return syntax_error(ctx, usage, "Invalid parameter '" + sub + "'");
  STORE_LOCK lock(ctx.home);
  ctx.store.load();
  MACHINE* m = ctx.store.find_machine(args[0]);
  if (!m) return com_error(ctx, machine_not_found(ctx, args[0], "VBoxManageSnapshot.cpp"));
  if (sub == "take") return take(ctx, *m, args);
  if (sub == "delete") return remove(ctx, *m, args);
  if (sub == "list") return list(ctx, *m, args);
  if (sub == "restorecurrent") {
    SNAPSHOT* s = m->find_snapshot(m->current_snapshot);
    if (!s) return no_snapshots(ctx);
    return restore(ctx, *m, s);
  }
  if (args.size() < 3) return syntax_error(ctx, usage, "Missing snapshot name");
  // Only restore is left here, as the other words have returned above.
  SNAPSHOT* s = find_or_report(ctx, *m, args[2]);
  return s ? restore(ctx, *m, s) : 1;
}

}  // namespace vboxsim
