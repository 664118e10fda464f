// modifyvm: every option is applied to a copy of the machine, which is saved
// only when all of them succeeded (as VirtualBox discards the session's
// changes on the first error).
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "tools/vboxmanage/commands.h"
#include "tools/vboxmanage/getopt.h"
#include "tools/vboxmanage/machine_state.h"
#include "tools/vboxmanage/usage.h"

namespace vboxsim {

namespace {

// Turns modifyvm's command line into changes of one machine's settings. cmd_modifyvm loads the
// store under its lock, refuses a running machine, and then pulls options from GETOPT one at a
// time. Each must be in this table and known to the configured version and host before
// APPLY::apply sees it. That method finds the matching branch, checks the value, writes the field
// and returns 0 or an exit code that ends the command. A few options consume one argument more
// than the table declares, so a read position travels from the parser into apply and back after
// each option.
const std::vector<OPTION_DEF>& modifyvm_options() {
  // The first flag says that the option takes a value, the second that its name carries a number,
  // as in --nic1. An option needs an entry here for each spelling and a branch in APPLY::apply;
  // with no branch it would be accepted and change nothing.
  static const std::vector<OPTION_DEF> defs = {
      {"--name", true, false},          {"--ostype", true, false},
      {"--os-type", true, false},       {"--description", true, false},
      {"--memory", true, false},        {"--cpus", true, false},
      {"--cpuexecutioncap", true, false}, {"--cpu-execution-cap", true, false},
      {"--acpi", true, false},          {"--ioapic", true, false},
      {"--hwvirtex", true, false},      {"--boot", true, true},
      {"--nictype", true, true},        {"--nic-type", true, true},
      {"--nicspeed", true, true},       {"--nic-speed", true, true},
      {"--nicbandwidthgroup", true, true}, {"--nic-bandwidth-group", true, true},
      {"--nic", true, true},
      {"--cableconnected", true, true}, {"--cable-connected", true, true},
      {"--bridgeadapter", true, true},  {"--bridge-adapter", true, true},
      {"--natdnsproxy", true, true},    {"--nat-dns-proxy", true, true},
      {"--natpf", true, true},          {"--nat-pf", true, true},
      {"--macaddress", true, true},     {"--mac-address", true, true},
      {"--uart", true, true},           {"--lpt", true, true},
      {"--audio", true, false},         {"--audio-driver", true, false},
      {"--audio-enabled", true, false}, {"--clipboard", true, false},
      {"--clipboard-mode", true, false}, {"--draganddrop", true, false},
      {"--drag-and-drop", true, false}, {"--vrde", true, false},
      {"--vrdeport", true, false},      {"--vrde-port", true, false},
      {"--vrdeextpack", true, false},   {"--vrde-extpack", true, false},
      {"--vrdeauthlibrary", true, false}, {"--vrde-auth-library", true, false},
      {"--vrdeauthtype", true, false},  {"--vrde-auth-type", true, false},
      {"--usb", true, false},           {"--usb-ohci", true, false},
  };
  return defs;
}

// One option's value applied to the hardware. Returns 0, or the exit code of
// the failed command after printing its error.
struct APPLY {
  CONTEXT& ctx;
  MACHINE& m;
  // The whole command line, kept because nat_rule and the port options read the argument that
  // follows their value themselves.
  const ARGS& args;

  // Writes straight into the field passed as out. The message drops the two leading dashes, so a
  // bad --acpi value is reported as an invalid acpi argument.
  int bool_value(const GETOPT_RESULT& r, bool& out) {
    if (parse_on_off(r.value, out)) return 0;
    return argument_error(ctx, "Invalid " + r.name.substr(2) + " argument '" + r.value + "'", 1);
  }

  // Both bounds are inclusive, and out keeps its old value on failure. Text that does not parse
  // gets the same out of range message as a number beyond the bounds.
  int number(const GETOPT_RESULT& r, unsigned long long lo, unsigned long long hi, int& out) {
    unsigned long long n = 0;
    if (!parse_uint(r.value, n) || n < lo || n > hi) {
      return argument_error(ctx, r.name + ": RTGetOpt: The value is out of range.", 1);
    }
    out = static_cast<int>(n);
    return 0;
  }

  // Matches without regard to case but stores the spelling of the table, so HostToGuest is kept as
  // hosttoguest.
  int mode(const GETOPT_RESULT& r, std::string& out) {
    static const char* const MODES[] = {"disabled", "hosttoguest", "guesttohost", "bidirectional"};
    for (const char* md : MODES) {
      // The comma operator assigns first and then yields 0, the success code. The same form is
      // used for boot devices and adapter types below.
      if (strcasecmp(r.value.c_str(), md) == 0) return out = md, 0;
    }
    return argument_error(ctx, "Invalid " + r.name.substr(2) + " argument '" + r.value + "'", 1);
  }

