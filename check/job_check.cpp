/*
 * Checks a slot directory's vbox_job.xml and returns what it finds, sorted by line. check_slot
 * loads the whole file, READER walks it once and fills a JOB_TEXT, and CHECKER with the free
 * functions after it tests the values against their kinds, against each other, and against the
 * slot's files and init_data.xml. The stages append to one shared vector of findings. A document
 * with broken structure ends after the reader, because its values would be incomplete, while an
 * unknown element or stray text is recorded and reading goes on. The table job_elements drives
 * both reading and type checks, so a new element needs a row there.
 */
#include "check/job_check.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "lib/nearest_name.h"
#include "lib/init_data.h"
#include "wrapper/guest_files.h"

namespace {

// The kind picks the test in check_types: NUMBER goes through read_number, INTEGER through
// read_integer, FLAG may be empty or an integer, FILE_NAME must be a plain name, and TEXT is not
// tested. PORT_FORWARD marks the one element with children, which read_job hands to
// read_port_forward.
enum class KIND { TEXT, FILE_NAME, NUMBER, INTEGER, FLAG, PORT_FORWARD };

struct ELEMENT {
  const char* name;
  KIND kind;
};

// An element missing from this table is reported as unknown and its value is dropped, so later
// checks that ask for it by name would find nothing.
const ELEMENT job_elements[] = {
    {"os_name", KIND::TEXT},
    {"vm_disk_controller_type", KIND::TEXT},
    {"vm_disk_controller_model", KIND::TEXT},
    {"memory_size_mb", KIND::NUMBER},
    {"job_duration", KIND::NUMBER},
    {"minimum_checkpoint_interval", KIND::NUMBER},
    {"minimum_heartbeat_interval", KIND::NUMBER},
    {"fraction_done_filename", KIND::FILE_NAME},
    {"heartbeat_filename", KIND::FILE_NAME},
    {"completion_trigger_file", KIND::FILE_NAME},
    {"temporary_exit_trigger_file", KIND::FILE_NAME},
    {"copy_to_shared", KIND::FILE_NAME},
    {"trickle_trigger_file", KIND::FILE_NAME},
    {"intermediate_upload_file", KIND::FILE_NAME},
    {"enable_tesk_dataformat", KIND::FLAG},
    {"enable_network", KIND::FLAG},
    {"network_bridged_mode", KIND::FLAG},
    {"enable_shared_directory", KIND::FLAG},
    {"enable_scratch_directory", KIND::FLAG},
    {"enable_dorsel", KIND::FLAG},
    {"enable_cache_disk", KIND::FLAG},
    {"enable_isocontextualization", KIND::FLAG},
    {"enable_remotedesktop", KIND::FLAG},
    {"enable_ruvo", KIND::FLAG},
    {"enable_graphics_support", KIND::FLAG},
    {"enable_vm_savestate_usage", KIND::FLAG},
    {"disable_automatic_checkpoints", KIND::FLAG},
    {"pf_guest_port", KIND::INTEGER},
    {"pf_host_port", KIND::INTEGER},
    {"port_forward", KIND::PORT_FORWARD},
};

// These names count only inside <port_forward>; at the top level they are unknown elements. The
// kinds here are not consulted: read_port_forward uses the names alone, and check_ports parses the
// numbers itself.
const ELEMENT port_forward_elements[] = {
    {"host_port", KIND::INTEGER},
    {"guest_port", KIND::INTEGER},
    {"is_remote", KIND::FLAG},
    {"nports", KIND::INTEGER},
};

// Files the guest writes into "shared": named without a shared directory,
// they are never seen.
const char* const shared_file_elements[] = {
    "fraction_done_filename", "heartbeat_filename", "completion_trigger_file",
    "temporary_exit_trigger_file", "trickle_trigger_file", "intermediate_upload_file",
    "copy_to_shared"};

// The wrapper's first heartbeat check comes this long after the start.
constexpr double FIRST_HEARTBEAT_GRACE = 600;

// The text is kept as written between the tags, blanks included, so each user decides whether to
// trim. The line is that of the start tag, where findings point.
struct VALUE {
  std::string text;
  int line = 0;
};

// What the strict reader found: each element's values, in file order.
struct JOB_TEXT {
  // A multimap, because an element may occur more than once: check_images goes through each
  // <copy_to_shared>, while most checks take the last occurrence through CHECKER::last.
  std::multimap<std::string, VALUE> values;
  struct RULE {
    int line = 0;
    std::map<std::string, VALUE> fields;
  };
  std::vector<RULE> port_forwards;
};

// A cursor over the text, which it holds by reference, so the string must outlive the reader and
// stay unchanged. Its methods that return false have already recorded the reason, so callers just
// pass the false on.
struct READER {
  const std::string& text;
  size_t pos = 0;
  int line = 1;
  std::vector<FINDING>& findings;

