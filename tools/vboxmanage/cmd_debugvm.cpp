// debugvm statistics: the network byte counters in the statistics XML form.
#include "tools/vboxmanage/commands.h"
#include "tools/vboxmanage/getopt.h"
#include "tools/vboxmanage/machine_state.h"
#include "tools/vboxmanage/usage.h"

namespace vboxsim {

// VirtualBox's simple patterns: '*' (also across '/') and '?', alternatives
// separated by '|'.
bool stat_pattern_match(const std::string& pattern, const std::string& name) {
  // Tries the alternatives from left to right and stops at the first that matches the whole name.
  // An empty pattern matches only an empty name, which is why cmd_debugvm handles a missing
  // pattern itself.
  size_t start = 0;
  while (start <= pattern.size()) {
    size_t bar = pattern.find('|', start);
    std::string alt = pattern.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    // Iterative wildcard match with backtracking to the last '*'.
    size_t p = 0, n = 0, star = std::string::npos, mark = 0;
    // For "*b" on "abb" the star first takes "a" and b matches the first b. One letter is then
    // left over, so the match returns to the star, which now takes "ab", and b matches the last
    // letter.
    while (n < name.size()) {
      if (p < alt.size() && (alt[p] == '?' || alt[p] == name[n])) {
        p++;
        n++;
      } else if (p < alt.size() && alt[p] == '*') {
        star = p++;
        mark = n;
      } else if (star != std::string::npos) {
        p = star + 1;
        n = ++mark;
      } else {
        break;
      }
    }
    while (p < alt.size() && alt[p] == '*') p++;
    // Both must be used up: a rest of the name or of the alternative means no match.
    if (n == name.size() && p == alt.size()) return true;
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return false;
}

namespace {

struct COUNTER {
  std::string name;
  unsigned long long value;
};

std::vector<COUNTER> counters_of(const VERSION_INFO& v, const MACHINE& m, const SESSION& s) {
  std::vector<COUNTER> out;
  for (int i = 0; i < 8; i++) {
    const NIC& n = m.hw.nics[i];
    if (n.attachment == "none") continue;
    // The session keeps one pair of byte counts, reported for the first adapter; other attached
    // adapters show 0.
    unsigned long long rx = i == 0 ? s.rx_bytes : 0, tx = i == 0 ? s.tx_bytes : 0;
    std::string prefix = network_stat_prefix(v, n.type, i);
    out.push_back({prefix + "/ReceiveBytes", rx});
    out.push_back({prefix + "/TransmitBytes", tx});
    // Each count is listed a second time under a public name, whose form changes with 6.1, so one
    // attached adapter yields four entries.
    std::string pub = v.at_least(6, 1, 0) ? "/Public/NetAdapter/" + std::to_string(i)
                                          : "/Public/Net/E1k" + std::to_string(i);
    out.push_back({pub + "/BytesReceived", rx});
    out.push_back({pub + "/BytesTransmitted", tx});
  }
  return out;
}

}  // namespace

int cmd_debugvm(CONTEXT& ctx, const ARGS& args) {
  const VERSION_INFO& v = ctx.settings.version;
  std::string usage = usage_text(v, "debugvm");
  if (args.size() < 2) return syntax_error(ctx, usage, "Too few parameters");
  if (args[1] != "statistics") return syntax_error(ctx, usage, "Invalid parameter '" + args[1] + "'");
  std::string pattern;
  bool reset = false, descriptions = false;
  // Parsing starts at index 2, behind the VM's name and the word "statistics".
  GETOPT g(args, 2, {{"--pattern", true, false}, {"--reset", false, false}, {"--descriptions", false, false}});
  for (GETOPT_RESULT r = g.next(); r.kind != GETOPT_KIND::END; r = g.next()) {
    if (r.kind != GETOPT_KIND::OPTION) return getopt_error(ctx, usage, "Unknown option: " + r.arg, 2);
    if (r.name == "--pattern") pattern = r.value;
    else if (r.name == "--reset") reset = true;
    else descriptions = true;
  }
  STORE_LOCK lock(ctx.home);
  ctx.store.load();
  MACHINE* m = ctx.store.find_machine(args[0]);
  if (!m) return com_error(ctx, machine_not_found(ctx, args[0], "VBoxManageDebugVM.cpp"));
  SESSION s;
  bool running = false;
  current_state(ctx.store, *m, &s, &running);
  ctx.store.save();
  // The byte counts live in the session, so a VM that is not running has none to show or reset.
  if (!running) return machine_not_running(ctx, m->name, true);
  // A reset writes the zeroed counts back and returns before any XML is printed.
  if (reset) {
    s.rx_bytes = s.tx_bytes = 0;
    ctx.store.write_session(m->uuid, s);
    return 0;
  }
  std::string o = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n<Statistics>\n";
  for (const COUNTER& c : counters_of(v, *m, s)) {
    if (!pattern.empty() && !stat_pattern_match(pattern, c.name)) continue;
    o += "<Counter c=\"" + std::to_string(c.value) + "\" unit=\"bytes\" name=\"" + c.name + "\"";
    // "Rec" occurs in both ReceiveBytes and BytesReceived, so one test serves the two naming
    // forms.
    if (descriptions) o += " desc=\"Amount of data " + std::string(c.name.find("Rec") != std::string::npos ? "received" : "transmitted") + "\"";
    o += "/>\n";
  }
  o += "</Statistics>\n\n";
  ctx.con.out(o);
  return 0;
}

}  // namespace vboxsim
