/*
 * Reads the job description from XML into a VBOX_JOB. The main loop offers each tag to
 * parse_known_element, which goes through tables that pair an element name with a member, then
 * handles the repeatable elements by hand; what nobody takes is warned about and logged. Port
 * forwards are expanded here from ranges into single rules, under a cap. The log limit for
 * unexpected items is shared by the job and port forward parsers through one object of this file,
 * so two parses must not run at the same time.
 */
#include "job/vbox_job.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "lib/nearest_name.h"
#include "lib/wrapper_log.h"
#include "lib/error_numbers.h"
#include "lib/file_util.h"
#include "lib/init_data.h"
#include "lib/repeat_limit.h"
#include "lib/xml_parser.h"

namespace {

// Unexpected items of the job file being read: VBOX_JOB::parse resets the
// count and reports those not shown in one line.
REPEAT_LIMIT unexpected_items(10);

// allow() is asked for each item, shown or not, so that hidden() can give the number left out at
// the end.
void log_unexpected(const char* where, const char* token) {
  if (unexpected_items.allow()) wrapper_log("%s: unexpected text %s", where, token);
}

void log_unexpected_not_shown() {
  if (unexpected_items.hidden()) {
    wrapper_log("VBOX_JOB::parse(): %d more unexpected items not shown", unexpected_items.hidden());
  }
  unexpected_items.reset();
}

}  // namespace

void VBOX_PORT_FORWARD::clear() {
  host_port = 0;
  guest_port = 0;
  is_remote = false;
  nports = 0;
}

// Reads on from just after the start tag up to the end tag. The ports are checked there, since the
// elements may come in any order. 0 stands for a port not given, so a port written as 0 is refused
// too. The values read stay in the object after an error, and parse_known_element relies on that.
int VBOX_PORT_FORWARD::parse(XML_PARSER& xp) {
  clear();
  while (!xp.next_token()) {
    if (xp.token_is("/port_forward")) {
      if (!host_port) {
        wrapper_log("VBOX_PORT_FORWARD::parse(): unspecified host port");
        return ERR_XML_PARSE;
      }
      if (!guest_port) {
        wrapper_log("VBOX_PORT_FORWARD::parse(): unspecified guest port");
        return ERR_XML_PARSE;
      }
      return 0;
    }
    if (xp.parse_bool("is_remote", is_remote)) continue;
    if (xp.parse_int("host_port", host_port)) continue;
    if (xp.parse_int("guest_port", guest_port)) continue;
    if (xp.parse_int("nports", nports)) continue;
    log_unexpected("VBOX_PORT_FORWARD::parse()", xp.token);
  }
  return ERR_XML_PARSE;
}

// parse writes the elements it finds and nothing else, so after a clear the values set here are
// the defaults of a job file that leaves them out: an "ide" controller of model "PIIX4", 600 for
// both minimum intervals.
void VBOX_JOB::clear() {
  os_name.clear();
  vm_disk_controller_type = "ide";
  vm_disk_controller_model = "PIIX4";
  memory_size_mb = 0;
  enable_tesk_dataformat = false;
  enable_isocontextualization = false;
  enable_cache_disk = false;
  enable_network = false;
  network_bridged_mode = false;
  enable_shared_directory = false;
  enable_scratch_directory = false;
  enable_dorsel = false;
  enable_remotedesktop = false;
  enable_ruvo = false;
  enable_graphics_support = false;
  enable_vm_savestate_usage = false;
  disable_automatic_checkpoints = false;
  job_duration = 0;
  fraction_done_filename.clear();
  heartbeat_filename.clear();
  minimum_heartbeat_interval = 600;
  pf_guest_port = 0;
  pf_host_port = 0;
  port_forwards.clear();
  minimum_checkpoint_interval = 600;
  intermediate_upload_files.clear();
  completion_trigger_file.clear();
  temporary_exit_trigger_file.clear();
}