  void error(int at, const std::string& message) {
    findings.push_back({at, SEVERITY::ERROR, message});
  }

  // The cursor moves only through here, which keeps `line` in step with `pos`. Stopping at the end
  // of the text also keeps pos <= text.size(), which the compare and substr calls need, as they
  // throw beyond it.
  void advance(size_t to) {
    for (; pos < to && pos < text.size(); ++pos) {
      if (text[pos] == '\n') ++line;
    }
  }

  void skip_space() {
    while (pos < text.size() && isspace(static_cast<unsigned char>(text[pos]))) advance(pos + 1);
  }

  // Skips <?...?> and <!--...-->; false at a malformed one.
  bool skip_markup() {
    // Loops because declarations, comments and blanks may follow each other in any order. It
    // returns true at the first other character or at the end of the text, so callers must test
    // `pos` before they look at text[pos].
    for (;;) {
      skip_space();
      if (text.compare(pos, 2, "<?") == 0 || text.compare(pos, 4, "<!--") == 0) {
        const bool comment = text[pos + 1] == '!';
        const size_t end = text.find(comment ? "-->" : "?>", pos);
        if (end == std::string::npos) {
          error(line, comment ? "a comment that is never closed" : "a declaration that is never closed");
          return false;
        }
        advance(end + (comment ? 3 : 2));
        continue;
      }
      return true;
    }
  }

  // Reads one tag at `pos` ('<' there): its name, whether it ends ("</x>")
  // or closes itself ("<x/>"). False (and an error) when it is malformed.
  bool read_tag(std::string& name, bool& end_tag, bool& self_closing) {
    // Taken before advance() moves on, so that an error names the line where the tag starts even
    // if the tag spans several.
    const int at = line;
    const size_t close = text.find('>', pos);
    if (close == std::string::npos) {
      error(at, "a tag that is never closed with '>'");
      return false;
    }
    std::string inside = text.substr(pos + 1, close - pos - 1);
    advance(close + 1);
    // For "</x>" the inside is "/x": the slash is cut and end_tag set, leaving "x". For "<x/>" it
    // is "x/", which sets self_closing and leaves "x" too.
    end_tag = !inside.empty() && inside[0] == '/';
    if (end_tag) inside.erase(0, 1);
    self_closing = !inside.empty() && inside.back() == '/';
    if (self_closing) inside.pop_back();
    while (!inside.empty() && isspace(static_cast<unsigned char>(inside.back()))) inside.pop_back();
    name = inside;
    // Blanks, quotes and '=' betray attributes. The '<' catches a tag that lacks its '>': in
    // "<os_name <x>" the first '>' belongs to the next tag, so the inside is "os_name <x".
    if (name.empty() || name.find_first_of(" \t\r\n<\"'=") != std::string::npos) {
      error(at, "malformed tag <" + inside + ">: the job file's elements take no attributes");
      return false;
    }
    return true;
  }

