// The reader of "init_data.xml".
#include <cstdlib>
#include <cstring>

#include "lib/error_numbers.h"
#include "lib/init_data.h"
#include "lib/repeat_limit.h"
#include "lib/time_util.h"
#include "lib/xml_parser.h"

namespace {

// Ties an element name to the record field it fills. The pointer to member lets one loop serve
// every integer field, so a new one needs just a table row.
struct INT_ELEMENT {
  const char* name;
  int32_t APP_INIT_DATA::*field;
};

const INT_ELEMENT int_elements[] = {
    {"major_version", &APP_INIT_DATA::major_version},
    {"minor_version", &APP_INIT_DATA::minor_version},
    {"release", &APP_INIT_DATA::release},
    {"app_version", &APP_INIT_DATA::app_version},
    {"userid", &APP_INIT_DATA::userid},
    {"teamid", &APP_INIT_DATA::teamid},
    {"hostid", &APP_INIT_DATA::hostid},
    {"shm_key", &APP_INIT_DATA::shm_key},
    {"slot", &APP_INIT_DATA::slot},
    {"client_pid", &APP_INIT_DATA::client_pid},
    {"gpu_device_num", &APP_INIT_DATA::gpu_device_num},
    {"gpu_opencl_dev_index", &APP_INIT_DATA::gpu_opencl_dev_index},
};

// Same scheme as INT_ELEMENT, kept apart because a pointer to member carries the type of its
// field.
struct DOUBLE_ELEMENT {
  const char* name;
  double APP_INIT_DATA::*field;
};

const DOUBLE_ELEMENT double_elements[] = {
    {"user_total_credit", &APP_INIT_DATA::user_total_credit},
    {"user_expavg_credit", &APP_INIT_DATA::user_expavg_credit},
    {"host_total_credit", &APP_INIT_DATA::host_total_credit},
    {"host_expavg_credit", &APP_INIT_DATA::host_expavg_credit},
    {"resource_share_fraction", &APP_INIT_DATA::resource_share_fraction},
    {"rsc_fpops_est", &APP_INIT_DATA::rsc_fpops_est},
    {"rsc_fpops_bound", &APP_INIT_DATA::rsc_fpops_bound},
    {"rsc_memory_bound", &APP_INIT_DATA::rsc_memory_bound},
    {"rsc_disk_bound", &APP_INIT_DATA::rsc_disk_bound},
    {"computation_deadline", &APP_INIT_DATA::computation_deadline},
    {"wu_cpu_time", &APP_INIT_DATA::wu_cpu_time},
    {"starting_elapsed_time", &APP_INIT_DATA::starting_elapsed_time},
    {"checkpoint_period", &APP_INIT_DATA::checkpoint_period},
    {"gpu_usage", &APP_INIT_DATA::gpu_usage},
    {"ncpus", &APP_INIT_DATA::ncpus},
    {"fraction_done_start", &APP_INIT_DATA::fraction_done_start},
    {"fraction_done_end", &APP_INIT_DATA::fraction_done_end},
};

struct BOOL_ELEMENT {
  const char* name;
  bool APP_INIT_DATA::*field;
};

const BOOL_ELEMENT bool_elements[] = {
    {"using_sandbox", &APP_INIT_DATA::using_sandbox},
    {"vm_extensions_disabled", &APP_INIT_DATA::vm_extensions_disabled},
    {"vbox_window", &APP_INIT_DATA::vbox_window},
};

// Takes the field by reference to its array so that its real size reaches parse_str(). With a
// plain pointer the size would be lost and would have to be repeated at each call.
template <size_t N>
bool parse_text(XML_PARSER& xp, const char* name, char (&field)[N]) {
  return xp.parse_str(name, field, N);
}

// Tries the text elements one after another and stops at the first that matches. The two display
// names are also unescaped in place, so "Tom &amp; Jerry" is stored as "Tom & Jerry".
bool parse_text_element(XML_PARSER& xp, APP_INIT_DATA& aid) {
  if (parse_text(xp, "user_name", aid.user_name)) {
    xml_unescape(aid.user_name);
    return true;
  }
  if (parse_text(xp, "team_name", aid.team_name)) {
    xml_unescape(aid.team_name);
    return true;
  }
  return parse_text(xp, "app_name", aid.app_name) ||
         parse_text(xp, "symstore", aid.symstore) ||
         parse_text(xp, "acct_mgr_url", aid.acct_mgr_url) ||
         parse_text(xp, "project_dir", aid.project_dir) ||
         parse_text(xp, "zivra_dir", aid.zivra_dir) ||
         parse_text(xp, "authenticator", aid.authenticator) ||
         parse_text(xp, "wu_name", aid.wu_name) ||
         parse_text(xp, "result_name", aid.result_name) ||
         parse_text(xp, "gpu_type", aid.gpu_type);
}

// Tries the current tag against the tables and then the text fields, returning true as soon as one
// takes it. False means that no scalar has this name, and the caller then skips the element.
bool parse_scalar_element(XML_PARSER& xp, APP_INIT_DATA& aid) {
  for (const INT_ELEMENT& e : int_elements) {
    if (xp.parse_int(e.name, aid.*e.field)) return true;
  }
  for (const DOUBLE_ELEMENT& e : double_elements) {
    if (xp.parse_double(e.name, aid.*e.field)) return true;
  }
  for (const BOOL_ELEMENT& e : bool_elements) {
    if (xp.parse_bool(e.name, aid.*e.field)) return true;
  }
  return parse_text_element(xp, aid);
}

const char* stamp() { return time_to_string(dtime()); }

// The element `project_preferences`, copied whole from the file; a second
// one replaces the first.
int parse_project_preferences(FILE* in, APP_INIT_DATA& aid) {
  char* text = nullptr;
  // Reads into a local first, so that on failure the record keeps the text it had.
  int retval = read_element_copy(in, "project_preferences", text);
  if (retval) return retval;
  free(aid.project_preferences);
  aid.project_preferences = text;
  return 0;
}

// Reads one nested block at its start tag and returns its name, or null
// when the tag starts no block. Sets `status` to the result that ends the
// read (only the project and global preferences can fail it).
const char* parse_block(XML_PARSER& xp, FILE* in, APP_INIT_DATA& aid, int& status) {
  status = 0;
  // This block is read straight from `in`, not through `xp`, so it relies on the parser having
  // consumed no more of the stream than the start tag.
  if (xp.token_is("project_preferences")) {
    status = parse_project_preferences(in, aid);
    return "project_preferences";
  }
  if (xp.token_is("global_preferences")) {
    // Outputs that parse() requires; their values are dropped here.
    bool found_venue;
    GLOBAL_PREFS_MASK mask;
    status = aid.global_prefs.parse(xp, "", found_venue, mask);
    return "global_preferences";
  }
  // No result is taken from this block or the proxy block, so `status` stays 0. If the file ends
  // inside one, the main loop reports the missing end tag instead.
  if (xp.token_is("host_info")) {
    aid.host_info.parse(xp, false);
    return "host_info";
  }
  if (xp.token_is("proxy_info")) {
    aid.proxy_info.parse(xp);
    return "proxy_info";
  }
  return nullptr;
}

}  // namespace

