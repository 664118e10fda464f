/*
 * Converts the VM model to and from its XML settings tree and the session to and from key=value
 * text, and supplies uuids, timestamps and lookups. The XML functions come in pairs that share
 * element and attribute names, so a change to one side needs the same change on the other.
 * machine_to_xml and snapshot_to_xml both go through hardware_to_xml, which gives each snapshot a
 * full hardware description of its own. Uuids are bare in memory and in braces in the XML. Readers
 * fill missing attributes with defaults, and only machine_from_xml reports an error.
 */
#include "tools/vboxmanage/model.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <random>
#include <sstream>
#include <sys/time.h>
#include <unistd.h>

#include "lib/error_numbers.h"

namespace vboxsim {

// The pointer leads into the controllers vector, so adding or removing a controller can make it
// invalid. The same holds for the other find functions and their lists.
STORAGE_CONTROLLER* HARDWARE::find_controller(const std::string& name) {
  for (auto& c : controllers) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// An attachment refers to its controller by name, so renaming a controller means updating its
// attachments as well.
ATTACHMENT* HARDWARE::find_attachment(const std::string& controller, int port, int device) {
  for (auto& a : attachments) {
    if (a.controller == controller && a.port == port && a.device == device) return &a;
  }
  return nullptr;
}

BANDWIDTH_GROUP* HARDWARE::find_bandwidth_group(const std::string& name) {
  for (auto& g : bandwidth_groups) {
    if (g.name == name) return &g;
  }
  return nullptr;
}

// "/vms/a/a.vbox" gives "/vms/a", and a bare file name gives ".". The log, snapshot and guest disk
// paths all hang off this folder, so they follow settings_file when it changes.
std::string MACHINE::folder() const {
  size_t slash = settings_file.rfind('/');
  return slash == std::string::npos ? "." : settings_file.substr(0, slash);
}

std::string MACHINE::log_folder() const { return folder() + "/Logs"; }
std::string MACHINE::snapshot_folder() const { return folder() + "/Snapshots"; }
std::string MACHINE::guest_disk() const { return folder() + "/GuestDisk"; }

namespace {

// Searches depth first, each snapshot before its children and its whole subtree before the next
// sibling. With duplicate names the first one in that order is returned.
SNAPSHOT* find_in(std::vector<SNAPSHOT>& list, const std::string& key, bool by_name) {
  for (SNAPSHOT& s : list) {
    if ((by_name ? s.name : s.uuid) == key) return &s;
    if (SNAPSHOT* c = find_in(s.children, key, by_name)) return c;
  }
  return nullptr;
}

// parent is the snapshot that owns list, null at the top level. A null result therefore means
// either a top-level snapshot or a uuid that is not in the tree; callers that need to tell them
// apart must look the uuid up first.
SNAPSHOT* parent_in(std::vector<SNAPSHOT>& list, SNAPSHOT* parent, const std::string& uuid) {
  for (SNAPSHOT& s : list) {
    if (s.uuid == uuid) return parent;
    if (SNAPSHOT* p = parent_in(s.children, &s, uuid)) return p;
  }
  return nullptr;
}

std::string braced(const std::string& uuid) { return "{" + uuid + "}"; }

// Text without a pair of braces comes back unchanged, so both "{ab}" and "ab" give "ab". An empty
// uuid would be written as "{}" by braced, which is why optional uuids are tested for empty before
// they are written.
std::string unbraced(const std::string& s) {
  if (s.size() >= 2 && s.front() == '{' && s.back() == '}') return s.substr(1, s.size() - 2);
  return s;
}

void nic_to_xml(const NIC& n, int slot, XML_NODE& network) {
  XML_NODE& a = network.add("Adapter");
  a.set("slot", slot);
  // Derived from the attachment for the file's sake; nic_from_xml does not read it back.
  a.set_bool("enabled", n.attachment != "none");
  a.set("MACAddress", n.mac);
  a.set_bool("cable", n.cable);
  a.set("type", n.type);
  a.set("speed", static_cast<long long>(n.speed));
  a.set("attachment", n.attachment);
  if (!n.bandwidth_group.empty()) a.set("bandwidthGroup", n.bandwidth_group);
  if (!n.bridge_adapter.empty()) a.add("BridgedInterface").set("name", n.bridge_adapter);
  XML_NODE& nat = a.add("NAT");
  nat.set_bool("dns-proxy", n.dns_proxy);
  for (const NAT_RULE& r : n.rules) {
    XML_NODE& f = nat.add("Forwarding");
    f.set("name", r.name);
    f.set("proto", r.proto);
    f.set("hostip", r.host_ip);
    f.set("hostport", r.host_port);
    f.set("guestip", r.guest_ip);
    f.set("guestport", r.guest_port);
  }
}

// Expects a freshly reset NIC: rules are appended, and bridge_adapter is set only when its element
// is present. hardware_from_xml sees to that by resetting the whole HARDWARE first.
void nic_from_xml(const XML_NODE& a, NIC& n) {
  n.attachment = a.attr("attachment", "none");
  n.mac = a.attr("MACAddress");
  n.cable = a.attr_bool("cable", true);
  n.type = a.attr("type", "82540EM");
  n.speed = static_cast<uint32_t>(a.attr_int("speed", 0));
  n.bandwidth_group = a.attr("bandwidthGroup");
  if (const XML_NODE* b = a.child("BridgedInterface")) n.bridge_adapter = b->attr("name");
  if (const XML_NODE* nat = a.child("NAT")) {
    n.dns_proxy = nat->attr_bool("dns-proxy", false);
    // Every child of NAT is taken as a forwarding rule, whatever its element name.
    for (const XML_NODE& f : nat->children) {
      NAT_RULE r;
      r.name = f.attr("name");
      r.proto = f.attr("proto");
      r.host_ip = f.attr("hostip");
      r.host_port = static_cast<int>(f.attr_int("hostport", 0));
      r.guest_ip = f.attr("guestip");
      r.guest_port = static_cast<int>(f.attr_int("guestport", 0));
      n.rules.push_back(r);
    }
  }
}

// Nests the flat attachment list under the controllers by matching names. An attachment that names
// no existing controller is not written and so is gone after the next load.
void storage_to_xml(const HARDWARE& hw, XML_NODE& parent) {
  XML_NODE& scs = parent.add("StorageControllers");
  for (const STORAGE_CONTROLLER& c : hw.controllers) {
    XML_NODE& e = scs.add("StorageController");
    e.set("name", c.name);
    e.set("bus", c.bus);
    e.set("type", c.type);
    e.set("PortCount", c.port_count);
    e.set_bool("useHostIOCache", c.host_io_cache);
    e.set_bool("Bootable", c.bootable);
    for (const ATTACHMENT& a : hw.attachments) {
      if (a.controller != c.name) continue;
      XML_NODE& d = e.add("AttachedDevice");
      d.set("type", a.type);
      d.set("port", a.port);
      d.set("device", a.device);
      // A device without a medium, such as an empty drive, gets no Image element, and the reader
      // then leaves medium_uuid empty.
      if (!a.medium_uuid.empty()) d.add("Image").set("uuid", braced(a.medium_uuid));
    }
  }
}

void storage_from_xml(const XML_NODE& scs, HARDWARE& hw) {
  for (const XML_NODE& e : scs.children) {
    STORAGE_CONTROLLER c;
    c.name = e.attr("name");
    c.bus = e.attr("bus");
    c.type = e.attr("type");
    c.port_count = static_cast<int>(e.attr_int("PortCount", 1));
    c.host_io_cache = e.attr_bool("useHostIOCache", true);
    c.bootable = e.attr_bool("Bootable", true);
    hw.controllers.push_back(c);
    for (const XML_NODE& d : e.children) {
      ATTACHMENT a;
      // The link by name is rebuilt from the enclosing element, as the attachment's own element
      // does not hold it.
      a.controller = c.name;
      a.type = d.attr("type");
      a.port = static_cast<int>(d.attr_int("port", 0));
      a.device = static_cast<int>(d.attr_int("device", 0));
      if (const XML_NODE* img = d.child("Image")) a.medium_uuid = unbraced(img->attr("uuid"));
      hw.attachments.push_back(a);
    }
  }
}

void flags_to_xml(const HARDWARE& hw, XML_NODE& h) {
  // add returns a reference to a node held by its parent. Each element is filled before the next
  // sibling is added, because growing the parent's list may move the nodes; keep to that order
  // when adding elements.
  XML_NODE& cpu = h.add("CPU");
  cpu.set("count", hw.cpus);
  cpu.set("executionCap", hw.cpu_cap);
  cpu.add("HardwareVirtEx").set_bool("enabled", hw.hwvirtex);
  h.add("Memory").set("RAMSize", hw.memory_mb);
  XML_NODE& boot = h.add("Boot");
  for (int i = 0; i < 4; i++) {
    XML_NODE& o = boot.add("Order");
    // Boot positions count from 1 in the XML, while the UART, LPT and network slots count from 0.
    o.set("position", i + 1);
    o.set("device", hw.boot[i]);
  }
  XML_NODE& bios = h.add("BIOS");
  bios.add("ACPI").set_bool("enabled", hw.acpi);
  bios.add("IOAPIC").set_bool("enabled", hw.ioapic);
  h.add("USB").set_bool("ohci", hw.usb_ohci);
  XML_NODE& uart = h.add("UART");
  for (int i = 0; i < 4; i++) {
    XML_NODE& p = uart.add("Port");
    p.set("slot", i);
    p.set_bool("enabled", hw.uart[i]);
  }
  XML_NODE& lpt = h.add("LPT");
  for (int i = 0; i < 2; i++) {
    XML_NODE& p = lpt.add("Port");
    p.set("slot", i);
    p.set_bool("enabled", hw.lpt[i]);
  }
  XML_NODE& audio = h.add("AudioAdapter");
  audio.set("driver", hw.audio_driver);
  audio.set_bool("enabled", hw.audio_enabled);
  h.add("Clipboard").set("mode", hw.clipboard);
  h.add("DragAndDrop").set("mode", hw.draganddrop);
  XML_NODE& rd = h.add("RemoteDisplay");
  rd.set_bool("enabled", hw.vrde);
  rd.set("port", hw.vrde_port);
  rd.set("extPack", hw.vrde_ext_pack);
  rd.set("authLibrary", hw.vrde_auth_library);
  rd.set("authType", hw.vrde_auth_type);
}

// There are two levels of default. A missing element leaves what HARDWARE itself sets, while an
// element without the attribute gets the value given here.
void flags_from_xml(const XML_NODE& h, HARDWARE& hw) {
  if (const XML_NODE* cpu = h.child("CPU")) {
    hw.cpus = static_cast<int>(cpu->attr_int("count", 1));
    hw.cpu_cap = static_cast<int>(cpu->attr_int("executionCap", 100));
    if (const XML_NODE* v = cpu->child("HardwareVirtEx")) hw.hwvirtex = v->attr_bool("enabled", true);
  }
  if (const XML_NODE* m = h.child("Memory")) hw.memory_mb = static_cast<int>(m->attr_int("RAMSize", 128));
  if (const XML_NODE* boot = h.child("Boot")) {
    for (const XML_NODE& o : boot->children) {
      long long pos = o.attr_int("position", 0);
      // A missing position reads as 0 and is skipped like any other number outside 1 to 4, which
      // keeps the index inside boot; position 4 fills boot[3].
      if (pos >= 1 && pos <= 4) hw.boot[pos - 1] = o.attr("device", "none");
    }
  }
  if (const XML_NODE* bios = h.child("BIOS")) {
    if (const XML_NODE* a = bios->child("ACPI")) hw.acpi = a->attr_bool("enabled", true);
    if (const XML_NODE* a = bios->child("IOAPIC")) hw.ioapic = a->attr_bool("enabled", false);
  }
  if (const XML_NODE* usb = h.child("USB")) hw.usb_ohci = usb->attr_bool("ohci", false);
  if (const XML_NODE* uart = h.child("UART")) {
    for (const XML_NODE& p : uart->children) {
      // The default of -1 makes a port without a slot fail the range test instead of overwriting
      // port 0.
      long long s = p.attr_int("slot", -1);
      if (s >= 0 && s < 4) hw.uart[s] = p.attr_bool("enabled", false);
    }
  }
  if (const XML_NODE* lpt = h.child("LPT")) {
    for (const XML_NODE& p : lpt->children) {
      long long s = p.attr_int("slot", -1);
      if (s >= 0 && s < 2) hw.lpt[s] = p.attr_bool("enabled", false);
    }
  }
  if (const XML_NODE* a = h.child("AudioAdapter")) {
    hw.audio_driver = a->attr("driver", "pulse");
    hw.audio_enabled = a->attr_bool("enabled", true);
  }
  if (const XML_NODE* c = h.child("Clipboard")) hw.clipboard = c->attr("mode", "disabled");
  if (const XML_NODE* d = h.child("DragAndDrop")) hw.draganddrop = d->attr("mode", "disabled");
  if (const XML_NODE* rd = h.child("RemoteDisplay")) {
    hw.vrde = rd->attr_bool("enabled", false);
    hw.vrde_port = rd->attr("port", "3389");
    hw.vrde_ext_pack = rd->attr("extPack");
    hw.vrde_auth_library = rd->attr("authLibrary");
    hw.vrde_auth_type = rd->attr("authType", "null");
  }
}

// parent is either the Machine or a Snapshot element. The description and the storage controllers
// become siblings of Hardware, not children of it, and hardware_from_xml looks for them there.
void hardware_to_xml(const HARDWARE& hw, XML_NODE& parent) {
  if (!hw.description.empty()) parent.add("Description").text = hw.description;
  XML_NODE& h = parent.add("Hardware");
  h.set("OSType", hw.os_type);
  flags_to_xml(hw, h);
  XML_NODE& net = h.add("Network");
  for (int i = 0; i < 8; i++) nic_to_xml(hw.nics[i], i, net);
  XML_NODE& sfs = h.add("SharedFolders");
  for (const SHARED_FOLDER& f : hw.shared_folders) {
    XML_NODE& e = sfs.add("SharedFolder");
    e.set("name", f.name);
    e.set("hostPath", f.host_path);
    e.set_bool("writable", f.writable);
    e.set_bool("autoMount", f.automount);
    if (!f.auto_mount_point.empty()) e.set("autoMountPoint", f.auto_mount_point);
  }
  XML_NODE& bw = h.add("IO").add("BandwidthGroups");
  for (const BANDWIDTH_GROUP& g : hw.bandwidth_groups) {
    XML_NODE& e = bw.add("BandwidthGroup");
    e.set("name", g.name);
    e.set("type", g.type);
    e.set("maxBytesPerSec", static_cast<long long>(g.max_bytes_per_sec));
  }
  storage_to_xml(hw, parent);
}

void hardware_from_xml(const XML_NODE& parent, HARDWARE& hw) {
  // Starts from defaults, since the lists below are appended to and elements that are absent set
  // nothing. Without this, loading into a used object would double the controllers and shared
  // folders.
  hw = HARDWARE();
  if (const XML_NODE* d = parent.child("Description")) hw.description = d->text;
  if (const XML_NODE* h = parent.child("Hardware")) {
    hw.os_type = h->attr("OSType", "Other");
    flags_from_xml(*h, hw);
    if (const XML_NODE* net = h->child("Network")) {
      for (const XML_NODE& a : net->children) {
        long long s = a.attr_int("slot", -1);
        if (s >= 0 && s < 8) nic_from_xml(a, hw.nics[s]);
      }
    }
    if (const XML_NODE* sfs = h->child("SharedFolders")) {
      for (const XML_NODE& e : sfs->children) {
        SHARED_FOLDER f;
        f.name = e.attr("name");
        f.host_path = e.attr("hostPath");
        f.writable = e.attr_bool("writable", true);
        f.automount = e.attr_bool("autoMount", false);
        f.auto_mount_point = e.attr("autoMountPoint");
        hw.shared_folders.push_back(f);
      }
    }
    const XML_NODE* io = h->child("IO");
    const XML_NODE* bw = io ? io->child("BandwidthGroups") : nullptr;
    // bw is tested in the loop condition, so a file without IO or BandwidthGroups simply gives no
    // groups.
    for (size_t i = 0; bw && i < bw->children.size(); i++) {
      const XML_NODE& e = bw->children[i];
      BANDWIDTH_GROUP g;
      g.name = e.attr("name");
      g.type = e.attr("type");
      g.max_bytes_per_sec = static_cast<uint64_t>(e.attr_int("maxBytesPerSec", 0));
      hw.bandwidth_groups.push_back(g);
    }
  }
  if (const XML_NODE* scs = parent.child("StorageControllers")) storage_from_xml(*scs, hw);
}

// Recurses through the tree. Nested snapshots are wrapped in a Snapshots element, whereas
// machine_to_xml puts the top-level ones straight under Machine.
void snapshot_to_xml(const SNAPSHOT& s, XML_NODE& parent) {
  XML_NODE& e = parent.add("Snapshot");
  e.set("uuid", braced(s.uuid));
  e.set("name", s.name);
  e.set("timeStamp", s.time_stamp);
  if (!s.state_file.empty()) e.set("stateFile", s.state_file);
  if (!s.description.empty()) e.add("SnapshotDescription").text = s.description;
  hardware_to_xml(s.hw, e);
  if (!s.children.empty()) {
    XML_NODE& kids = e.add("Snapshots");
    for (const SNAPSHOT& c : s.children) snapshot_to_xml(c, kids);
  }
}

void snapshot_from_xml(const XML_NODE& e, SNAPSHOT& s) {
  s.uuid = unbraced(e.attr("uuid"));
  s.name = e.attr("name");
  s.time_stamp = e.attr("timeStamp");
  s.state_file = e.attr("stateFile");
  if (const XML_NODE* d = e.child("SnapshotDescription")) s.description = d->text;
  hardware_from_xml(e, s.hw);
  if (const XML_NODE* kids = e.child("Snapshots")) {
    for (const XML_NODE& k : kids->children) {
      // The child is added first and then filled in place. The reference from back stays valid
      // during the recursion, which grows only the child's own list.
      s.children.emplace_back();
      snapshot_from_xml(k, s.children.back());
    }
  }
}

// Pairs the group element in MediaRegistry with the device name of the media it holds. Writing and
// reading both loop over this table, so a medium with a device that is not listed here is not
// saved.
const char* const MEDIA_GROUPS[][2] = {
    {"HardDisks", "HardDisk"}, {"DVDImages", "DVD"}, {"FloppyImages", "Floppy"}};

}  // namespace

// The whole tree is searched by uuid before names are tried, so a snapshot whose name equals
// another one's uuid cannot hide it.
SNAPSHOT* MACHINE::find_snapshot(const std::string& key) {
  if (SNAPSHOT* s = find_in(snapshots, key, false)) return s;
  return find_in(snapshots, key, true);
}

SNAPSHOT* MACHINE::parent_of(const std::string& id) { return parent_in(snapshots, nullptr, id); }

XML_NODE medium_to_xml(const MEDIUM& m) {
  XML_NODE e;
  // Hard disks have an element name of their own, and DVD and floppy images share one. The device
  // is not written as an attribute because the enclosing group already tells it.
  e.name = m.device == "HardDisk" ? "HardDisk" : "Image";
  e.set("uuid", braced(m.uuid));
  e.set("location", m.location);
  e.set("format", m.format);
  if (m.device == "HardDisk") e.set("type", "Normal");
  return e;
}

MEDIUM medium_from_xml(const XML_NODE& n) {
  MEDIUM m;
  m.uuid = unbraced(n.attr("uuid"));
  m.location = n.attr("location");
  m.format = n.attr("format", "RAW");
  m.device = n.attr("device");
  return m;
}

// Media are written group by group, so after a reload they are ordered by device, not in the order
// they were added.
XML_NODE machine_to_xml(const MACHINE& m) {
  XML_NODE root;
  root.name = "VirtualBox";
  root.set("xmlns", "http://www.virtualbox.org/");
  root.set("version", "1.16-linux");
  XML_NODE& e = root.add("Machine");
  e.set("uuid", braced(m.uuid));
  e.set("name", m.name);
  // The OS type is written here and again on Hardware; loading uses only the one on Hardware.
  e.set("OSType", m.hw.os_type);
  if (!m.current_snapshot.empty()) e.set("currentSnapshot", braced(m.current_snapshot));
  e.set("snapshotFolder", "Snapshots");
  e.set("lastStateChange", m.last_state_change);
  if (!m.state_file.empty()) e.set("stateFile", m.state_file);
  if (m.aborted) e.set_bool("aborted", true);
  XML_NODE& reg = e.add("MediaRegistry");
  for (const auto& group : MEDIA_GROUPS) {
    XML_NODE& g = reg.add(group[0]);
    for (const MEDIUM& md : m.media) {
      if (md.device == group[1]) g.children.push_back(medium_to_xml(md));
    }
  }
  hardware_to_xml(m.hw, e);
  for (const SNAPSHOT& s : m.snapshots) snapshot_to_xml(s, e);
  return root;
}

// Returns 0, or ERR_XML_PARSE when the root, the Machine element, the uuid or the name is missing.
// After an error m may already hold the new uuid and name, so it should not be used. settings_file
// is not touched and has to come from the caller, or folder and the paths built on it will not
// fit.
int machine_from_xml(const XML_NODE& root, MACHINE& m) {
  const XML_NODE* e = root.child("Machine");
  if (root.name != "VirtualBox" || !e) return ERR_XML_PARSE;
  m.uuid = unbraced(e->attr("uuid"));
  m.name = e->attr("name");
  if (m.uuid.empty() || m.name.empty()) return ERR_XML_PARSE;
  m.current_snapshot = unbraced(e->attr("currentSnapshot"));
  m.last_state_change = e->attr("lastStateChange");
  m.state_file = e->attr("stateFile");
  m.aborted = e->attr_bool("aborted", false);
  hardware_from_xml(*e, m.hw);
  m.media.clear();
  if (const XML_NODE* reg = e->child("MediaRegistry")) {
    for (const auto& group : MEDIA_GROUPS) {
      const XML_NODE* g = reg->child(group[0]);
      for (size_t i = 0; g && i < g->children.size(); i++) {
        MEDIUM md = medium_from_xml(g->children[i]);
        // Overrides whatever medium_from_xml found, because the group element decides the device.
        md.device = group[1];
        m.media.push_back(md);
      }
    }
  }
  m.snapshots.clear();
  for (const XML_NODE& c : e->children) {
    // Machine also holds Hardware, the media registry and the storage controllers, so top-level
    // snapshots are picked out by element name.
    if (c.name != "Snapshot") continue;
    m.snapshots.emplace_back();
    snapshot_from_xml(c, m.snapshots.back());
  }
  return 0;
}

// Writes one key=value pair per line. The text values before the error, such as state and request,
// must not contain a newline, or session_from_text would read the remainder as a separate line.
std::string session_to_text(const SESSION& s) {
  std::ostringstream o;
  o << "pid=" << s.pid << "\nlauncher=" << s.launcher << "\nguest_pgid=" << s.guest_pgid
    << "\nstate=" << s.state << "\nstate_change_time=" << s.state_change_time
    << "\nrequest=" << s.request << "\nrx_bytes=" << s.rx_bytes << "\ntx_bytes=" << s.tx_bytes
    << "\ncable=" << (s.cable ? 1 : 0) << "\ncpu_cap=" << s.cpu_cap
    << "\nreset_stats=" << (s.reset_stats ? 1 : 0) << "\nserial=" << s.serial << "\n";
  // The error text may span lines; it goes last and takes the rest of the file.
  o << "error=" << s.error;
  return o.str();
}

// Keys may come in any order except error, which ends the parse. Unknown keys and lines without
// "=" are skipped, and missing keys keep the SESSION defaults. The split is at the first "=", so a
// value may contain more of them.
SESSION session_from_text(const std::string& text) {
  SESSION s;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string k = line.substr(0, eq), v = line.substr(eq + 1);
    if (k == "error") {
      std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // getline has already removed the newline after the first error line, so it is put back:
      // "error=a" followed by "b" gives "a", a newline and "b".
      s.error = rest.empty() ? v : v + "\n" + rest;
      break;
    }
    // Computed for every key but used only by the numeric ones; text gives 0. The byte counters
    // are parsed with strtoull instead, to cover the full unsigned range.
    long long n = atoll(v.c_str());
    if (k == "pid") s.pid = static_cast<int>(n);
    else if (k == "launcher") s.launcher = static_cast<int>(n);
    else if (k == "guest_pgid") s.guest_pgid = static_cast<int>(n);
    else if (k == "state") s.state = v;
    else if (k == "state_change_time") s.state_change_time = v;
    else if (k == "request") s.request = v;
    else if (k == "rx_bytes") s.rx_bytes = strtoull(v.c_str(), nullptr, 10);
    else if (k == "tx_bytes") s.tx_bytes = strtoull(v.c_str(), nullptr, 10);
    else if (k == "cable") s.cable = n != 0;
    else if (k == "cpu_cap") s.cpu_cap = static_cast<int>(n);
    else if (k == "reset_stats") s.reset_stats = n != 0;
    else if (k == "serial") s.serial = static_cast<int>(n);
  }
  return s;
}

std::string new_uuid() {
  unsigned char b[16];
  std::random_device rd;
  for (unsigned char& c : b) c = static_cast<unsigned char>(rd());
  // Sets the version 4 and variant bits of a random uuid and leaves the other bits random: 0xab in
  // byte 6 becomes 0x4b, and 0xff in byte 8 becomes 0xbf.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  // The text is 36 characters long, so it fits with its terminating null.
  char out[40];
  snprintf(out, sizeof out,
           "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
           b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
           b[15]);
  return out;
}

// Gives the time in UTC without a zone suffix. The fraction has nine digits but only millisecond
// precision: 123456 microseconds are cut to 123 and printed as ".123000000".
std::string iso_time_now() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  time_t t = tv.tv_sec;
  struct tm tm;
  gmtime_r(&t, &tm);
  char buf[64];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  char out[96];
  snprintf(out, sizeof out, "%s.%03d000000", buf, static_cast<int>(tv.tv_usec / 1000));
  return out;
}

// Takes the lower-case state names, not the API's spelling from api_state_name. A name that is not
// in the list counts as not online.
bool state_is_online(const std::string& state) {
  static const char* const ONLINE[] = {"starting", "running", "paused", "stopping", "saving",
                                       "restoring", "livesnapshotting", "onlinesnapshotting",
                                       "deletingsnapshotlive", "deletingsnapshotlivepaused"};
  for (const char* s : ONLINE) {
    if (state == s) return true;
  }
  return false;
}

}  // namespace vboxsim
