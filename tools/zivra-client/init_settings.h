// The init-data fields the client sets from its command line and from the
// schedule's "reread_app_info" entries: one table, so both accept the same
// names and values.
#ifndef KAVLOR_TOOLS_ZIVRA_CLIENT_INIT_SETTINGS_H
#define KAVLOR_TOOLS_ZIVRA_CLIENT_INIT_SETTINGS_H

#include <string>
#include <vector>

#include "lib/init_data.h"

enum SETTING_KIND { SETTING_TEXT, SETTING_INT, SETTING_DOUBLE, SETTING_BOOL, SETTING_VERSION,
                    SETTING_FILE };

struct SETTING_INFO {
  const char* name;  // e.g. "cpu_usage_limit"; on the command line "--cpu-usage-limit"
  SETTING_KIND kind;
  const char* help;
};

// Every setting, in the order the usage text lists them.
const std::vector<SETTING_INFO>& init_settings();

// The setting called `name` ("cpu_usage_limit" or "cpu-usage-limit"), or
// null.
const SETTING_INFO* find_setting(const std::string& name);

// Stores `value` into the field of `aid` that `name` sets. A text must fit
// its field, a number must be a whole finite number of its kind, a bool is
// 0 or 1, a version is "MAJOR.MINOR.RELEASE", a file setting names a file
// whose first line (white space stripped) is the value, and preferences keep
// their ranges (CPU limit above 0 and at most 100, transfer limits not
// negative). Returns 0, or ERR_INVALID_PARAM / ERR_FOPEN with `error` saying
// why (a secret value never appears in it).
int apply_setting(APP_INIT_DATA& aid, const std::string& name, const std::string& value,
                  std::string& error);

#endif  // KAVLOR_TOOLS_ZIVRA_CLIENT_INIT_SETTINGS_H