  // The text up to the next '<'.
  std::string read_text() {
    // With no further '<' the rest of the file is returned and `pos` lands at the end, which
    // read_simple takes as an element that is never closed.
    const size_t next = text.find('<', pos);
    const size_t end = next == std::string::npos ? text.size() : next;
    std::string value = text.substr(pos, end - pos);
    advance(end);
    return value;
  }
};

// A string of blanks alone gives "": the first loop runs b up to e and the second then has nothing
// to do.
std::string trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

const ELEMENT* find_element(const ELEMENT* begin, const ELEMENT* end, const std::string& name) {
  for (const ELEMENT* e = begin; e != end; ++e) {
    if (name == e->name) return e;
  }
  return nullptr;
}

// Counts as an error but does not stop the reading, so one misspelt name does not hide the
// findings after it. The hint is left out when nearest_name returns an empty string.
void unknown_element(READER& r, int at, const std::string& name) {
  std::string text = "unknown element <" + name + ">; kavlor ignores it";
  const std::string near = nearest_name(name, job_element_names(), 3);
  if (!near.empty()) text += " (did you mean " + near + "?)";
  r.error(at, text);
}

// Reads one element whose start tag has been read: its text up to its end
// tag. False when the document is malformed.
bool read_simple(READER& r, const std::string& name, bool self_closing, VALUE& value) {
  value.line = r.line;
  if (self_closing) return true;
  value.text = r.read_text();
  if (r.pos >= r.text.size()) {
    r.error(value.line, "<" + name + "> is never closed");
    return false;
  }
  // The tag after the text must be this element's own end tag. A child element or a comment inside
  // the value therefore fails here, since read_text stops at any '<' and skip_markup is not
  // called.
  std::string end;
  bool is_end = false, closes = false;
  if (!r.read_tag(end, is_end, closes)) return false;
  if (!is_end || end != name) {
    r.error(value.line, "<" + name + "> is not closed: " + (is_end ? "</" : "<") + end +
                            "> comes before its end tag </" + name + ">");
    return false;
  }
  return true;
}

// Called with the <port_forward> start tag already read; `start` is its line, used for the rule
// and for the error if the end tag never comes. The rule is stored only once </port_forward> is
// reached.
bool read_port_forward(READER& r, int start, JOB_TEXT& job) {
  JOB_TEXT::RULE rule;
  rule.line = start;
  for (;;) {
    if (!r.skip_markup()) return false;
    if (r.pos >= r.text.size()) {
      r.error(start, "<port_forward> is never closed");
      return false;
    }
    if (r.text[r.pos] != '<') {
      // Saved first, because read_text moves the line counter past the stray text. Reading on to
      // the next '<' also guarantees progress, so the loop cannot stand still here.
      const int at = r.line;
      r.error(at, "text '" + trimmed(r.read_text()) + "' inside <port_forward>");
      continue;
    }
    const int at = r.line;
    std::string name;
    bool end_tag = false, self_closing = false;
    if (!r.read_tag(name, end_tag, self_closing)) return false;
    if (end_tag) {
      if (name != "port_forward") {
        r.error(at, "</" + name + "> where </port_forward> was expected");
        return false;
      }
      job.port_forwards.push_back(rule);
      return true;
    }
    VALUE value;
    if (!read_simple(r, name, self_closing, value)) return false;
    value.line = at;
    if (!find_element(std::begin(port_forward_elements), std::end(port_forward_elements), name)) {
      std::string text = "unknown element <" + name + "> in <port_forward>";
      std::vector<std::string> names;
      for (const ELEMENT& e : port_forward_elements) names.push_back(e.name);
      const std::string near = nearest_name(name, names, 3);
      if (!near.empty()) text += " (did you mean " + near + "?)";
      r.error(at, text);
      continue;
    }
    // A repeated field overwrites the earlier one, so the last value counts, as CHECKER::last does
    // for top-level elements.
    rule.fields[name] = value;
  }
}

// The strict reader: false when the document is not well-formed.
bool read_job(READER& r, JOB_TEXT& job) {
  if (!r.skip_markup()) return false;
  std::string name;
  bool end_tag = false, self_closing = false;
  // The size test comes first, because skip_markup also returns true at the end of the text; an
  // empty file is thus reported here.
  if (r.pos >= r.text.size() || r.text[r.pos] != '<') {
    r.error(r.line, "the file does not begin with <vbox_job>");
    return false;
  }
  const int root_line = r.line;
  if (!r.read_tag(name, end_tag, self_closing)) return false;
  if (end_tag || name != "vbox_job") {
    r.error(root_line, "the file begins with <" + name + ">, not <vbox_job>");
    return false;
  }
  // <vbox_job/> is well-formed and simply has no values; the checks still run and can report, for
  // example, the absent <os_name>.
  if (self_closing) return true;
  for (;;) {
    if (!r.skip_markup()) return false;
    if (r.pos >= r.text.size()) {
      r.error(root_line, "<vbox_job> is never closed: the file ends before </vbox_job>");
      return false;
    }
    if (r.text[r.pos] != '<') {
      const int at = r.line;
      r.error(at, "text '" + trimmed(r.read_text()) + "' outside any element");
      continue;
    }
    const int at = r.line;
    if (!r.read_tag(name, end_tag, self_closing)) return false;
    if (end_tag) {
      // Reading ends at the root's end tag, so whatever follows it in the file is not looked at.
      if (name == "vbox_job") return true;
      r.error(at, "</" + name + "> without its start tag");
      return false;
    }
    const ELEMENT* known =
        find_element(std::begin(job_elements), std::end(job_elements), name);
    // A self-closing <port_forward/> must not go to read_port_forward, which would take the
    // elements after it for its fields. It goes through read_simple instead and adds no rule.
    if (known && known->kind == KIND::PORT_FORWARD && !self_closing) {
      if (!read_port_forward(r, at, job)) return false;
      continue;
    }
    VALUE value;
    if (!read_simple(r, name, self_closing, value)) return false;
    value.line = at;
    if (!known) {
      unknown_element(r, at, name);
      continue;
    }
    job.values.emplace(name, value);
  }
}

// ---- Values ----

bool read_number(const std::string& text, double& value) {
  const std::string t = trimmed(text);
  if (t.empty()) return false;
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old value would
  // reject a good number. The end test refuses trailing text such as "512MB", and value == value
  // is false only for NaN.
  errno = 0;
  value = strtod(t.c_str(), &end);
  return errno == 0 && *end == '\0' && value == value;
}

bool read_integer(const std::string& text, long& value) {
  const std::string t = trimmed(text);
  if (t.empty()) return false;
  char* end = nullptr;
  errno = 0;
  // Base 10 is given explicitly, so a leading zero does not mean octal: "010" is 10. A fraction
  // such as "1.5" fails, because parsing stops at the point, and a number too big for long fails
  // through errno.
  value = strtol(t.c_str(), &end, 10);
  return errno == 0 && *end == '\0';
}

const char* kind_words(KIND kind) {
  switch (kind) {
    case KIND::NUMBER: return "a number";
    case KIND::INTEGER: return "a whole number";
    case KIND::FLAG: return "empty (<x/>) or a number";
    default: return "text";
  }
}

// Holds references to the parsed job and to the findings the reader has already written to, so
// both must outlive it. The methods add findings and do not change the job.
struct CHECKER {
  const JOB_TEXT& job;
  std::vector<FINDING>& findings;

