// showvminfo, showhdinfo, and the medium lookup the storage commands share.
#include <cctype>
#include <strings.h>
#include <sys/stat.h>

#include "tools/vboxmanage/commands.h"
#include "tools/vboxmanage/machine_state.h"
#include "tools/vboxmanage/usage.h"

namespace vboxsim {

namespace {

// Turns stored machines, disks and guest OS types into the text printed by showvminfo and
// showhdinfo, and resolves a disk given by UUID or path. Both commands check their arguments, take
// the store lock, load the store, build the whole text in a string, save and then print. Most
// helpers append to or return strings and compare the configured version to pick wording, quoting
// and which lines appear. A session pointer travels through the showvminfo helpers; null means
// there is no session, and stored values are printed instead of live ones. The OS type table and
// the medium lookup are shared with other commands.
struct OS_TYPE_ROW {
  const char* id;
  const char* description;
  const char* family;
  const char* family_description;
  bool is_64_bit;
};

// Each OS_TYPE entry of the included list expands to one row, so the macro's argument order must
// match the struct's field order. The order of the list is also the order in which
// os_types_listing prints.
const OS_TYPE_ROW OS_TYPES[] = {
#define OS_TYPE(id, description, family, family_description, is_64_bit) \
  {id, description, family, family_description, is_64_bit},
#include "tools/vboxmanage/os_types.inc"
#undef OS_TYPE
};

std::string on_off(bool b) { return b ? "on" : "off"; }

// 4.3+ escapes '"' and '\' in string values.
std::string q(const VERSION_INFO& v, const std::string& s) {
  // Before 4.3 the text is only wrapped in quotes, so a quote inside a name reaches the output as
  // it is.
  if (!v.at_least(4, 3, 0)) return "\"" + s + "\"";
  std::string out = "\"";
  for (char c : s) {
    // The backslash goes in front of the character it protects: a"b becomes "a\"b" and a\b becomes
    // "a\\b".
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string controller_type_text(const STORAGE_CONTROLLER& c) { return c.type; }

// Gives the ceiling for the bus, which is separate from the configured port_count printed beside
// it. A bus not listed here, IDE among them, gets 2.
int controller_max_ports(const STORAGE_CONTROLLER& c) {
  if (c.bus == "SATA") return 30;
  if (c.bus == "SAS" || c.bus == "PCIe") return 255;
  if (c.bus == "SCSI") return 16;
  if (c.bus == "Floppy") return 1;
  if (c.bus == "USB") return 8;
  return 2;
}

// Sets how many device numbers storage_lines tries on each port: 0 and 1 on IDE and Floppy, only 0
// elsewhere.
int devices_per_port(const STORAGE_CONTROLLER& c) {
  return c.bus == "IDE" || c.bus == "Floppy" ? 2 : 1;
}

// Works in two passes: numbered property lines for the controllers first, then one entry per port
// and device slot, keyed by the controller's name instead of its number.
void storage_lines(CONTEXT& ctx, const MACHINE& m, std::string& o) {
  const VERSION_INFO& v = ctx.settings.version;
  for (size_t i = 0; i < m.hw.controllers.size(); i++) {
    const STORAGE_CONTROLLER& c = m.hw.controllers[i];
    std::string n = std::to_string(i);
    o += "storagecontrollername" + n + "=" + q(v, c.name) + "\n";
    o += "storagecontrollertype" + n + "=" + q(v, controller_type_text(c)) + "\n";
    o += "storagecontrollerinstance" + n + "=\"0\"\n";
    o += "storagecontrollermaxportcount" + n + "=\"" + std::to_string(controller_max_ports(c)) + "\"\n";
    o += "storagecontrollerportcount" + n + "=\"" + std::to_string(c.port_count) + "\"\n";
    o += "storagecontrollerbootable" + n + "=\"" + on_off(c.bootable) + "\"\n";
  }
  for (const STORAGE_CONTROLLER& c : m.hw.controllers) {
    for (int port = 0; port < c.port_count; port++) {
      for (int dev = 0; dev < devices_per_port(c); dev++) {
        std::string slot = std::to_string(port) + "-" + std::to_string(dev);
        const ATTACHMENT* a = nullptr;
        for (const ATTACHMENT& x : m.hw.attachments) {
          // Attachments refer to their controller by name, so the name must match exactly. The
          // loop does not stop at a hit, so the last of several matches would be used.
          if (x.controller == c.name && x.port == port && x.device == dev) a = &x;
        }
        if (!a) {
          // Empty SATA slots are listed for ports 0 to 2 only. A SATA controller with 30 ports and
          // nothing attached gives three "none" lines, while the other buses list every empty
          // slot.
          if (c.bus != "SATA" || port < 3) o += q(v, c.name + "-" + slot) + "=\"none\"\n";
          continue;
        }
        // An attachment without a medium UUID is a drive with nothing in it, which differs from a
        // slot that has no attachment at all.
        if (a->medium_uuid.empty()) {
          o += q(v, c.name + "-" + slot) + "=\"emptydrive\"\n";
          continue;
        }
        const MEDIUM* md = ctx.store.find_medium(a->medium_uuid);
        // When the store does not know the medium, its UUID stands in for the location, so the
        // slot still gets a line.
        o += q(v, c.name + "-" + slot) + "=" + q(v, md ? md->location : a->medium_uuid) + "\n";
        o += q(v, c.name + "-ImageUUID-" + slot) + "=" + q(v, a->medium_uuid) + "\n";
      }
    }
  }
}

// Prints eight adapters, numbered from 1 in the output and from 0 in the array. Lines common to
// the attached kinds come first, and the NAT-only lines end the block.
void nic_lines(CONTEXT& ctx, const MACHINE& m, const SESSION* s, std::string& o) {
  const VERSION_INFO& v = ctx.settings.version;
  for (int i = 0; i < 8; i++) {
    const NIC& n = m.hw.nics[i];
    std::string k = std::to_string(i + 1);
    // An unattached adapter gets this single line; its MAC address, type and speed are left out.
    if (n.attachment == "none") {
      o += "nic" + k + "=\"none\"\n";
      continue;
    }
    if (n.attachment == "nat") o += "natnet" + k + "=\"nat\"\n";
    if (n.attachment == "bridged") o += "bridgeadapter" + k + "=" + q(v, n.bridge_adapter) + "\n";
    o += "macaddress" + k + "=\"" + n.mac + "\"\n";
    // Only the first adapter has a live cable state in the session. Adapters 2 to 8 show the
    // stored setting even when a session exists.
    bool cable = (i == 0 && s) ? s->cable : n.cable;
    o += "cableconnected" + k + "=\"" + on_off(cable) + "\"\n";
    o += "nic" + k + "=\"" + n.attachment + "\"\n";
    o += "nictype" + k + "=\"" + n.type + "\"\n";
    o += "nicspeed" + k + "=\"" + std::to_string(n.speed) + "\"\n";
    if (n.attachment != "nat") continue;
    o += "mtu=\"0\"\nsockSnd=\"64\"\nsockRcv=\"64\"\ntcpWndSnd=\"64\"\ntcpWndRcv=\"64\"\n";
    // Rules are numbered from 0 within their adapter, unlike the adapters themselves. A rule named
    // ssh from host port 2222 to guest port 22 with both addresses empty prints
    // Forwarding(0)="ssh,tcp,,2222,,22".
    for (size_t r = 0; r < n.rules.size(); r++) {
      const NAT_RULE& x = n.rules[r];
      o += "Forwarding(" + std::to_string(r) + ")=\"" + x.name + "," + x.proto + "," + x.host_ip +
           "," + std::to_string(x.host_port) + "," + x.guest_ip + "," +
           std::to_string(x.guest_port) + "\"\n";
    }
  }
}

void device_lines(CONTEXT& ctx, const MACHINE& m, const SESSION* s, std::string& o) {
  const VERSION_INFO& v = ctx.settings.version;
  const HARDWARE& h = m.hw;
  o += "hidpointing=\"ps2mouse\"\nhidkeyboard=\"ps2kbd\"\n";
  for (int i = 0; i < 4; i++) {
    o += "uart" + std::to_string(i + 1) + "=\"" + (h.uart[i] ? "0x03f8,4" : "off") + "\"\n";
  }
  for (int i = 0; i < 2; i++) {
    o += "lpt" + std::to_string(i + 1) + "=\"" + (h.lpt[i] ? "0x0378,7" : "off") + "\"\n";
  }
  o += "audio=\"" + (h.audio_enabled ? h.audio_driver : std::string("none")) + "\"\n";
  o += "audio_in=\"false\"\naudio_out=\"false\"\n";
  o += "clipboard=\"" + h.clipboard + "\"\ndraganddrop=\"" + h.draganddrop + "\"\n";
  o += "vrde=\"" + on_off(h.vrde) + "\"\n";
  if (h.vrde) {
    // The port in use is known only with a session; otherwise -1 is printed. This value has no
    // quotes, while vrdeports below shows the configured text in quotes.
    o += "vrdeport=" + (s ? h.vrde_port : std::string("-1")) + "\n";
    o += "vrdeports=\"" + h.vrde_port + "\"\n";
    o += "vrdeaddress=\"0.0.0.0\"\nvrdeauthtype=\"" + h.vrde_auth_type + "\"\n";
    o += "vrdemulticon=\"off\"\nvrdereusecon=\"off\"\nvrdevideochannel=\"off\"\n";
  }
  o += "usb=\"" + on_off(h.usb_ohci) + "\"\nehci=\"off\"\nxhci=\"off\"\n";
  for (size_t i = 0; i < h.shared_folders.size(); i++) {
    std::string k = std::to_string(i + 1);
    o += "SharedFolderNameMachineMapping" + k + "=" + q(v, h.shared_folders[i].name) + "\n";
    o += "SharedFolderPathMachineMapping" + k + "=" + q(v, h.shared_folders[i].host_path) + "\n";
  }
  // Covers 7.0.0 up to and including 7.0.14. The unusual layout, with a leading blank and a bare
  // rec_screen0 line, is part of the output for those versions.
  if (v.at_least(7, 0, 0) && !v.at_least(7, 0, 15)) {
    o += "recording_enabled=\"off\"\nrecording_screens=1\n rec_screen0\nrec_screen_enabled=\"on\"\n";
  }
  if (!h.description.empty()) {
    // Descriptions are escaped from 5.0 on, later than other strings: on 4.3 a quote in a machine
    // name is escaped by q, but one in the description is not.
    o += "description=" + (v.at_least(5, 0, 0) ? q(v, h.description) : "\"" + h.description + "\"") + "\n";
  }
  o += "GuestMemoryBalloon=0\n";
}

// Walks the snapshot tree depth first, printing each parent before its children. The key of a
// snapshot is its parent's key plus its 1-based position among its siblings, and current_key
// receives the key of the machine's current snapshot.
void snapshot_lines(const VERSION_INFO& v, const MACHINE& m, const std::vector<SNAPSHOT>& list,
                    const std::string& suffix, std::string& current_key, std::string& o) {
  for (size_t i = 0; i < list.size(); i++) {
    const SNAPSHOT& s = list[i];
    std::string key = suffix;
    // The top-level list is recognised by address, so the first call must pass m.snapshots itself
    // and not a copy. Top-level entries keep the empty suffix: the root prints SnapshotName, its
    // second child SnapshotName-2, and that child's first child SnapshotName-2-1.
    if (&list != &m.snapshots) key += "-" + std::to_string(i + 1);
    o += "SnapshotName" + key + "=" + q(v, s.name) + "\n";
    o += "SnapshotUUID" + key + "=\"" + s.uuid + "\"\n";
    if (!s.description.empty()) o += "SnapshotDescription" + key + "=" + q(v, s.description) + "\n";
    // Stays untouched when no snapshot matches, so the caller has to start with an empty string.
    if (s.uuid == m.current_snapshot) current_key = "SnapshotName" + key;
    snapshot_lines(v, m, s.children, key, current_key, o);
  }
}

// Builds the key=value form. The settings come first, followed by the storage, adapter, device and
// snapshot sections, each appended to the same string by its own helper.
std::string machine_readable(CONTEXT& ctx, MACHINE& m, const std::string& state, const SESSION* s) {
  const VERSION_INFO& v = ctx.settings.version;
  const HARDWARE& h = m.hw;
  std::string o = "name=" + q(v, m.name) + "\n";
  // From 7.0.0 to 7.0.14 this line has the look of the human-readable report; from 7.0.15 it
  // becomes a quoted key=value pair. Earlier versions print neither.
  if (v.at_least(7, 0, 0) && !v.at_least(7, 0, 15)) o += "Encryption:     disabled\n";
  if (v.at_least(7, 0, 15)) o += "encryption=\"disabled\"\n";
  o += "groups=\"/\"\n";
  std::string desc = os_type_description(h.os_type);
  // An id missing from the OS type table has an empty description, so the raw id is printed
  // instead.
  o += "ostype=" + q(v, desc.empty() ? h.os_type : desc) + "\n";
  o += "UUID=\"" + m.uuid + "\"\n";
  o += "CfgFile=" + q(v, m.settings_file) + "\n";
  o += "SnapFldr=" + q(v, m.snapshot_folder()) + "\n";
  o += "LogFldr=" + q(v, m.log_folder()) + "\n";
  o += "hardwareuuid=\"" + m.uuid + "\"\n";
  o += "memory=" + std::to_string(h.memory_mb) + "\npagefusion=\"off\"\nvram=8\n";
  // The session's cap wins over the stored one, so a change made to the running machine shows up
  // here.
  int cap = s ? s->cpu_cap : h.cpu_cap;
  o += "cpuexecutioncap=" + std::to_string(cap) + "\nhpet=\"off\"\nchipset=\"piix3\"\n";
  o += "firmware=\"BIOS\"\ncpus=" + std::to_string(h.cpus) + "\npae=\"on\"\nlongmode=\"on\"\n";
  o += "triplefaultreset=\"off\"\napic=\"on\"\nx2apic=\"off\"\ncpuid-portability-level=0\n";
  o += "bootmenu=\"messageandmenu\"\n";
  for (int i = 0; i < 4; i++) o += "boot" + std::to_string(i + 1) + "=\"" + h.boot[i] + "\"\n";
  o += "acpi=\"" + on_off(h.acpi) + "\"\nioapic=\"" + on_off(h.ioapic) + "\"\n";
  o += "biosapic=\"apic\"\nbiossystemtimeoffset=0\nrtcuseutc=\"off\"\n";
  o += "hwvirtex=\"" + on_off(h.hwvirtex) + "\"\nnestedpaging=\"on\"\nlargepages=\"off\"\n";
  o += "vtxvpid=\"on\"\nvtxux=\"on\"\n";
  o += "VMState=\"" + state + "\"\n";
  // A session may exist without a recorded change time, hence the test for an empty string as well
  // as for null.
  std::string change = s && !s->state_change_time.empty() ? s->state_change_time : m.last_state_change;
  o += "VMStateChangeTime=\"" + change + "\"\n";
  if (state == "saved") o += "VMStateFile=" + q(v, m.state_file) + "\n";
  o += "monitorcount=1\n";
  storage_lines(ctx, m, o);
  nic_lines(ctx, m, s, o);
  device_lines(ctx, m, s, o);
  if (!m.snapshots.empty()) {
    std::string current_key;
    // Must run before the CurrentSnapshotNode line, because it is the walk that fills current_key.
    // For the root's first child the node is SnapshotName-1.
    snapshot_lines(v, m, m.snapshots, "", current_key, o);
    const SNAPSHOT* cur = m.find_snapshot(m.current_snapshot);
    if (cur) {
      o += "CurrentSnapshotName=" + q(v, cur->name) + "\n";
      o += "CurrentSnapshotUUID=\"" + cur->uuid + "\"\n";
      o += "CurrentSnapshotNode=\"" + current_key + "\"\n";
    }
  }
  return o;
}

// Rewords just the states whose internal name runs two words together; other names are printed
// unchanged.
std::string human_state(const std::string& state) {
  if (state == "poweroff") return "powered off";
  if (state == "gurumeditation") return "guru meditation";
  if (state == "livesnapshotting") return "live snapshotting";
  return state;
}

// Builds the short labelled report. Values are printed without quotes or escapes, and the session
// replaces the stored CPU cap and change time as in machine_readable.
std::string human_readable(CONTEXT& ctx, MACHINE& m, const std::string& state, const SESSION* s) {
  const HARDWARE& h = m.hw;
  std::string desc = os_type_description(h.os_type);
  std::string change = s && !s->state_change_time.empty() ? s->state_change_time : m.last_state_change;
  std::string o;
  o += "Name:            " + m.name + "\n";
  o += "Groups:          /\n";
  o += "Guest OS:        " + (desc.empty() ? h.os_type : desc) + "\n";
  o += "UUID:            " + m.uuid + "\n";
  o += "Config file:     " + m.settings_file + "\n";
  o += "Snapshot folder: " + m.snapshot_folder() + "\n";
  o += "Log folder:      " + m.log_folder() + "\n";
  o += "Hardware UUID:   " + m.uuid + "\n";
  o += "Memory size:     " + std::to_string(h.memory_mb) + "MB\n";
  o += "Number of CPUs:  " + std::to_string(h.cpus) + "\n";
  o += "CPU exec cap:    " + std::to_string(s ? s->cpu_cap : h.cpu_cap) + "%\n";
  o += "State:           " + human_state(state) + " (since " + change + ")\n";
  (void)ctx;
  return o;
}

// Judges by the file name alone and never opens the file. The extension is compared in lower case,
// so disk.VMDK gives VMDK; an unknown or absent one gives VDI for a hard disk and RAW for other
// devices.
std::string format_of(const std::string& path, const std::string& device) {
  size_t dot = path.rfind('.');
  std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
  // The cast to unsigned char matters for bytes above 127, since tolower is undefined for negative
  // values other than EOF.
  for (char& c : ext) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  if (ext == "vmdk") return "VMDK";
  if (ext == "vhd") return "VHD";
  if (ext == "vdi") return "VDI";
  return device == "HardDisk" ? "VDI" : "RAW";
}

long long size_mb(const std::string& path) {
  struct stat st;
  // A file that cannot be examined counts as 0 MB, so the report is still produced.
  if (stat(path.c_str(), &st) != 0) return 0;
  long long sz = static_cast<long long>(st.st_size);
  // Rounds up to whole megabytes: 1 byte gives 1, 1048576 bytes give 1, 1048577 give 2, and an
  // empty file gives 0.
  return (sz + 1024 * 1024 - 1) / (1024 * 1024);
}

// A missing file takes precedence over any lock. After that the first live user decides, and a
// medium without one is plain "created".
std::string medium_state(CONTEXT& ctx, const MEDIUM& md) {
  if (!path_exists(md.location)) return "inaccessible";
  for (const STORE::USAGE& u : ctx.store.medium_usage(md.uuid)) {
    SESSION s;
    // A lock needs three things: the medium is in current use, not just held by a snapshot, the
    // machine has a session record, and that session's process is alive. The order matters, as
    // s.pid is filled by read_session.
    if (u.current && ctx.store.read_session(u.machine->uuid, s) && process_alive(s.pid)) {
      return md.device == "HardDisk" ? "locked write" : "locked read";
    }
  }
  return "created";
}

// Prints one line per machine, with the label on the first and matching indentation on the rest.
// The snapshots that use the medium follow in brackets. Nothing is printed, not even the label,
// when no machine uses it.
std::string usage_lines(CONTEXT& ctx, const MEDIUM& md, const std::string& first_label,
                        const std::string& indent) {
  std::string o;
  bool first = true;
  for (const STORE::USAGE& u : ctx.store.medium_usage(md.uuid)) {
    o += (first ? first_label : indent) + u.machine->name + " (UUID: " + u.machine->uuid + ")";
    for (const SNAPSHOT* s : u.snapshots) o += " [" + s->name + " (UUID: " + s->uuid + ")]";
    o += "\n";
    first = false;
  }
  return o;
}

std::string medium_info(CONTEXT& ctx, const MEDIUM& md) {
  const VERSION_INFO& v = ctx.settings.version;
  std::string variant = md.format == "RAW" ? "fixed default" : "dynamic default";
  // One number, the rounded file size, serves for both the capacity and the size on disk in either
  // layout.
  std::string mb = std::to_string(size_mb(md.location)) + " MBytes";
  std::string o;
  // The layout before 4.3 has wider labels, a yes/no accessibility line in place of the state, and
  // the users placed ahead of the location. Indents passed to usage_lines must match the label
  // width of each layout.
  if (!v.at_least(4, 3, 0)) {
    o += "UUID:                 " + md.uuid + "\n";
    o += "Accessible:           " + std::string(path_exists(md.location) ? "yes" : "no") + "\n";
    o += "Logical size:         " + mb + "\n";
    o += "Current size on disk: " + mb + "\n";
    o += "Type:                 normal (base)\n";
    o += "Storage format:       " + md.format + "\n";
    o += "Format variant:       " + variant + "\n";
    o += usage_lines(ctx, md, "In use by VMs:        ", "                      ");
    o += "Location:             " + md.location + "\n";
    return o;
  }
  o += "UUID:           " + md.uuid + "\n";
  o += "Parent UUID:    base\n";
  o += "State:          " + medium_state(ctx, md) + "\n";
  o += "Type:           normal (base)\n";
  o += "Location:       " + md.location + "\n";
  o += "Storage format: " + md.format + "\n";
  o += "Format variant: " + variant + "\n";
  o += "Capacity:       " + mb + "\n";
  o += "Size on disk:   " + mb + "\n";
  if (v.at_least(5, 0, 0)) o += "Encryption:     disabled\n";
  o += usage_lines(ctx, md, "In use by VMs:  ", "                ");
  return o;
}

}  // namespace

// Ignores case when matching the id. The empty string means the id is unknown, and callers such as
// check_os_type rely on that.
std::string os_type_description(const std::string& id) {
  for (const auto& t : OS_TYPES) {
    if (strcasecmp(id.c_str(), t.id) == 0) return t.description;
  }
  return "";
}

std::string os_types_listing() {
  std::string o;
  for (const OS_TYPE_ROW& t : OS_TYPES) {
    o += std::string("ID:          ") + t.id + "\n";
    o += std::string("Description: ") + t.description + "\n";
    o += std::string("Family ID:   ") + t.family + "\n";
    o += std::string("Family Desc: ") + t.family_description + "\n";
    o += std::string("64 bit:      ") + (t.is_64_bit ? "true" : "false") + "\n\n";
  }
  return o;
}

// Finds a medium or adds a new entry for it. The caller must hold the store lock, have loaded the
// store, and save it afterwards, since nothing is written here. The result points into
// ctx.store.media and is not the caller's to free; null means the error has already been reported.
MEDIUM* open_medium(CONTEXT& ctx, const std::string& key, const std::string& device,
                    const std::string& context_file) {
  // The key is tried as given first, so that a UUID is found before it could be taken for a
  // relative path. The second lookup catches a known file named by a relative path.
  if (MEDIUM* m = ctx.store.find_medium(key)) return m;
  std::string path = absolute_path(key);
  if (MEDIUM* m = ctx.store.find_medium(path)) return m;
  // A directory is refused with the same message as a missing file.
  if (!path_exists(path) || is_directory(path)) {
    COM_ERROR e;
    e.text = "Could not find file for the medium '" + path + "' (VERR_FILE_NOT_FOUND)";
    e.code_name = "VBOX_E_FILE_ERROR";
    e.code = VBOX_E_FILE_ERROR;
    e.component = component(ctx.settings.version, "Medium");
    e.interface_name = "IMedium";
    e.context = "OpenMedium(Bstr(pszFilenameOrUuid).raw(), enmDevType, enmAccessMode, "
                "fForceNewUuidOnOpen, pMedium.asOutParam())";
    e.file = context_file;
    com_error(ctx, e);
    return nullptr;
  }
  MEDIUM m;
  // An unknown file gets a fresh UUID here. It stays the same on later calls only if the caller
  // saves the store.
  m.uuid = new_uuid();
  m.location = path;
  m.device = device;
  m.format = format_of(path, device);
  ctx.store.media.push_back(m);
  return &ctx.store.media.back();
}

int cmd_showvminfo(CONTEXT& ctx, const ARGS& args) {
  const VERSION_INFO& v = ctx.settings.version;
  std::string name;
  bool mr = false;
  for (const std::string& a : args) {
    // The single-dash spelling is accepted only before 5.0; later versions reject it as an unknown
    // option.
    if (a == "--machinereadable" || (a == "-machinereadable" && !v.at_least(5, 0, 0))) mr = true;
    else if (a == "--details") continue;
    else if (a[0] == '-' || !name.empty()) {
      return syntax_error(ctx, usage_text(v, "showvminfo"),
                          v.at_least(4, 3, 0) ? "unknown option: " + a : "Invalid parameter '" + a + "'");
    } else name = a;
  }
  if (name.empty()) return syntax_error(ctx, usage_text(v, "showvminfo"), "VM name or UUID required");
  STORE_LOCK lock(ctx.home);
  ctx.store.load();
  MACHINE* m = ctx.store.find_machine(name);
  if (!m) {
    COM_ERROR e = machine_not_found(ctx, name, "VBoxManageInfo.cpp");
    e.context = "FindMachine(Bstr(VMNameOrUuid).raw(), machine.asOutParam())";
    return com_error(ctx, e);
  }
  SESSION s;
  bool has = false;
  // Fills s only when a session is found, which has tells. Running between load and save means
  // that changes it makes to the store are kept.
  std::string state = current_state(ctx.store, *m, &s, &has);
  ctx.store.save();
  // The formatters get null unless a session was found, so they never read the unfilled s.
  ctx.con.out(mr ? machine_readable(ctx, *m, state, has ? &s : nullptr)
                 : human_readable(ctx, *m, state, has ? &s : nullptr));
  return 0;
}

int cmd_showhdinfo(CONTEXT& ctx, const ARGS& args) {
  const VERSION_INFO& v = ctx.settings.version;
  if (args.size() != 1 || args[0].empty() || args[0][0] == '-') {
    if (args.empty()) return syntax_error(ctx, usage_text(v, "showhdinfo"), "Disk name or UUID required");
    // Reached by an option, an empty name or too many arguments; the last argument is the one
    // named in the message.
    return syntax_error(ctx, usage_text(v, "showhdinfo"), "unknown option: " + args.back());
  }
  STORE_LOCK lock(ctx.home);
  ctx.store.load();
  MEDIUM* md = open_medium(ctx, args[0], "HardDisk", "VBoxManageDisk.cpp");
  if (!md) return 1;
  // The text is finished before the save, while md is known to point at the entry open_medium
  // returned. That entry may be new, which is why a command that only shows information saves the
  // store.
  std::string text = medium_info(ctx, *md);
  ctx.store.save();
  ctx.con.out(text);
  return 0;
}

}  // namespace vboxsim
