/*
 * Turns a setting's name and its text value into a checked store into APP_INIT_DATA. apply_setting
 * finds the row in SETTINGS through find_setting, and the row's kind picks the parser and the
 * lookup that maps the name to a member. Numbers, flags and versions are stored only after they
 * parse in full, so a refused value leaves the old one in place. Failures come back as a nonzero
 * code with a message in error.
 */
#include "tools/zivra-client/init_settings.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/error_numbers.h"
#include "lib/file_util.h"
#include "lib/str_util.h"

namespace {

// A new row of kind text, int, double or bool also needs an entry in the matching lookup below
// (text_field, int_field, double_field, bool_field), because apply_setting uses the returned
// pointer without testing it.
const std::vector<SETTING_INFO> SETTINGS = {
    {"result_name", SETTING_TEXT, "result (job instance) name"},
    {"wu_name", SETTING_TEXT, "workunit name"},
    {"app_name", SETTING_TEXT, "application name"},
    {"slot", SETTING_INT, "slot number"},
    {"project_dir", SETTING_TEXT, "the project's directory"},
    {"checkpoint_period", SETTING_DOUBLE, "the user's checkpoint interval, seconds"},
    {"ncpus", SETTING_DOUBLE, "CPUs the job may use"},
    {"client_version", SETTING_VERSION, "client version MAJOR.MINOR.RELEASE"},
    {"p_features", SETTING_TEXT, "host processor features, e.g. \"fpu vmx sse2\""},
    {"p_ncpus", SETTING_INT, "processors of the host"},
    {"m_nbytes", SETTING_DOUBLE, "memory of the host, bytes"},
    {"using_sandbox", SETTING_BOOL, "the client runs applications under a separate account"},
    {"vbox_window", SETTING_BOOL, "the user asked to see the VM's window"},
    {"vm_extensions_disabled", SETTING_BOOL, "virtualisation found disabled on an earlier run"},
    {"cpu_usage_limit", SETTING_DOUBLE, "CPU limit preference, percent (above 0, at most 100)"},
    {"max_bytes_sec_up", SETTING_DOUBLE, "upload limit preference, bytes per second"},
    {"max_bytes_sec_down", SETTING_DOUBLE, "download limit preference, bytes per second"},
    {"user_name", SETTING_TEXT, "user name"},
    {"team_name", SETTING_TEXT, "team name"},
    {"userid", SETTING_INT, "user id"},
    {"hostid", SETTING_INT, "host id"},
    {"user_total_credit", SETTING_DOUBLE, "user's total credit"},
    {"host_total_credit", SETTING_DOUBLE, "host's total credit"},
    {"authenticator_file", SETTING_FILE, "file whose first line is the user's account key"},
    {"wu_cpu_time", SETTING_DOUBLE, "CPU seconds of earlier runs"},
    {"starting_elapsed_time", SETTING_DOUBLE, "elapsed seconds of earlier runs"},
    {"fraction_done_start", SETTING_DOUBLE, "start of the progress range"},
    {"fraction_done_end", SETTING_DOUBLE, "end of the progress range"},
};

int invalid(std::string& error, const std::string& text) {
  error = text;
  return ERR_INVALID_PARAM;
}

// The empty string is refused first, since strtoll would read it as 0 with nothing left over.
// errno is cleared because strtoll sets it on overflow but does not reset it, and the end test
// refuses trailing text such as "12x".
bool to_long(const std::string& value, long long& out) {
  if (value.empty()) return false;
  char* end = nullptr;
  errno = 0;
  out = strtoll(value.c_str(), &end, 10);
  return errno == 0 && *end == '\0';
}

// Narrows in a second step: 3000000000 fits a long long but not an int32_t and is refused. out is
// written only on success.
bool to_int(const std::string& value, int32_t& out) {
  long long v;
  if (!to_long(value, v) || v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int32_t>(v);
  return true;
}

// strtod also accepts "inf" and "nan", which isfinite turns away. out may be changed even when
// this returns false, so callers that must keep an old value pass a temporary.
bool to_double(const std::string& value, double& out) {
  if (value.empty()) return false;
  char* end = nullptr;
  errno = 0;
  out = strtod(value.c_str(), &end);
  return errno == 0 && *end == '\0' && std::isfinite(out);
}

bool to_bool(const std::string& value, bool& out) {
  if (value != "0" && value != "1") return false;
  out = value == "1";
  return true;
}

bool to_version(const std::string& value, int32_t& major, int32_t& minor, int32_t& release) {
  size_t a = value.find('.');
  size_t b = a == std::string::npos ? a : value.find('.', a + 1);
  if (b == std::string::npos) return false;
  int32_t parts[3];
  if (!to_int(value.substr(0, a), parts[0]) || !to_int(value.substr(a + 1, b - a - 1), parts[1]) ||
      !to_int(value.substr(b + 1), parts[2])) {
    return false;
  }
  major = parts[0];
  minor = parts[1];
  release = parts[2];
  return true;
}

int set_text(char* field, size_t size, const std::string& name, const std::string& value,
             std::string& error) {
  // size counts the terminating null, so a field of 256 bytes takes at most 255; a longer value is
  // refused, not cut.
  if (value.size() >= size || value.find('\0') != std::string::npos) {
    return invalid(error, name + " is longer than " + std::to_string(size - 1) + " bytes");
  }
  strlcpy(field, value.c_str(), size);
  return 0;
}

// Reads the first line of a file holding a secret; the value is never
// echoed in a message.
int read_secret_file(const std::string& path, char* field, size_t size, std::string& error) {
  FILE* f = zivra_fopen(path.c_str(), "r");
  if (!f) {
    error = "can't open " + path;
    return ERR_FOPEN;
  }
  char line[1024] = "";
  bool got = fgets(line, sizeof(line), f) != nullptr;
  // Closed before the content is judged, so that the returns below leave no file open.
  fclose(f);
  strip_whitespace(line);
  // Covers an empty file as well as a first line of nothing but white space. The messages name the
  // path, not the value.
  if (!got || !*line) return invalid(error, path + " holds no value on its first line");
  if (strlen(line) >= size) return invalid(error, "the value in " + path + " is too long");
  strlcpy(field, line, size);
  return 0;
}

// The sizes are taken here because sizeof gives an array's full size only while its type is known;
// the returned char* no longer carries it. Null means that the name has no text field, and size is
// then left alone.
char* text_field(APP_INIT_DATA& aid, const std::string& name, size_t& size) {
  struct { const char* name; char* field; size_t size; } texts[] = {
      {"result_name", aid.result_name, sizeof aid.result_name},
      {"wu_name", aid.wu_name, sizeof aid.wu_name},
      {"app_name", aid.app_name, sizeof aid.app_name},
      {"project_dir", aid.project_dir, sizeof aid.project_dir},
      {"p_features", aid.host_info.p_features, sizeof aid.host_info.p_features},
      {"user_name", aid.user_name, sizeof aid.user_name},
      {"team_name", aid.team_name, sizeof aid.team_name},
  };
  for (auto& t : texts) {
    if (name == t.name) {
      size = t.size;
      return t.field;
    }
  }
  return nullptr;
}

int32_t* int_field(APP_INIT_DATA& aid, const std::string& name) {
  if (name == "slot") return &aid.slot;
  if (name == "p_ncpus") return &aid.host_info.p_ncpus;
  if (name == "userid") return &aid.userid;
  if (name == "hostid") return &aid.hostid;
  return nullptr;
}

double* double_field(APP_INIT_DATA& aid, const std::string& name) {
  // Built on each call, since the pointers lead into the aid passed in.
  struct { const char* name; double* field; } doubles[] = {
      {"checkpoint_period", &aid.checkpoint_period},
      {"ncpus", &aid.ncpus},
      {"m_nbytes", &aid.host_info.m_nbytes},
      {"cpu_usage_limit", &aid.global_prefs.cpu_usage_limit},
      {"max_bytes_sec_up", &aid.global_prefs.max_bytes_sec_up},
      {"max_bytes_sec_down", &aid.global_prefs.max_bytes_sec_down},
      {"user_total_credit", &aid.user_total_credit},
      {"host_total_credit", &aid.host_total_credit},
      {"wu_cpu_time", &aid.wu_cpu_time},
      {"starting_elapsed_time", &aid.starting_elapsed_time},
      {"fraction_done_start", &aid.fraction_done_start},
      {"fraction_done_end", &aid.fraction_done_end},
  };
  for (auto& d : doubles) {
    if (name == d.name) return d.field;
  }
  return nullptr;
}

bool* bool_field(APP_INIT_DATA& aid, const std::string& name) {
  if (name == "using_sandbox") return &aid.using_sandbox;
  if (name == "vbox_window") return &aid.vbox_window;
  if (name == "vm_extensions_disabled") return &aid.vm_extensions_disabled;
  return nullptr;
}

// The ranges a client keeps for the values it hands out.
int check_range(const std::string& name, double v, std::string& error) {
  // 0 is refused and 100 accepted.
  if (name == "cpu_usage_limit" && !(v > 0 && v <= 100)) {
    return invalid(error, "cpu_usage_limit must be above 0 and at most 100");
  }
  // The two ends of the progress range are exempt and may be negative.
  if (v < 0 && name != "fraction_done_start" && name != "fraction_done_end") {
    return invalid(error, name + " must not be negative");
  }
  return 0;
}

// Parses into a local and checks the range before storing, so the field keeps its value when
// either step fails.
int apply_double(APP_INIT_DATA& aid, const std::string& name, const std::string& value,
                 std::string& error) {
  double v;
  if (!to_double(value, v)) return invalid(error, name + " needs a number, not \"" + value + "\"");
  int retval = check_range(name, v, error);
  if (retval) return retval;
  *double_field(aid, name) = v;
  return 0;
}

}  // namespace

const std::vector<SETTING_INFO>& init_settings() { return SETTINGS; }

// Dashes become underscores before the comparison, so "cpu-usage-limit" finds "cpu_usage_limit".
// The result points into the constant table and stays valid while the program runs.
const SETTING_INFO* find_setting(const std::string& name) {
  std::string key = name;
  for (char& c : key) {
    if (c == '-') c = '_';
  }
  for (const SETTING_INFO& s : SETTINGS) {
    if (key == s.name) return &s;
  }
  return nullptr;
}

int apply_setting(APP_INIT_DATA& aid, const std::string& given_name, const std::string& value,
                  std::string& error) {
  const SETTING_INFO* info = find_setting(given_name);
  if (!info) return invalid(error, "unknown setting \"" + given_name + "\"");
  // From here on the table's spelling is used, because the field lookups compare with underscores
  // only.
  std::string name = info->name;
  switch (info->kind) {
    case SETTING_TEXT: {
      size_t size = 0;
      char* field = text_field(aid, name, size);
      return set_text(field, size, name, value, error);
    }
    case SETTING_INT:
      if (!to_int(value, *int_field(aid, name))) {
        return invalid(error, name + " needs an integer, not \"" + value + "\"");
      }
      return 0;
    case SETTING_DOUBLE:
      return apply_double(aid, name, value, error);
    case SETTING_BOOL:
      if (!to_bool(value, *bool_field(aid, name))) {
        return invalid(error, name + " needs 0 or 1, not \"" + value + "\"");
      }
      return 0;
    case SETTING_VERSION:
      if (!to_version(value, aid.major_version, aid.minor_version, aid.release)) {
        return invalid(error, name + " needs MAJOR.MINOR.RELEASE, not \"" + value + "\"");
      }
      return 0;
    case SETTING_FILE:
      // Here value is a path; the content of that file goes into the authenticator field.
      return read_secret_file(value, aid.authenticator, sizeof aid.authenticator, error);
  }
  // Reached only for a kind without a case above.
  return invalid(error, "unknown setting \"" + given_name + "\"");
}
