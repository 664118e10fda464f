// list hostinfo | extpacks | bridgedifs | systemproperties | vms | runningvms | ostypes
#include <cstdio>
#include <cstdlib>

#include "tools/vboxmanage/commands.h"
#include "tools/vboxmanage/host_facts.h"
#include "tools/vboxmanage/language.h"
#include "tools/vboxmanage/machine_state.h"
#include "tools/vboxmanage/usage.h"

namespace vboxsim {

namespace {

// Answers the list command: cmd_list picks one subcommand, and a helper for it builds the complete
// text, which is then printed in one go. Host, extension pack, interface and property listings
// come from the settings and from facts gathered on the host. Listing machines also takes the
// store lock, works out the state of each machine and saves the store. Version checks decide which
// lines appear and how wide the columns are.
std::string yes_no(bool b) { return b ? "yes" : "no"; }

// Characters of a UTF-8 text (bytes that do not continue a character).
size_t utf8_length(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text) {
    // Continuation bytes have the form 10xxxxxx. For the two-byte character C3 A9, C3 masks to C0
    // and is counted, A9 masks to 80 and is skipped, so the result is 1.
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string host_time() {
  std::string t = iso_time_now();
  return t + "Z";
}

// Version blocks add up: a 7.0 report also contains the lines introduced for 4.3, 5.0 and 6.0, in
// that order.
std::string hostinfo(const SETTINGS& s) {
  const VERSION_INFO& v = s.version;
  HOST_FACTS f = gather_host_facts();
  std::string o = "Host Information:\n\nHost time: " + host_time() + "\n";
  o += "Processor online count: " + std::to_string(f.cpus_online) + "\n";
  o += label(s, "Processor count:") + " " + std::to_string(f.cpus) + "\n";
  if (v.at_least(4, 3, 0)) {
    o += "Processor online core count: " + std::to_string(f.cores) + "\n";
    o += "Processor core count: " + std::to_string(f.cores) + "\n";
  }
  if (v.at_least(5, 0, 0)) {
    o += "Processor supports HW virtualization: " + yes_no(f.vmx || f.svm) + "\n";
    o += "Processor supports PAE: " + yes_no(f.pae) + "\n";
    o += "Processor supports long mode: " + yes_no(f.long_mode) + "\n";
    // Nested paging and unrestricted guest are not probed separately; they follow from the same
    // two flags as HW virtualization.
    o += "Processor supports nested paging: " + yes_no(f.vmx || f.svm) + "\n";
  }
  if (v.at_least(6, 0, 0)) {
    o += "Processor supports unrestricted guest: " + yes_no(f.vmx || f.svm) + "\n";
    o += "Processor supports nested HW virtualization: no\n";
  }
  // Depends on svm alone, so a host with only vmx answers no.
  if (v.at_least(7, 0, 0)) o += "Processor supports virt. vmsave/vmload: " + yes_no(f.svm) + "\n";
  // Goes by the total processor count, not the online count, and repeats the same speed and
  // description for each processor.
  for (int i = 0; i < f.cpus; i++) {
    std::string n = std::to_string(i);
    // A speed of zero or less means it could not be determined.
    o += "Processor#" + n + " speed: " +
         (f.cpu_mhz > 0 ? std::to_string(f.cpu_mhz) + " MHz" : std::string("unknown")) + "\n";
    o += "Processor#" + n + " description: " + f.cpu_description + "\n";
  }
  o += "Memory size: " + std::to_string(f.memory_mb) + " MByte\n";
  o += "Memory available: " + std::to_string(f.available_mb) + " MByte\n";
  o += "Operating system: Linux\n";
  std::string distro = f.distribution.empty() ? "Linux" : f.distribution;
  o += "Operating system version: " + distro + " (GNU/Linux " + f.os_release + " " + f.machine +
       ")\n";
  return o;
}

std::string extpack_line(const VERSION_INFO& v, const std::string& label, const std::string& value) {
  // Width of the label column. "Version:" has 8 characters, so 6 blanks follow it before 7.0 and 8
  // from 7.0 on.
  size_t width = v.at_least(7, 0, 0) ? 16 : 14;
  std::string l = label;
  // A label that fills or exceeds the column still gets one blank, which keeps it apart from its
  // value.
  l.resize(width > l.size() ? width : l.size() + 1, ' ');
  std::string line = l + value;
  // 7.x prints no blank after a label whose value is empty.
  if (v.at_least(7, 0, 0) && value.empty()) line = label;
  return line + "\n";
}

// The extpack setting selects the result: "none" prints a count of 0 and nothing more, "vnc"
// describes the VNC pack, and other values describe the pack named by extpack_name. The pack's
// version and revision are those of the configured version.
std::string extpacks(const SETTINGS& s) {
  const VERSION_INFO& v = s.version;
  const std::string heading = label(s, "Extension Packs:");
  if (s.extpack == "none") return heading + " 0\n";
  bool vnc = s.extpack == "vnc";
  std::string o = heading + " 1\n";
  o += "Pack no. 0:   " + (vnc ? std::string("VNC") : extpack_name(v)) + "\n";
  o += extpack_line(v, "Version:", v.numbers());
  o += extpack_line(v, "Revision:", std::to_string(v.revision));
  o += extpack_line(v, "Edition:", "");
  std::string desc = vnc ? "VNC plugin module"
                         : "USB 2.0 and USB 3.0 Host Controller, Host Webcam, VirtualBox RDP, "
                           "PXE ROM, Disk Encryption, NVMe.";
  o += extpack_line(v, "Description:", desc);
  // From 7.2.6 the non-VNC pack keeps its VRDE and crypto lines but leaves their values empty. The
  // VNC pack still names its VRDE module and has no crypto module.
  bool vrde_moved = v.at_least(7, 2, 6) && !vnc;
  o += extpack_line(v, "VRDE Module:", vnc ? "VBoxVNC" : vrde_moved ? "" : "VBoxVRDP");
  if (v.at_least(7, 0, 0)) o += extpack_line(v, "Crypto Module:", vrde_moved || vnc ? "" : "VBoxPuelCrypto");
  o += extpack_line(v, "Usable:", "true");
  o += extpack_line(v, "Why unusable:", "");
  return o;
}

// Derives a stable GUID from the interface's name and MAC address, so the same interface gives the
// same value on each run without anything being stored.
std::string guid_of(const HOST_INTERFACE& i) {
  unsigned char n[4] = {0, 0, 0, 0};
  // Names shorter than four characters leave the remaining bytes zero; longer ones contribute only
  // their first four.
  for (size_t k = 0; k < 4 && k < i.name.size(); k++) n[k] = static_cast<unsigned char>(i.name[k]);
  std::string mac;
  for (char c : i.mac) {
    if (c != ':') mac += c;
  }
  char buf[64];
  // The name bytes are written in reverse order: eth0 is 65 74 68 30 and gives 30687465, while lo
  // gives 00006f6c. The MAC without its colons supplies the 12 digits of the last group, 36
  // characters in all.
  snprintf(buf, sizeof buf, "%02x%02x%02x%02x-0000-4000-8000-%s", n[3], n[2], n[1], n[0],
           mac.c_str());
  return buf;
}

std::string bridgedifs(const SETTINGS& s) {
  const VERSION_INFO& v = s.version;
  std::string name = label(s, "Name:");
  // resize counts bytes, but the column is 17 characters wide, so the continuation bytes are added
  // to the target. A label of 5 characters in 6 bytes is padded to 18 bytes. The label must not be
  // longer than the column.
  name.resize(17 + name.size() - utf8_length(name), ' ');
  std::string o;
  for (const HOST_INTERFACE& i : gather_host_interfaces()) {
    o += name + i.name + "\n";
    o += "GUID:            " + guid_of(i) + "\n";
    o += "DHCP:            Disabled\n";
    o += "IPAddress:       " + i.ip + "\n";
    o += "NetworkMask:     " + i.mask + "\n";
    o += "IPV6Address:     \n";
    o += "IPV6NetworkMaskPrefixLength: 0\n";
    o += "HardwareAddress: " + i.mac + "\n";
    o += "MediumType:      Ethernet\n";
    if (v.at_least(5, 2, 0)) o += "Wireless:        No\n";
    o += std::string("Status:          ") + (i.up ? "Up" : "Down") + "\n";
    o += "VBoxNetworkName: HostInterfaceNetworking-" + i.name + "\n\n";
  }
  return o;
}

// Values start at column 33, counted from 0. "Maximum Devices per Floppy Port:" has 32 characters
// and so gets a single blank. With an empty value the bare label is printed, without trailing
// blanks.
std::string prop(const std::string& label, const std::string& value) {
  std::string l = label;
  if (l.size() < 33) l.resize(33, ' ');
  return value.empty() ? label + "\n" : l + value + "\n";
}

std::string systemproperties(const SETTINGS& s) {
  const VERSION_INFO& v = s.version;
  const char* home = getenv("HOME");
  std::string o;
  if (v.at_least(5, 0, 0)) {
    // Joins major and minor with an underscore, so 7.1 prints as 7_1.
    o += prop("API version:", std::to_string(v.major) + "_" + std::to_string(v.minor));
  }
  o += prop("Minimum guest RAM size:", "4 Megabytes");
  o += prop("Maximum guest RAM size:", "2097152 Megabytes");
  o += prop("Minimum video RAM size:", "0 Megabytes");
  o += prop("Maximum video RAM size:", "256 Megabytes");
  o += prop("Minimum guest CPU count:", "1");
  o += prop("Maximum guest CPU count:", "64");
  o += prop("Maximum SATA Port count:", "30");
  o += prop("Maximum Devices per SATA Port:", "1");
  o += prop("Maximum Floppy Port count:", "1");
  o += prop("Maximum Devices per Floppy Port:", "2");
  // getenv returns null when HOME is unset; the folder then becomes /VirtualBox VMs instead of
  // crashing the string constructor.
  o += prop("Default machine folder:", std::string(home ? home : "") + "/VirtualBox VMs");
  o += prop("Default hard disk format:", "VDI");
  o += prop("VRDE auth library:", "VBoxAuth");
  o += prop("Webservice auth. library:", "VBoxAuth");
  o += prop("Remote desktop ExtPack:", "");
  o += prop("Log history count:", "3");
  o += prop("Default frontend:", "");
  if (v.at_least(4, 2, 0)) o += prop("Default Guest Additions ISO:", s.guest_additions_iso);
  if (v.at_least(7, 0, 0)) {
    o += prop("User language:", s.language_id.empty() ? "en_US" : s.language_id);
  }
  return o;
}

// Serves both vms and runningvms. The lock covers everything from load to save, so no other holder
// of it can change the store in between.
std::string vms(CONTEXT& ctx, bool running_only) {
  STORE_LOCK lock(ctx.home);
  ctx.store.load();
  std::string o;
  for (MACHINE& m : ctx.store.machines) {
    // Called even for machines that the filter then drops, so the save below covers state changes
    // made for any of them.
    std::string state = current_state(ctx.store, m, nullptr, nullptr);
    if (running_only && !state_is_online(state)) continue;
    o += "\"" + m.name + "\" {" + m.uuid + "}\n";
  }
  ctx.store.save();
  return o;
}

}  // namespace

int cmd_list(CONTEXT& ctx, const ARGS& args) {
  std::string what;
  for (const std::string& a : args) {
    // Accepted wherever it stands, but the output is the same with or without it.
    if (a == "--long" || a == "-l") continue;
    // A second subcommand and an unknown option end up in the same error. An empty argument
    // passes, because a[0] of an empty string is the null character, and counts as no subcommand.
    if (!what.empty() || a[0] == '-') {
      return syntax_error(ctx, usage_text(ctx.settings.version, "list"),
                          "Invalid parameter '" + a + "'");
    }
    what = a;
  }
  const SETTINGS& s = ctx.settings;
  if (what == "hostinfo") ctx.con.out(hostinfo(s));
  else if (what == "extpacks") ctx.con.out(extpacks(s));
  else if (what == "bridgedifs") ctx.con.out(bridgedifs(s));
  else if (what == "systemproperties") ctx.con.out(systemproperties(s));
  else if (what == "vms") ctx.con.out(vms(ctx, false));
  else if (what == "runningvms") ctx.con.out(vms(ctx, true));
  else if (what == "ostypes") ctx.con.out(os_types_listing());
  else if (what.empty()) {
    return syntax_error(ctx, usage_text(s.version, "list"), "Missing subcommand for \"list\" command.");
  } else {
    return syntax_error(ctx, usage_text(s.version, "list"), "Unknown subcommand \"" + what + "\" for \"list\" command.");
  }
  return 0;
}

}  // namespace vboxsim