  // Adapter numbers start at 1 while the array starts at 0, so --nic1 reaches nics[0] and --nic8
  // reaches nics[7]. Callers must test for null and then return 0, since a nonzero code would end
  // the whole command.
  NIC* nic(const GETOPT_RESULT& r) {
    if (r.index >= 1 && r.index <= 8) return &m.hw.nics[r.index - 1];
    // VirtualBox reports the bad index and goes on with the other options.
    error_lines(ctx, "Invalid NIC number " + std::to_string(r.index));
    return nullptr;
  }

  // next is the index of the first argument not yet consumed; whoever reads an extra argument must
  // advance it.
  int nat_rule(const GETOPT_RESULT& r, NIC& n, size_t& next);
  int apply(const GETOPT_RESULT& r, size_t& next);
};

// Fills in the error for a failed AddRedirect call. The name of the code depends on the configured
// host, while its number is the same on each. Deleting a rule reuses this and replaces the
// context.
COM_ERROR nat_error(CONTEXT& ctx, const std::string& text) {
  COM_ERROR e;
  e.text = text;
  e.code_name = invalid_arg_code_name(ctx.settings.host);
  e.code = E_INVALIDARG_CODE;
  e.component = component(ctx.settings.version, "NATEngine");
  e.interface_name = "INATEngine";
  e.context = "AddRedirect(Bstr(strName).raw(), proto, Bstr(strHostIp).raw(), "
              "RTStrToUInt16(strHostPort), Bstr(strGuestIp).raw(), RTStrToUInt16(strGuestPort))";
  e.file = "VBoxManageModifyVM.cpp";
  return e;
}

// Keeps empty fields, because their position carries meaning in a NAT rule. The result has one
// more element than there are commas: an empty string gives one empty field, and a trailing comma
// gives an empty last one.
std::vector<std::string> split_commas(const std::string& s) {
  std::vector<std::string> out(1);
  for (char c : s) {
    if (c == ',') out.emplace_back();
    else out.back() += c;
  }
  return out;
}

// Handles both forms of the option: the word delete followed by a rule name as a separate
// argument, or a new rule as name,proto,host ip,host port,guest ip,guest port. Name and both
// addresses may be empty, but all five commas must be there.
int APPLY::nat_rule(const GETOPT_RESULT& r, NIC& n, size_t& next) {
  if (r.value == "delete") {
    if (next >= args.size()) return argument_error(ctx, "Not enough parameters", 1);
    // Moving next past the name keeps the option loop from meeting it again as a stray positional
    // argument.
    std::string name = args[next++];
    for (size_t i = 0; i < n.rules.size(); i++) {
      if (n.rules[i].name == name) {
        // Erasing shifts the later rules down, which is harmless here because the loop is left at
        // once.
        n.rules.erase(n.rules.begin() + static_cast<long>(i));
        return 0;
      }
    }
    COM_ERROR e = nat_error(ctx, "A NAT rule of this name does not exist");
    e.context = "RemoveRedirect(Bstr(ValueUnion.psz).raw())";
    return refused_com_error(ctx, "argument", e);
  }
  std::vector<std::string> f = split_commas(r.value);
  if (f.size() != 6) return argument_error(ctx, "Invalid NAT rule '" + r.value + "'", 1);
  NAT_RULE rule;
  rule.proto = f[1];
  // The protocol is stored in lower case so that the comparison with existing rules below is not
  // upset by TCP against tcp. The error message still quotes what was typed.
  for (char& c : rule.proto) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  if (rule.proto != "tcp" && rule.proto != "udp") {
    return argument_error(ctx, "Invalid proto '" + f[1] + "' specfied for NIC " +
                                   std::to_string(r.index), 1);
  }
  rule.host_ip = f[2];
  rule.host_port = atoi(f[3].c_str());
  rule.guest_ip = f[4];
  rule.guest_port = atoi(f[5].c_str());
  // An unnamed rule gets its name from the protocol and the port texts: ",tcp,,2222,,22" splits
  // into six fields and becomes tcp_2222_22. The name has to exist before the duplicate check,
  // which covers generated names too.
  rule.name = f[0].empty() ? rule.proto + "_" + f[3] + "_" + f[5] : f[0];
  // A new rule clashes by name, or by host port, host address and protocol together, so tcp and
  // udp can share port 2222. Rules added earlier on the same command line are already in this list
  // and count as well.
  for (const NAT_RULE& x : n.rules) {
    if (x.name == rule.name) {
      return refused_com_error(ctx, "argument", nat_error(ctx, "A NAT rule of this name already exists"));
    }
    if (x.host_port == rule.host_port && x.host_ip == rule.host_ip && x.proto == rule.proto) {
      return refused_com_error(
          ctx, "argument", nat_error(ctx, "A NAT rule for this host port and this host IP already exists"));
    }
  }
  n.rules.push_back(rule);
  return 0;
}

std::string base_name(const std::string& option) { return option.substr(2); }

// Compares the complete name, so --nic does not catch --nictype and the order of the branches in
// apply does not matter.
bool is(const GETOPT_RESULT& r, const char* a, const char* b = nullptr) {
  return r.name == a || (b && r.name == b);
}

// Options take effect from left to right, so a repeated one overwrites the earlier value. Branches
// that only assign fall through to the final return 0; the others return the code of their check.
// next matters to NAT rules and serial or parallel ports alone.
int APPLY::apply(const GETOPT_RESULT& r, size_t& next) {
  HARDWARE& h = m.hw;
  const VERSION_INFO& v = ctx.settings.version;
  if (is(r, "--name")) m.name = r.value;
  else if (is(r, "--ostype", "--os-type")) {
    // An empty description is how an unknown guest type shows itself, so the check comes before
    // the field is touched.
    if (os_type_description(r.value).empty()) {
      return argument_error(ctx, "Guest OS type '" + r.value + "' is invalid", 1);
    }
    h.os_type = r.value;
  } else if (is(r, "--description")) h.description = r.value;
  else if (is(r, "--memory")) return number(r, 4, 2097152, h.memory_mb);
  else if (is(r, "--cpus")) return number(r, 1, 64, h.cpus);
  else if (is(r, "--cpuexecutioncap", "--cpu-execution-cap")) return number(r, 1, 100, h.cpu_cap);
  else if (is(r, "--acpi")) return bool_value(r, h.acpi);
  else if (is(r, "--ioapic")) return bool_value(r, h.ioapic);
  else if (is(r, "--hwvirtex")) return bool_value(r, h.hwvirtex);
  else if (is(r, "--boot")) {
    static const char* const DEVICES[] = {"none", "floppy", "dvd", "disk", "net"};
    // Slots 1 to 4 map to boot[0] to boot[3]. A bad slot exits with 1, an unknown device with 2.
    if (r.index < 1 || r.index > 4) return argument_error(ctx, "Invalid boot slot", 1);
    for (const char* d : DEVICES) {
      if (strcasecmp(r.value.c_str(), d) == 0) return h.boot[r.index - 1] = d, 0;
    }
    return argument_error(ctx, "Invalid boot device '" + r.value + "'", 2);
  } else if (is(r, "--nic")) {
    static const char* const KINDS[] = {"none", "null", "nat", "bridged", "intnet",
                                        "hostonly", "generic", "natnetwork", "hostif"};
    NIC* n = nic(r);
    if (!n) return 0;
    for (const char* k : KINDS) {
      if (strcasecmp(r.value.c_str(), k) == 0) {
        // hostif is accepted as another word for bridged and is stored as bridged, so later
        // readers meet a single name for that attachment.
        n->attachment = std::string(k) == "hostif" ? "bridged" : k;
        return 0;
      }
    }
    return argument_error(ctx, "Invalid type '" + r.value + "' specfied for NIC " +
                                   std::to_string(r.index), 1);
  } else if (is(r, "--nictype", "--nic-type")) {
    static const char* const TYPES[] = {"Am79C970A", "Am79C973", "Am79C960", "82540EM",
                                        "82543GC",   "82545EM",  "virtio"};
    NIC* n = nic(r);
    if (!n) return 0;
    for (const char* t : TYPES) {
      if (strcasecmp(r.value.c_str(), t) == 0) return n->type = t, 0;
    }
    return argument_error(ctx, "Invalid NIC type '" + r.value + "' specified for NIC " +
                                   std::to_string(r.index), 1);
  } else if (is(r, "--nicspeed", "--nic-speed")) {
    NIC* n = nic(r);
    // kbps serves the range check alone. The upper bound of 4294967295 does not fit an int, so the
    // speed that is stored is read again from the text as an unsigned number.
    int kbps = 0;
    if (!n) return 0;
    if (int rc = number(r, 0, 4294967295ULL, kbps)) return rc;
    n->speed = static_cast<uint32_t>(std::stoull(r.value));
  } else if (is(r, "--nicbandwidthgroup", "--nic-bandwidth-group")) {
    NIC* n = nic(r);
    if (!n) return 0;
    // Adapters refer to a group by name, so the group must already exist on this machine. The word
    // none detaches the adapter and is tested first, which means it cannot select a group of that
    // name.
    if (r.value == "none") n->bandwidth_group.clear();
    else if (!h.find_bandwidth_group(r.value)) {
      return argument_error(ctx, "Failed to find a bandwidth group named '" + r.value + "'", 1);
    } else n->bandwidth_group = r.value;
  } else if (is(r, "--cableconnected", "--cable-connected")) {
    NIC* n = nic(r);
    return n ? bool_value(r, n->cable) : 0;
  } else if (is(r, "--bridgeadapter", "--bridge-adapter")) {
    NIC* n = nic(r);
    if (n) n->bridge_adapter = r.value == "none" ? "" : r.value;
  } else if (is(r, "--natdnsproxy", "--nat-dns-proxy")) {
    NIC* n = nic(r);
    return n ? bool_value(r, n->dns_proxy) : 0;
  } else if (is(r, "--natpf", "--nat-pf")) {
    NIC* n = nic(r);
    return n ? nat_rule(r, *n, next) : 0;
  } else if (is(r, "--macaddress", "--mac-address")) {
    NIC* n = nic(r);
    if (!n) return 0;
    // The fixed six digits and six characters from a fresh UUID make twelve, the same length that
    // a given address must have.
    if (r.value == "auto") n->mac = "080027" + new_uuid().substr(0, 6);
    else if (r.value.size() == 12) n->mac = r.value;
    else return argument_error(ctx, "Invalid MAC address '" + r.value + "'", 1);
  } else if (is(r, "--uart", "--lpt")) {
    bool lpt = r.name == "--lpt";
    // There are two parallel ports and four serial ones, so --lpt3 is refused while --uart3 is
    // accepted.
    int count = lpt ? 2 : 4;
    if (r.index < 1 || r.index > count) return argument_error(ctx, "Invalid port number", 1);
    bool& port = lpt ? h.lpt[r.index - 1] : h.uart[r.index - 1];
    if (strcasecmp(r.value.c_str(), "off") == 0) port = false;
    else {
      // Any value but off is the first of two, with the second in the next argument. That one must
      // be present and is skipped by advancing next; the machine records just that the port is on.
      if (next >= args.size()) return argument_error(ctx, "Missing argument to '" + r.arg + "'", 1);
      next++;
      port = true;
    }
  } else if (is(r, "--audio")) {
    if (v.at_least(7, 0, 6)) {
      ctx.con.err("Warning: --audio is deprecated and will be removed soon. Use --audio-driver instead!\n");
    }
    static const char* const DRIVERS[] = {"null", "oss", "alsa", "pulse", "dsound", "coreaudio", "was"};
    // none switches audio off, whereas null from the list below leaves it on with the null driver.
    // Both store null as the driver, so audio_enabled is what tells them apart.
    if (strcasecmp(r.value.c_str(), "none") == 0) {
      h.audio_enabled = false;
      h.audio_driver = "null";
      return 0;
    }
    for (const char* d : DRIVERS) {
      if (strcasecmp(r.value.c_str(), d) == 0) {
        h.audio_enabled = true;
        h.audio_driver = d;
        return 0;
      }
    }
    return argument_error(ctx, "Invalid --audio argument '" + r.value + "'", 1);
  } else if (is(r, "--audio-driver")) {
    // Changes the driver and leaves audio_enabled alone, unlike --audio, which sets both.
    h.audio_driver = strcasecmp(r.value.c_str(), "none") == 0 ? "null" : r.value;
  } else if (is(r, "--audio-enabled")) return bool_value(r, h.audio_enabled);
  else if (is(r, "--clipboard", "--clipboard-mode")) return mode(r, h.clipboard);
  else if (is(r, "--draganddrop", "--drag-and-drop")) return mode(r, h.draganddrop);
  else if (is(r, "--vrde")) return bool_value(r, h.vrde);
  else if (is(r, "--vrdeport", "--vrde-port")) h.vrde_port = r.value == "default" ? "0" : r.value;
  else if (is(r, "--vrdeextpack", "--vrde-extpack")) h.vrde_ext_pack = r.value == "default" ? "" : r.value;
  else if (is(r, "--vrdeauthlibrary", "--vrde-auth-library")) {
    h.vrde_auth_library = r.value == "default" ? "" : r.value;
  } else if (is(r, "--vrdeauthtype", "--vrde-auth-type")) {
    // These words are compared with regard to case, so Guest is refused where guest is accepted.
    if (r.value != "null" && r.value != "external" && r.value != "guest") {
      return argument_error(ctx, "Invalid --vrdeauthtype argument '" + r.value + "'", 1);
    }
    h.vrde_auth_type = r.value;
  } else if (is(r, "--usb", "--usb-ohci")) return bool_value(r, h.usb_ohci);
  return 0;
}

// What a saved VM still lets change: its description and the virtual
// cables; everything else needs the state discarded first.
bool changeable_when_saved(const std::string& option) {
  return option == "--description" || option == "--cableconnected" ||
         option == "--cable-connected";
}

// The setter whose state check refused the option, as the error's context.
std::string setter_context(const std::string& option) {
  static const char* const SETTERS[][2] = {
      {"--memory", "COMSETTER(MemorySize)(ValueUnion.u32)"},
      {"--cpus", "COMSETTER(CPUCount)(ValueUnion.u32)"},
      {"--nicbandwidthgroup", "COMSETTER(BandwidthGroup)(bwGroup)"},
      {"--nic-bandwidth-group", "COMSETTER(BandwidthGroup)(bwGroup)"},
  };
  for (const auto& setter : SETTERS) {
    // Compares just the leading part of the option with the table entry. --cpuexecutioncap does
    // not begin with --cpus, so it gets the general SaveSettings() context.
    if (option.compare(0, strlen(setter[0]), setter[0]) == 0) return setter[1];
  }
  return "SaveSettings()";
}

}  // namespace

int cmd_modifyvm(CONTEXT& ctx, const ARGS& args) {
  const VERSION_INFO& v = ctx.settings.version;
  std::string usage = usage_text(v, "modifyvm");
  if (args.size() < 2) return syntax_error(ctx, usage, "Not enough parameters");
  // The lock comes before the load and lasts until the function returns, so reading, changing and
  // saving the store form one step.
  STORE_LOCK lock(ctx.home);
  ctx.store.load();
  MACHINE* found = ctx.store.find_machine(args[0]);
  if (!found) return com_error(ctx, machine_not_found(ctx, args[0], "VBoxManageModifyVM.cpp"));
  bool running = false;
  const std::string state = current_state(ctx.store, *found, nullptr, &running);
  if (running) {
    ctx.store.save();
    return refused_com_error(ctx, "locked", machine_locked(ctx, found->name, "VBoxManageModifyVM.cpp"));
  }
  const bool saved = state_is_saved(state);
  MACHINE copy = *found;
  APPLY apply{ctx, copy, args};
  GETOPT g(args, 1, modifyvm_options());
  for (GETOPT_RESULT r = g.next(); r.kind != GETOPT_KIND::END; r = g.next()) {
    // An option can be in the table and still be missing from the configured version or host; it
    // is then reported just like one that does not exist.
    bool known = r.kind == GETOPT_KIND::OPTION &&
                 modifyvm_option_known(v, ctx.settings.host, base_name(r.name));
    if (r.kind == GETOPT_KIND::UNKNOWN || (r.kind == GETOPT_KIND::OPTION && !known)) {
      // Cuts the value off the message: --foo=1 is reported as --foo. Without an equals sign find
      // returns npos and the whole argument stays.
      return getopt_error(ctx, usage, "Unknown option: " + r.arg.substr(0, r.arg.find('=')), 1);
    }
    if (r.kind == GETOPT_KIND::POSITIONAL) {
      return getopt_error(ctx, usage, "Invalid parameter '" + r.arg + "'", 1);
    }
    if (r.kind == GETOPT_KIND::MISSING_VALUE) {
      return getopt_error(ctx, usage, r.arg + ": RTGetOpt: Command line option needs argument.", 1);
    }
    // Checked for each option before it is applied, so a permitted --description followed by
    // --memory still ends in a refusal with neither change stored.
    if (saved && !changeable_when_saved(r.name)) {
      return refused_com_error(ctx, "state",
                               machine_not_mutable(ctx, state, "mutable", setter_context(r.name),
                                                   "VBoxManageModifyVM.cpp"));
    }
    // For "--natpf1 delete ssh" the parser stands at ssh here. nat_rule reads it and moves pos one
    // further, and seek makes the parser go on behind it.
    size_t pos = g.position();
    if (int rc = apply.apply(r, pos)) return rc;
    g.seek(pos);
  }
  *found = copy;
  ctx.store.save();
  return 0;
}

}  // namespace vboxsim