  void error(int line, const std::string& text) { findings.push_back({line, SEVERITY::ERROR, text}); }
  void warning(int line, const std::string& text) {
    findings.push_back({line, SEVERITY::WARNING, text});
  }

  // Elements with equal keys keep their insertion order in a multimap, so the end of the range is
  // the last one in the file: of <memory_size_mb> 512 and then 1024, it returns 1024. Null means
  // the element is absent, and callers must test for it.
  const VALUE* last(const std::string& name) const {
    auto range = job.values.equal_range(name);
    const VALUE* found = nullptr;
    for (auto it = range.first; it != range.second; ++it) found = &it->second;
    return found;
  }

  // An absent element is false, <x/> or blanks are true, "0" is false and "1" is true. Text that
  // is no integer counts as false here, and check_types reports it.
  bool flag(const std::string& name) const {
    const VALUE* v = last(name);
    if (!v) return false;
    long n = 0;
    return trimmed(v->text).empty() || (read_integer(v->text, n) && n != 0);
  }

  void check_types() {
    for (const auto& [name, value] : job.values) {
      // Needs no null test: read_job stores a value only after finding its name in this same
      // table. Storing unknown names would break that. Each occurrence is checked, not just the
      // last.
      const ELEMENT* e = find_element(std::begin(job_elements), std::end(job_elements), name);
      double number = 0;
      long integer = 0;
      bool ok = true;
      if (e->kind == KIND::NUMBER) ok = read_number(value.text, number);
      if (e->kind == KIND::INTEGER) ok = read_integer(value.text, integer);
      if (e->kind == KIND::FLAG) ok = trimmed(value.text).empty() || read_integer(value.text, integer);
      if (!ok) {
        error(value.line, "<" + name + "> must be " + kind_words(e->kind) + ", not '" +
                              trimmed(value.text) + "'");
        continue;
      }
      if (e->kind == KIND::NUMBER && number < 0) {
        error(value.line, "<" + name + "> must not be negative");
      }
      if (e->kind == KIND::FILE_NAME) check_file_name(name, value);
    }
  }

