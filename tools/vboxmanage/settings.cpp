/*
 * Turns the text of vboxsim.conf into a SETTINGS and decides when an injected fault fires.
 * parse_settings splits a line into words and offers them first to parse_fault, then to
 * parse_setting; a line that both refuse goes to problems and parsing carries on. A fault rule
 * remembers the index of its line, which take_fault uses to rewrite that line with a lower count.
 * The count thus lives in the file and carries over to the next process, so the caller must hold
 * the store lock from loading the settings until the fault is taken.
 */
#include "tools/vboxmanage/settings.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

#include "tools/vboxmanage/store.h"

namespace vboxsim {

namespace {

// Splits at white space, but the word numbered max_words takes the rest of the line, inner blanks
// included. With a limit of 4, "warn * 1 some text" gives "warn", "*", "1" and "some text". A
// blank line gives no words.
std::vector<std::string> split_words(const std::string& line, size_t max_words) {
  std::vector<std::string> words;
  size_t p = 0;
  while (p < line.size()) {
    while (p < line.size() && isspace(static_cast<unsigned char>(line[p]))) p++;
    if (p >= line.size()) break;
    if (words.size() + 1 == max_words) {
      std::string rest = line.substr(p);
      while (!rest.empty() && isspace(static_cast<unsigned char>(rest.back()))) rest.pop_back();
      words.push_back(rest);
      break;
    }
    size_t e = p;
    while (e < line.size() && !isspace(static_cast<unsigned char>(line[e]))) e++;
    words.push_back(line.substr(p, e - p));
    p = e;
  }
  return words;
}

// The whole word must be a number, so "x" and "2x" are refused. So is a typed "-1", which would
// otherwise read as the mark for forever.
bool parse_count(const std::string& w, int& out) {
  if (w == "*") return out = -1, true;
  char* end = nullptr;
  long n = strtol(w.c_str(), &end, 10);
  if (w.empty() || *end || n < 0) return false;
  out = static_cast<int>(n);
  return true;
}

// The host and engine values are part of the conditions, so "host bsd" falls through to the last
// else and is refused like an unknown directive.
bool parse_setting(const std::vector<std::string>& w, SETTINGS& s) {
  const std::string& k = w[0];
  if (w.size() < 2) return false;
  if (k == "version") s.version = parse_version_setting(w[1]);
  else if (k == "host" && w[1] == "linux") s.host = HOST_OS::LINUX;
  else if (k == "host" && w[1] == "windows") s.host = HOST_OS::WINDOWS;
  else if (k == "host" && w[1] == "macos") s.host = HOST_OS::MACOS;
  else if (k == "extpack") s.extpack = w[1];
  else if (k == "guest-additions") s.guest_additions_iso = w[1];
  else if (k == "language-id") s.language_id = w[1];
  else if (k == "net-rate") s.net_rate = atof(w[1].c_str());
  else if (k == "state-delay") s.state_delay = atof(w[1].c_str());
  else if (k == "vm-threads") {
    const int threads = atoi(w[1].c_str());
    // Returns before the assignment, so a number out of range leaves the earlier value in place.
    if (threads < 0 || threads > MAX_VM_THREADS) return false;
    s.vm_threads = threads;
  }
  else if (k == "engine" && (w[1] == "scripted" || w[1] == "qemu")) s.engine = w[1];
  else if (k == "launcher-warning") {
    s.launcher_warning = w[1];
    s.launcher_warning_command = w.size() > 2 ? w[2] : "";
  } else return false;
  return true;
}

// The VM-process kinds carry the count as their second word, the command kinds as their third. The
// rule is appended after all the checks, so a refused line leaves s as it was for parse_setting to
// try.
bool parse_fault(const std::vector<std::string>& w, size_t line, SETTINGS& s) {
  FAULT_RULE r;
  r.kind = w[0];
  r.line = line;
  bool vm_rule = r.kind == "start-failure" || r.kind == "crash-after" ||
                 r.kind == "guest-out-of-memory" || r.kind == "guru-meditation";
  bool cmd_rule = r.kind == "fail" || r.kind == "hang" || r.kind == "silent" || r.kind == "warn";
  if (vm_rule) {
    if (w.size() < 3 || !parse_count(w[1], r.count)) return false;
    r.argument = w[2];
  } else if (cmd_rule) {
    if (w.size() < 3 || !parse_count(w[2], r.count)) return false;
    r.command = w[1];
    if (r.kind != "silent" && w.size() < 4) return false;
    r.argument = w.size() > 3 ? w[3] : "";
  } else {
    return false;
  }
  s.faults.push_back(r);
  return true;
}

}  // namespace

SETTINGS parse_settings(const std::string& text) {
  SETTINGS s;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Comments and blank lines are kept too, so that a rule's index matches its line in the file.
    s.lines.push_back(line);
    std::string body = line.substr(0, line.find('#'));
    std::vector<std::string> w = split_words(body, 2);
    if (w.empty()) continue;
    bool is_warn = w[0] == "warn";
    std::vector<std::string> words = split_words(body, is_warn ? 4 : 8);
    if (!parse_fault(words, s.lines.size() - 1, s) && !parse_setting(words, s)) {
      s.problems.push_back(line);
    }
  }
  return s;
}

SETTINGS load_settings(const std::string& home) {
  std::string text;
  if (!read_file(home + "/vboxsim.conf", text)) return SETTINGS();
  return parse_settings(text);
}

bool take_fault(const std::string& home, SETTINGS& settings, const std::string& kind,
                const std::string& command_key, FAULT_RULE& out) {
  std::string base = command_key.substr(0, command_key.find('.'));
  for (FAULT_RULE& r : settings.faults) {
    if (r.kind != kind || r.count == 0) continue;
    // --version answers without the VirtualBox service: only a rule that
    // names it fails it.
    if (kind == "fail" && command_key == "version" && r.command != "version") continue;
    // The VM-process rules have no command and match on their kind alone.
    if (!r.command.empty() && r.command != "*" && r.command != command_key && r.command != base) {
      continue;
    }
    // Copied before the count goes down, so out.count still includes this firing.
    out = r;
    if (r.count < 0) return true;
    r.count--;
    // Count the rule down in the file, keeping every other line as it was.
    std::vector<std::string> w = split_words(settings.lines[r.line].substr(
                                                 0, settings.lines[r.line].find('#')),
                                             r.kind == "warn" ? 4 : 8);
    // The count is word 1 in "crash-after 2 5" and word 2 in "fail controlvm 2 com-server".
    size_t count_word = r.command.empty() ? 1 : 2;
    w[count_word] = std::to_string(r.count);
    std::string rebuilt;
    for (const std::string& word : w) rebuilt += (rebuilt.empty() ? "" : " ") + word;
    settings.lines[r.line] = rebuilt;
    std::string text;
    for (const std::string& l : settings.lines) text += l + "\n";
    write_file_atomic(home + "/vboxsim.conf", text);
    return true;
  }
  return false;
}

}  // namespace vboxsim
