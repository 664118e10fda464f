/*
 * Builds the usage and help texts from fixed strings. usage_text walks a table with one entry for
 * a sub-command and returns either the entry asked for or all of them; help_text puts a heading
 * before the full listing and the description of the simulator's own settings after it. The
 * release passed in matters for one option name of storagectl, which is changed in a copy of the
 * entry. Nothing here is shared or modified, so the functions can be called in any order.
 */
#include "tools/vboxmanage/usage.h"

#include <cstring>

namespace vboxsim {

namespace {

// Pairs a sub-command with its complete usage text. Both are string literals that live as long as
// the program, so plain pointers are enough and nothing has to be freed.
struct USAGE_ENTRY {
  // Compared whole and with regard to case, so it holds the bare sub-command: an action such as
  // "pause" belongs in the text, and a key like "controlvm.pause" would find nothing.
  const char* command;
  // Has to end in a newline, since usage_text adds none when a single command is asked for.
  // Continuation lines carry their own indentation, as the text is printed without being laid out
  // again.
  const char* text;
};

// The order here is the order of the full listing. A sub-command without an entry has an empty
// usage text and is absent from the help, so a new one needs a line here. The storagectl entry
// must go on containing "--portcount": usage_text searches for it and replaces it for older
// releases, and without it the replacement would start at an invalid position and throw
// std::out_of_range.
const USAGE_ENTRY USAGES[] = {
    {"list",
     "VBoxManage list [--long|-l]      vms|runningvms|ostypes|hostdvds|hostfloppies|\n"
     "                                 bridgedifs|hostonlyifs|hostinfo|hddbackends|hdds|\n"
     "                                 dvds|floppies|systemproperties|extpacks\n"},
    {"showvminfo",
     "VBoxManage showvminfo       <uuid|vmname> [--details] [--machinereadable]\n"
     "VBoxManage showvminfo       <uuid|vmname> --log <idx>\n"},
    {"showhdinfo", "VBoxManage showhdinfo       <uuid|filename>\n"},
    {"registervm", "VBoxManage registervm       <filename>\n"},
    {"unregistervm", "VBoxManage unregistervm     <uuid|vmname> [--delete]\n"},
    {"discardstate", "VBoxManage discardstate     <uuid|vmname>\n"},
    {"createvm",
     "VBoxManage createvm         --name <name>\n"
     "                            [--groups <group>, ...]\n"
     "                            [--ostype <ostype>]\n"
     "                            [--register]\n"
     "                            [--basefolder <path>]\n"
     "                            [--uuid <uuid>]\n"},
    {"modifyvm",
     "VBoxManage modifyvm         <uuid|vmname>\n"
     "                            [--name <name>]\n"
     "                            [--ostype <ostype>]\n"
     "                            [--description <desc>]\n"
     "                            [--memory <memorysize in MB>]\n"
     "                            [--acpi on|off]\n"
     "                            [--ioapic on|off]\n"
     "                            [--hwvirtex on|off]\n"
     "                            [--cpus <number>]\n"
     "                            [--cpuexecutioncap <1-100>]\n"
     "                            [--boot<1-4> none|floppy|dvd|disk|net>]\n"
     "                            [--nic<1-N> none|null|nat|bridged|intnet|hostonly|\n"
     "                                        generic|natnetwork]\n"
     "                            [--nictype<1-N> Am79C970A|Am79C973|82540EM|82543GC|\n"
     "                                            82545EM|virtio]\n"
     "                            [--cableconnected<1-N> on|off]\n"
     "                            [--nicspeed<1-N> <kbps>]\n"
     "                            [--nicbandwidthgroup<1-N> none|<name>]\n"
     "                            [--bridgeadapter<1-N> none|<devicename>]\n"
     "                            [--natpf<1-N> [<rulename>],tcp|udp,[<hostip>],\n"
     "                                          <hostport>,[<guestip>],<guestport>]\n"
     "                            [--natpf<1-N> delete <rulename>]\n"
     "                            [--natdnsproxy<1-N> on|off]\n"
     "                            [--macaddress<1-N> auto|<mac>]\n"
     "                            [--uart<1-N> off|<I/O base> <IRQ>]\n"
     "                            [--lpt<1-N> off|<I/O base> <IRQ>]\n"
     "                            [--audio none|null|oss|alsa|pulse]\n"
     "                            [--clipboard disabled|hosttoguest|guesttohost|\n"
     "                                         bidirectional]\n"
     "                            [--draganddrop disabled|hosttoguest|guesttohost|\n"
     "                                           bidirectional]\n"
     "                            [--vrde on|off]\n"
     "                            [--vrdeextpack default|<name>]\n"
     "                            [--vrdeport <hostport>]\n"
     "                            [--vrdeauthtype null|external|guest]\n"
     "                            [--vrdeauthlibrary default|<name>]\n"
     "                            [--usb on|off]\n"},
    {"storagectl",
     "VBoxManage storagectl       <uuid|vmname>\n"
     "                            --name <name>\n"
     "                            [--add ide|sata|scsi|floppy|sas]\n"
     "                            [--controller LSILogic|LSILogicSAS|BusLogic|\n"
     "                                          IntelAHCI|PIIX3|PIIX4|ICH6|I82078]\n"
     "                            [--portcount <1-n>]\n"
     "                            [--hostiocache on|off]\n"
     "                            [--bootable on|off]\n"
     "                            [--remove]\n"},
    {"storageattach",
     "VBoxManage storageattach    <uuid|vmname>\n"
     "                            --storagectl <name>\n"
     "                            [--port <number>]\n"
     "                            [--device <number>]\n"
     "                            [--type dvddrive|hdd|fdd]\n"
     "                            [--medium none|emptydrive|additions|\n"
     "                                      <uuid|filename>|host:<drive>]\n"
     "                            [--mtype normal|writethrough|immutable|shareable|\n"
     "                                     readonly|multiattach]\n"
     "                            [--setuuid <uuid>]\n"},
    {"closemedium",
     "VBoxManage closemedium      [disk|dvd|floppy] <uuid|filename>\n"
     "                            [--delete]\n"},
    {"bandwidthctl",
     "VBoxManage bandwidthctl     <uuid|vmname>\n"
     "                            add <name> --type disk|network\n"
     "                                --limit <megabytes per second>[k|m|g|K|M|G] |\n"
     "                            set <name>\n"
     "                                --limit <megabytes per second>[k|m|g|K|M|G] |\n"
     "                            remove <name> |\n"
     "                            list [--machinereadable]\n"},
    {"sharedfolder",
     "VBoxManage sharedfolder     add <uuid|vmname>\n"
     "                            --name <name> --hostpath <hostpath>\n"
     "                            [--transient] [--readonly] [--automount]\n"
     "\n"
     "VBoxManage sharedfolder     remove <uuid|vmname>\n"
     "                            --name <name> [--transient]\n"},
    {"startvm",
     "VBoxManage startvm          <uuid|vmname>...\n"
     "                            [--type gui|sdl|headless|separate]\n"},
    {"controlvm",
     "VBoxManage controlvm        <uuid|vmname>\n"
     "                            pause|resume|reset|poweroff|savestate|\n"
     "                            acpipowerbutton|\n"
     "                            setlinkstate<1-N> on|off |\n"
     "                            cpuexecutioncap <1-100>\n"},
    {"snapshot",
     "VBoxManage snapshot         <uuid|vmname>\n"
     "                            take <name> [--description <desc>] [--live]\n"
     "                                 [--uniquename Number,Timestamp,Space,Force] |\n"
     "                            delete <uuid|snapname> |\n"
     "                            restore <uuid|snapname> |\n"
     "                            restorecurrent |\n"
     "                            edit <uuid|snapname>|--current\n"
     "                                 [--name <name>]\n"
     "                                 [--description <desc>] |\n"
     "                            list [--details|--machinereadable]\n"
     "                            showvminfo <uuid|snapname>\n"},
    {"debugvm",
     "VBoxManage debugvm          <uuid|vmname>\n"
     "                            statistics [--reset] [--pattern <pattern>]\n"
     "                            [--descriptions]\n"},
};

// This text is only a description: the directives that are really accepted are decided by
// parse_setting and parse_fault in settings.cpp, so a change there has to be repeated here by
// hand. It starts with an empty line to stand apart from the usage listing before it. The adjacent
// literals join into one string, so each line needs its own "\n".
const char* STAND_IN_HELP =
    "\n"
    "This VBoxManage is a stand-in that simulates VirtualBox on hosts where it\n"
    "cannot run. Its state lives in VBOX_USER_HOME (else ~/.VirtualBox when it\n"
    "exists, else ~/.config/VirtualBox): VirtualBox.xml (machines and media),\n"
    "VBoxSVC.log, vboxsim/sessions/ (running VM processes), vboxsim/lock,\n"
    "vboxsim-refused.log (every command the real tool would refuse) and\n"
    "vboxsim.conf (settings and fault injection), one directive per line:\n"
    "\n"
    "  version <text>              release to behave as (4.2.18, 5.0.2r102096, ...)\n"
    "  host linux|windows|macos    host whose texts to print\n"
    "  extpack oracle|vnc|none     installed extension pack\n"
    "  launcher-warning kernel-module|no-device|library [<command>]\n"
    "  guest-additions <path>      Default Guest Additions ISO\n"
    "  language-id <id>            LanguageId system property (7.x translates)\n"
    "  net-rate <bytes/s>          traffic counted while the cable is connected\n"
    "  state-delay <seconds>       time spent in starting/stopping/saving\n"
    "  fail <command> <count> session-locked|com-server|rpc-unavailable|not-found\n"
    "  hang <command> <count> <seconds>\n"
    "  silent <command> <count>\n"
    "  warn <command> <count> <text>\n"
    "  start-failure <count> vtx-disabled|vtx-missing|vtx-in-use|host-out-of-memory\n"
    "  crash-after <count> <seconds>\n"
    "  guru-meditation <count> <seconds>\n"
    "  guest-out-of-memory <count> <seconds>\n"
    "\n"
    "<command> is a sub-command, optionally with its action (controlvm.pause,\n"
    "list.hostinfo), or *; <count> is a number counted down at each use, or *.\n"
    "\n"
    "A disk image or ISO at port 0 that starts with \"#!\" is the guest program,\n"
    "run with VBOXSIM_VM_NAME, VBOXSIM_VM_UUID, VBOXSIM_DISK, VBOXSIM_FLOPPY,\n"
    "VBOXSIM_SHARED_<name>, VBOXSIM_SHARED_FOLDERS, VBOXSIM_RESTORED, and two\n"
    "channels: lines on VBOXSIM_LOG_FD (3) become \"Guest Log:\" lines of VBox.log,\n"
    "lines \"rx <bytes>\" / \"tx <bytes>\" on VBOXSIM_NET_FD (4) count as traffic.\n";

}  // namespace

// An empty command selects the whole table. A name that is not in the table gives an empty string
// and no error, so a caller that wants to report an unknown command has to test for that.
std::string usage_text(const VERSION_INFO& v, const std::string& command) {
  std::string out;
  for (const USAGE_ENTRY& u : USAGES) {
    // The loop runs on after a match, but the names in the table are all different, so a named
    // command yields at most one entry.
    if (!command.empty() && command != u.command) continue;
    // A copy, because the entry is a constant literal and the replacement below changes the text.
    std::string t = u.text;
    // For storagectl asked for by name, release 4.2.18 is below 4.3.0 and shows "--sataportcount",
    // while 4.3.0 itself and later releases show "--portcount".
    if (command == "storagectl" && !v.at_least(4, 3, 0)) {
      // The length given is that of the old name, 11 characters, so exactly the name is replaced;
      // the new one is 4 longer and pushes the rest of its line to the right. The "<1-n>" after it
      // stays, and the other lines keep their alignment.
      t.replace(t.find("--portcount"), strlen("--portcount"), "--sataportcount");
    }
    out += t;
    // Separates the entries of the full listing with an empty line; a single entry is returned
    // without one.
    if (command.empty()) out += "\n";
  }
  return out;
}

// The listing already ends in an empty line and the text after it begins with another, so two
// empty lines stand between them.
std::string help_text(const VERSION_INFO& v) {
  // usage_text returns a std::string, which is what lets + join the literals on both sides of it.
  return "Usage:\n\n" + usage_text(v, "") + STAND_IN_HELP;
}

}  // namespace vboxsim