  void check_file_name(const std::string& element, const VALUE& value) {
    // An empty value names no file and is let through. The name is tested untrimmed, so blanks
    // around it count as part of it.
    if (value.text.empty()) return;
    if (!is_plain_file_name(value.text)) {
      error(value.line, "<" + element + "> '" + value.text +
                            "' is not a plain file name (no '/', not '.' or '..', under 256 "
                            "bytes); kavlor refuses it");
    }
  }

  void check_shared_directory() {
    if (flag("enable_shared_directory")) return;
    for (const char* element : shared_file_elements) {
      const VALUE* v = last(element);
      // An element given as <x/> names no file, so it needs no shared directory.
      if (v && !v->text.empty()) {
        error(v->line, std::string("<") + element + "> names a file in \"shared\", but the job "
                       "has no <enable_shared_directory/>: kavlor never sees it");
      }
    }
  }

  // An absent port is fine here; check_ports reports the required ones itself. zero_allowed is set
  // for the two pf_ elements, where 0 passes, while in a <port_forward> rule 0 is out of range.
  void check_port(const VALUE* v, const char* what, bool zero_allowed) {
    if (!v) return;
    long port = 0;
    if (!read_integer(v->text, port)) {
      error(v->line, std::string(what) + " must be a whole number, not '" + trimmed(v->text) + "'");
      return;
    }
    if ((port == 0 && !zero_allowed) || port < 0 || port > 65535) {
      error(v->line, std::string(what) + " " + std::to_string(port) + " is out of range (1 to "
                     "65535)");
    }
  }

  void check_ports() {
    check_port(last("pf_guest_port"), "<pf_guest_port>", true);
    check_port(last("pf_host_port"), "<pf_host_port>", true);
    for (const JOB_TEXT::RULE& rule : job.port_forwards) {
      auto field = [&](const char* name) -> const VALUE* {
        auto it = rule.fields.find(name);
        return it == rule.fields.end() ? nullptr : &it->second;
      };
      if (!field("host_port")) error(rule.line, "<port_forward> without <host_port>");
      if (!field("guest_port")) error(rule.line, "<port_forward> without <guest_port>");
      check_port(field("host_port"), "<host_port>", false);
      check_port(field("guest_port"), "<guest_port>", false);
      long n = 0, host = 0, guest = 0;
      const VALUE* nports = field("nports");
      if (nports && read_integer(nports->text, n)) {
        if (n < 0) error(nports->line, "<nports> is negative: the rule forwards nothing");
        // The short-circuit keeps a missing field from being dereferenced, and a missing or
        // unreadable port has its own finding already, so the range is only worked out when both
        // are known.
        const bool have = field("host_port") && read_integer(field("host_port")->text, host) &&
                          field("guest_port") && read_integer(field("guest_port")->text, guest);
        // The last port used is first + n - 1. With host_port 65530, an <nports> of 6 ends at
        // 65535 and passes, while 7 ends at 65536 and is an error. Either side going past the
        // limit is enough.
        if (have && n > 0 && (host + n - 1 > 65535 || guest + n - 1 > 65535)) {
          error(nports->line, "<nports> " + std::to_string(n) + " takes the ports past 65535");
        }
      }
    }
    if (!flag("enable_network")) {
      const VALUE* guest = last("pf_guest_port");
      long port = 0;
      // A guest port of 0 asks for no forwarding, so it earns no warning.
      if (guest && read_integer(guest->text, port) && port != 0) {
        warning(guest->line, "<pf_guest_port> without <enable_network/>: no port is forwarded");
      }
      if (!job.port_forwards.empty()) {
        // One warning at the first rule stands for them all, since the missing network affects
        // each alike.
        warning(job.port_forwards[0].line,
                "<port_forward> without <enable_network/>: no port is forwarded");
      }
    }
  }