void VBOX_JOB::add_port_forward(const VBOX_PORT_FORWARD& pf) {
  // No count means one port. The copy carries a count of 1, so the second call does not come back
  // here.
  if (pf.nports == 0) {
    VBOX_PORT_FORWARD one = pf;
    one.nports = 1;
    add_port_forward(one);
    return;
  }
  // No port lies above 65535: a longer range would only overflow the port
  // numbers and fill memory, so it is cut there.
  const int64_t highest = 65535;
  // The higher of the two first ports reaches the end first and sets the room. From host 65530 and
  // guest 80, 10 ports are cut to 65535 - 65530 + 1 = 6: hosts 65530 to 65535 with guests 80 to
  // 85. The sum is done in 64 bits, as a port of 2^31-1 plus 1 does not fit in 32.
  int64_t base = pf.host_port > pf.guest_port ? pf.host_port : pf.guest_port;
  int64_t room = highest - base + 1;
  // A first port above 65535 gives a room of 0 or less; one rule is still let through, with the
  // port as given.
  if (room < 1) room = 1;
  int64_t count = pf.nports;
  if (count > room) {
    wrapper_log("VBOX_JOB::parse(): port range of %d ports from host port %d cut to %lld ports",
            pf.nports, pf.host_port, static_cast<long long>(room));
    count = room;
  }
  // Each forward is one VBoxManage run when the VM is built: a job asking
  // for thousands would keep the volunteer's machine busy for an hour.
  const int64_t left = static_cast<int64_t>(MAX_PORT_FORWARDS) -
                       static_cast<int64_t>(port_forwards.size());
  if (count > left) {
    // Said once, by the rule that reaches the cap; later ones are dropped
    // silently, so a job file full of them cannot fill the log.
    if (left > 0) {
      wrapper_log("VBOX_JOB::parse(): more than %d port forwards; the rest are ignored",
                  MAX_PORT_FORWARDS);
    }
    count = left > 0 ? left : 0;
  }
  VBOX_PORT_FORWARD rule = pf;
  // A stored rule stands for one port pair, so the range count must not go along with it.
  rule.nports = 0;
  for (int64_t i = 0; i < count; i++) {
    port_forwards.push_back(rule);
    // Only while a rule follows: after the last, a port of 2^31-1 would
    // overflow.
    if (i + 1 == count) break;
    rule.host_port++;
    rule.guest_port++;
  }
}

namespace {

// The four element tables hold pointers to members, so a new plain setting needs just a row in the
// table of its type: parse_known_element then reads it and known_element_names lists it.
struct STRING_ELEMENT {
  const char* name;
  std::string VBOX_JOB::*field;
};

const STRING_ELEMENT string_elements[] = {
    {"vm_disk_controller_type", &VBOX_JOB::vm_disk_controller_type},
    {"vm_disk_controller_model", &VBOX_JOB::vm_disk_controller_model},
    {"os_name", &VBOX_JOB::os_name},
    {"fraction_done_filename", &VBOX_JOB::fraction_done_filename},
    {"heartbeat_filename", &VBOX_JOB::heartbeat_filename},
    {"completion_trigger_file", &VBOX_JOB::completion_trigger_file},
    {"temporary_exit_trigger_file", &VBOX_JOB::temporary_exit_trigger_file},
};

struct DOUBLE_ELEMENT {
  const char* name;
  double VBOX_JOB::*field;
};

const DOUBLE_ELEMENT double_elements[] = {
    {"memory_size_mb", &VBOX_JOB::memory_size_mb},
    {"job_duration", &VBOX_JOB::job_duration},
    {"minimum_checkpoint_interval", &VBOX_JOB::minimum_checkpoint_interval},
    {"minimum_heartbeat_interval", &VBOX_JOB::minimum_heartbeat_interval},
};

struct BOOL_ELEMENT {
  const char* name;
  bool VBOX_JOB::*field;
};

const BOOL_ELEMENT bool_elements[] = {
    {"enable_tesk_dataformat", &VBOX_JOB::enable_tesk_dataformat},
    {"enable_network", &VBOX_JOB::enable_network},
    {"network_bridged_mode", &VBOX_JOB::network_bridged_mode},
    {"enable_shared_directory", &VBOX_JOB::enable_shared_directory},
    {"enable_scratch_directory", &VBOX_JOB::enable_scratch_directory},
    {"enable_dorsel", &VBOX_JOB::enable_dorsel},
    {"enable_cache_disk", &VBOX_JOB::enable_cache_disk},
    {"enable_isocontextualization", &VBOX_JOB::enable_isocontextualization},
    {"enable_remotedesktop", &VBOX_JOB::enable_remotedesktop},
    {"enable_ruvo", &VBOX_JOB::enable_ruvo},
    {"enable_graphics_support", &VBOX_JOB::enable_graphics_support},
    {"enable_vm_savestate_usage", &VBOX_JOB::enable_vm_savestate_usage},
    {"disable_automatic_checkpoints", &VBOX_JOB::disable_automatic_checkpoints},
};

struct INT_ELEMENT {
  const char* name;
  int32_t VBOX_JOB::*field;
};

const INT_ELEMENT int_elements[] = {
    {"pf_guest_port", &VBOX_JOB::pf_guest_port},
    {"pf_host_port", &VBOX_JOB::pf_host_port},
};

// The names the job file knows, for the warning on an unknown one.
std::vector<std::string> known_element_names() {
  std::vector<std::string> names;
  for (const STRING_ELEMENT& e : string_elements) names.push_back(e.name);
  for (const DOUBLE_ELEMENT& e : double_elements) names.push_back(e.name);
  for (const BOOL_ELEMENT& e : bool_elements) names.push_back(e.name);
  for (const INT_ELEMENT& e : int_elements) names.push_back(e.name);
  // These four have no table row because parse_known_element appends to a list for them. An
  // element added there by hand must be named here too, or a misspelling of it gets no hint.
  for (const char* name : {"copy_to_shared", "trickle_trigger_file", "intermediate_upload_file",
                           "port_forward"}) {
    names.push_back(name);
  }
  return names;
}

// Counts different names within one parse: the 21st new name gets no warning of its own.
constexpr size_t MAX_UNKNOWN_ELEMENT_WARNINGS = 20;

// An element the reader does not know is ignored: the packager hears of it
// once, with the known name it is nearest to (a typo that silently drops a
// setting is the usual cause).
void warn_of_unknown_element(const char* tag, std::set<std::string>& warned) {
  // End tags, comments, declarations and processing instructions are not settings, so they give no
  // warning.
  if (tag[0] == '/' || tag[0] == '!' || tag[0] == '?') return;
  std::string name(tag);
  if (!name.empty() && name.back() == '/') name.pop_back();  // self-closing
  static const std::vector<std::string> known = known_element_names();
  // A known name can still get here when its reader did not accept the element; calling it unknown
  // would mislead the packager.
  if (std::find(known.begin(), known.end(), name) != known.end()) return;
  // A file of thousands of made-up tags must not flood the log.
  if (warned.size() >= MAX_UNKNOWN_ELEMENT_WARNINGS) return;
  // insert reports whether the name is new, so an element repeated a hundred times is warned about
  // once.
  if (!warned.insert(name).second) return;
  const std::string nearest = nearest_name(name, known, 3);
  if (nearest.empty()) {
    wrapper_log("WARNING: vbox_job.xml: unknown element <%s> is ignored.", name.c_str());
  } else {
    wrapper_log("WARNING: vbox_job.xml: unknown element <%s> is ignored (did you mean %s?).",
                name.c_str(), nearest.c_str());
  }
}

}  // namespace

