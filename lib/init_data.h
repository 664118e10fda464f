// The client's "init_data.xml": who the user and host are, which job this is,
// its resource bounds, the preferences and how to reach the client. Also the
// soft-link files by which a logical name in the slot directory points to a
// physical file.
#ifndef KAVLOR_LIB_INIT_DATA_H
#define KAVLOR_LIB_INIT_DATA_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "lib/host_info.h"
#include "lib/prefs.h"
#include "lib/proxy_info.h"

// The record of "init_data.xml". `authenticator` and the proxy passwords are
// secrets of the user: nothing here logs them.
struct APP_INIT_DATA {
  int32_t major_version;
  int32_t minor_version;
  int32_t release;
  int32_t app_version;
  char app_name[256];
  char symstore[256];
  char acct_mgr_url[256];
  // The whole `project_preferences` element as text, its tag lines included;
  // malloc'ed and owned by the record, or null.
  char* project_preferences;
  int32_t userid;
  int32_t teamid;
  int32_t hostid;
  char user_name[256];  // XML escapes undone
  char team_name[256];  // XML escapes undone
  char project_dir[256];
  char zivra_dir[4096];
  char wu_name[256];
  char result_name[256];
  char authenticator[256];
  int32_t slot;
  int32_t client_pid;  // 0 = not given
  double user_total_credit;
  double user_expavg_credit;
  double host_total_credit;
  double host_expavg_credit;
  double resource_share_fraction;
  HOST_INFO host_info;
  PROXY_INFO proxy_info;
  GLOBAL_PREFS global_prefs;  // element `global_preferences`
  double starting_elapsed_time;
  bool using_sandbox;
  bool vm_extensions_disabled;
  double rsc_fpops_est;
  double rsc_fpops_bound;
  double rsc_memory_bound;
  double rsc_disk_bound;
  double computation_deadline;
  double fraction_done_start;
  double fraction_done_end;  // the reader starts it at 1.0
  char gpu_type[64];
  int32_t gpu_device_num;        // -1 after clear()
  int32_t gpu_opencl_dev_index;  // -1 after clear()
  double gpu_usage;
  double ncpus;
  bool vbox_window;
  std::vector<std::string> app_files;  // written, never read
  double checkpoint_period;  // seconds
  int32_t shm_key;           // -1 = use the mapped file
  double wu_cpu_time;

  APP_INIT_DATA();
  APP_INIT_DATA(const APP_INIT_DATA& other);
  APP_INIT_DATA& operator=(const APP_INIT_DATA& other);
  ~APP_INIT_DATA();

  // Sets every field to its cleared value. `project_preferences` becomes
  // null without being released: callers release it first. `app_files` is
  // not touched.
  void clear();

 private:
  void copy_fields(const APP_INIT_DATA& other);
};

// Reads an "init_data.xml" document from `in` into `aid`, which is cleared
// once the root element has been seen (`fraction_done_end` then starts at
// 1.0). Returns 0; ERR_XML_PARSE for a missing root or end tag (fields read
// so far stay set) or an unfinished project-preferences element; or the
// global preferences' error. Messages go to standard error.
int parse_init_data_file(FILE* in, APP_INIT_DATA& aid);

// Writes `aid` as an "init_data.xml" document. Returns 0.
int write_init_data_file(FILE* out, const APP_INIT_DATA& aid);

// The runtime's process-wide copy of the init data.
extern APP_INIT_DATA runtime_init_data;

// (Re)loads "init_data.xml" of the current directory into
// `runtime_init_data`. Returns 0; ERR_FOPEN when the file does not exist
// (`checkpoint_period` then holds 300); or the reader's error.
int zivra_parse_init_data_file();

// Copies `runtime_init_data` into `out`. Returns 0.
int zivra_get_init_data(APP_INIT_DATA& out);

// The physical name of the logical file `name`: the path named by the
// "<soft_link>" element on the first line of a soft-link file, else `name`
// itself (also for a symbolic link or a file that cannot be opened). The
// buffer form writes at most `len` bytes, always terminated. Returns 0, or
// ERR_NULL when `name` is null.
int zivra_resolve_filename(const char* name, char* out, int len);
int zivra_resolve_filename(const char* name, std::string& out);

// The file name that the soft-link file `path` names inside the project
// directory `project_dir` (its link text with the prefix "../../<dir>/"
// removed), or "" when it names nothing there.
std::string soft_link_target(const char* project_dir, const char* path);

// Writes "projects/<directory name of the URL>" into `out`, at most `len`
// bytes, always terminated.
void project_dir_for_url(const char* url, char* out, int len);

#endif  // KAVLOR_LIB_INIT_DATA_H