  void check_heartbeat() {
    const VALUE* file = last("heartbeat_filename");
    const VALUE* interval = last("minimum_heartbeat_interval");
    double seconds = 0;
    if (interval && !file) {
      warning(interval->line, "<minimum_heartbeat_interval> without <heartbeat_filename>: no "
                              "heartbeat is checked");
    }
    // An interval of exactly 600 is not warned about, as it is no shorter than the wait before the
    // first check.
    if (file && interval && read_number(interval->text, seconds) && seconds < FIRST_HEARTBEAT_GRACE) {
      warning(interval->line, "the heartbeat interval of " + trimmed(interval->text) +
                                  " s applies after the first check only, which comes 600 s "
                                  "after the start");
    }
  }
};

bool file_exists_in(const std::string& slot, const std::string& name) {
  struct stat sb {};
  // Succeeds for anything with that name, a directory included, and follows symbolic links. Any
  // failure of stat counts as missing.
  return stat((slot + "/" + name).c_str(), &sb) == 0;
}

void check_images(CHECKER& c, const std::string& slot) {
  if (!file_exists_in(slot, "vm_image.vdi")) {
    c.error(0, "the disk image vm_image.vdi is missing from the slot directory");
  }
  const VALUE* iso = c.last("enable_isocontextualization");
  // flag() is true only when the element is present, so the null test mainly guards iso->line
  // below. Switched off with 0, the element needs no image.
  if (iso && c.flag("enable_isocontextualization") && !file_exists_in(slot, "vm_isocontext.iso")) {
    c.error(iso->line, "<enable_isocontextualization/> but vm_isocontext.iso is missing");
  }
  const VALUE* cache = c.last("enable_cache_disk");
  if (cache && c.flag("enable_cache_disk") && !file_exists_in(slot, "vm_cache.vdi")) {
    c.error(cache->line, "<enable_cache_disk/> but vm_cache.vdi is missing");
  }
  auto copies = c.job.values.equal_range("copy_to_shared");
  for (auto it = copies.first; it != copies.second; ++it) {
    const VALUE& v = it->second;
    // A name that is not plain already has its error from check_types, so it is not looked up and
    // reported a second time.
    if (!v.text.empty() && is_plain_file_name(v.text) && !file_exists_in(slot, v.text)) {
      c.error(v.line, "<copy_to_shared> '" + v.text + "' is missing from the slot directory");
    }
  }
}

bool read_init_data(const std::string& slot, APP_INIT_DATA& aid) {
  FILE* f = fopen((slot + "/init_data.xml").c_str(), "re");
  if (!f) return false;
  const int status = parse_init_data_file(f, aid);
  fclose(f);
  return status == 0;
}

void check_host(CHECKER& c, const std::string& slot) {
  const VALUE* os = c.last("os_name");
  // Stays false when <os_name> is absent, blank or unknown, which switches off the 64-bit test
  // below and makes its use of os->line valid.
  bool is_64_bit = false;
  if (!os || trimmed(os->text).empty()) {
    c.warning(os ? os->line : 0, "no <os_name>: VirtualBox makes an \"Other\" VM");
  } else if (!known_os_type(trimmed(os->text), is_64_bit)) {
    std::vector<std::string> ids;
// The included list is a series of OS_TYPE rows, so defining the macro before including it decides
// what each row becomes: here a push of its id, in known_os_type a table entry. The #undef lets
// the next use define it afresh.
#define OS_TYPE(id, description, family, family_description, is_64) ids.push_back(id);
#include "tools/vboxmanage/os_types.inc"
#undef OS_TYPE
    std::string text = "<os_name> '" + trimmed(os->text) + "' is not an OS type VirtualBox knows";
    const std::string near = nearest_name(trimmed(os->text), ids, 3);
    if (!near.empty()) text += " (did you mean " + near + "?)";
    c.error(os->line, text);
  }
  APP_INIT_DATA aid;
  // Without a readable init_data.xml there is nothing to compare with, so the processor and memory
  // checks are skipped without a finding.
  if (!read_init_data(slot, aid)) return;
  const std::string features = aid.host_info.p_features;
  // "vmx" is the processor flag for Intel's VT-x and "svm" the one for AMD-V. "hypervisor" is set
  // when the system itself runs inside a virtual machine, and it leads to the error even if one of
  // the others is listed.
  const bool vtx = features.find("vmx") != std::string::npos ||
                   features.find("svm") != std::string::npos;
  const bool nested = features.find("hypervisor") != std::string::npos;
  if (is_64_bit && (!vtx || nested)) {
    c.error(os->line, "<os_name> '" + trimmed(os->text) + "' is 64-bit and needs VT-x or AMD-V, "
                      "which init_data.xml's processor features lack");
  }
  const VALUE* memory = c.last("memory_size_mb");
  double mb = 0;
  // A host size of zero or less is taken as unknown. The job's figure is in units of 1048576
  // bytes: on a host of 8589934592 bytes, 8192 is exactly equal and passes, while 8193 is an
  // error.
  if (memory && read_number(memory->text, mb) && aid.host_info.m_nbytes > 0 &&
      mb * 1048576.0 > aid.host_info.m_nbytes) {
    char host[32];
    snprintf(host, sizeof(host), "%.0f", aid.host_info.m_nbytes / 1048576.0);
    c.error(memory->line, "<memory_size_mb> " + trimmed(memory->text) + " is more than the " +
                              host + " MB init_data.xml gives the host");
  }
}

}  // namespace

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid.
const std::vector<std::string>& job_element_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    for (const ELEMENT& e : job_elements) all.push_back(e.name);
    return all;
  }();
  return names;
}