int parse_init_data_file(FILE* in, APP_INIT_DATA& aid) {
  TEXT_IO tio(in);
  XML_PARSER xp(&tio);
  // Checked before the record is touched, so a file with the wrong root leaves the caller's values
  // as they were.
  if (!xp.expect_root("app_init_data")) {
    fprintf(stderr, "%s: no start tag in app init data\n", stamp());
    return ERR_XML_PARSE;
  }
  // Has to come before clear(), which would drop the pointer and leak the text.
  free(aid.project_preferences);
  aid.clear();
  aid.fraction_done_start = 0;
  // clear() leaves 0 here. Starting at 1.0 makes a file that gives neither fraction cover the full
  // range from 0 to 1.
  aid.fraction_done_end = 1.0;
  // Stray text in this file may be the rest of a malformed element whose
  // tags went astray: the authenticator or a proxy password. It is never
  // shown; after a nested block, the block's name says where it was.
  const char* after_block = nullptr;
  // Bounds the log for a badly broken file: with 50000 stray pieces, 10 are reported one by one
  // and the remaining 49990 only as a count at the end tag.
  REPEAT_LIMIT stray_texts(10);
  while (!xp.next_token()) {
    if (!xp.token_is_tag) {
      if (!stray_texts.allow()) continue;
      if (after_block) {
        fprintf(stderr, "%s: unexpected text in init_data.xml: (text after <%s> not shown)\n",
                stamp(), after_block);
      } else {
        fprintf(stderr, "%s: unexpected text in init_data.xml: (%zu bytes not shown)\n",
                stamp(), strlen(xp.token));
      }
      continue;
    }
    // Every tag resets the name, so text is attributed to a block only if no other tag came in
    // between.
    after_block = nullptr;
    if (xp.token_is("/app_init_data")) {
      if (stray_texts.hidden()) {
        fprintf(stderr, "%s: %d more pieces of unexpected text in init_data.xml not shown\n",
                stamp(), stray_texts.hidden());
      }
      return 0;
    }
    int status;
    // The assignment is intended: a non-null name means the tag was a block and has been consumed.
    // A failed block ends the read at once, without the message about the missing end tag.
    if ((after_block = parse_block(xp, in, aid, status))) {
      if (status) return status;
      continue;
    }
    if (parse_scalar_element(xp, aid)) continue;
    // Skips the content as well, so that a known name nested in an unknown element, such as a
    // `slot` inside `unknown_block`, does not overwrite the record's own field.
    xp.skip_element(xp.token, false, "parse_init_data_file");
  }
  // Reached when the tokens run out before the closing root tag. What was read up to there is left
  // in `aid`.
  fprintf(stderr, "%s: parse_init_data_file: no end tag\n", stamp());
  return ERR_XML_PARSE;
}