// Each reader compares its name with the current token and does nothing on a mismatch, so the
// tables can simply be tried in turn. True means that the element is used up; on false the caller
// still has the token to report.
bool VBOX_JOB::parse_known_element(XML_PARSER& xp) {
  for (const STRING_ELEMENT& e : string_elements) {
    if (xp.parse_string(e.name, this->*e.field)) return true;
  }
  for (const DOUBLE_ELEMENT& e : double_elements) {
    if (xp.parse_double(e.name, this->*e.field)) return true;
  }
  for (const BOOL_ELEMENT& e : bool_elements) {
    if (xp.parse_bool(e.name, this->*e.field)) return true;
  }
  for (const INT_ELEMENT& e : int_elements) {
    if (xp.parse_int(e.name, this->*e.field)) return true;
  }
  std::string name;
  if (xp.parse_string("copy_to_shared", name)) {
    copy_to_shared.push_back(name);
    return true;
  }
  if (xp.parse_string("trickle_trigger_file", name)) {
    trickle_trigger_files.push_back(name);
    return true;
  }
  if (xp.parse_string("intermediate_upload_file", name)) {
    intermediate_upload_files.emplace_back(name);
    return true;
  }
  if (xp.token_is("port_forward")) {
    VBOX_PORT_FORWARD pf;
    pf.parse(xp);  // kept even without both ports: the missing one stays 0
    add_port_forward(pf);
    return true;
  }
  return false;
}

int VBOX_JOB::parse() {
  char path[1024];
  zivra_resolve_filename("vbox_job.xml", path, sizeof(path));
  FILE* f = open_regular_file(path);
  if (!f) {
    wrapper_log("VBOX_JOB::parse(): can't open job file %s", path);
    return ERR_FOPEN;
  }
  int retval = parse(f);
  fclose(f);
  return retval;
}

int VBOX_JOB::parse(FILE* f) {
  TEXT_IO tio(f);
  XML_PARSER xp(&tio);
  // Checked before the first field is touched, so a file with another root leaves the job as it
  // was.
  if (!xp.expect_root("vbox_job")) return ERR_XML_PARSE;
  // VBOX_PORT_FORWARD::parse counts into the same object, so a call from elsewhere may have left a
  // count behind.
  unexpected_items.reset();
  // Stays an error until the end tag is seen, so a job file cut short fails even when each element
  // in it was good.
  int retval = ERR_XML_PARSE;
  // Lives as long as one parse, so a second job file gets its warnings afresh.
  std::set<std::string> warned;
  while (!xp.next_token()) {
    // The test for a tag keeps plain text that happens to read "/vbox_job" from ending the job.
    if (xp.token_is_tag && xp.token_is("/vbox_job")) {
      retval = 0;
      break;
    }
    if (xp.token_is_tag && parse_known_element(xp)) continue;
    if (xp.token_is_tag) warn_of_unknown_element(xp.token, warned);
    log_unexpected("VBOX_JOB::parse()", xp.token);
  }
  log_unexpected_not_shown();
  return retval;
}