// Compares without regard to case. is_64_bit is written only on a match, so the caller must set it
// beforehand.
bool known_os_type(const std::string& id, bool& is_64_bit) {
  struct ROW {
    const char* id;
    bool is_64_bit;
  };
  static const ROW rows[] = {
#define OS_TYPE(id, description, family, family_description, is_64) {id, is_64},
#include "tools/vboxmanage/os_types.inc"
#undef OS_TYPE
  };
  for (const ROW& row : rows) {
    if (strcasecmp(id.c_str(), row.id) == 0) {
      is_64_bit = row.is_64_bit;
      return true;
    }
  }
  return false;
}

std::string format_finding(const FINDING& finding) {
  return "vbox_job.xml:" + std::to_string(finding.line) + ": " +
         (finding.severity == SEVERITY::ERROR ? "error" : "warning") + ": " + finding.text;
}

std::vector<FINDING> check_slot(const std::string& slot) {
  std::vector<FINDING> findings;
  std::string text;
  FILE* f = fopen((slot + "/vbox_job.xml").c_str(), "re");
  if (!f) {
    findings.push_back({0, SEVERITY::ERROR, "cannot open vbox_job.xml in " + slot});
    return findings;
  }
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) text.append(buffer, n);
  fclose(f);

  READER reader{text, 0, 1, findings};
  JOB_TEXT job;
  // The reader has recorded why it failed, so its findings are returned as they are, and the
  // checks do not add complaints about elements that were merely not reached.
  if (!read_job(reader, job)) return findings;
  CHECKER checker{job, findings};
  checker.check_types();
  checker.check_shared_directory();
  checker.check_ports();
  checker.check_heartbeat();
  check_host(checker, slot);
  check_images(checker, slot);
  // The checks run by topic, so their findings come out of file order. A stable sort keeps
  // findings on the same line in the order they were made.
  std::stable_sort(findings.begin(), findings.end(),
                   [](const FINDING& a, const FINDING& b) { return a.line < b.line; });
  return findings;
}
