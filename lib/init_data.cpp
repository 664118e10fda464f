// The init-data record: clearing, deep copies, and the runtime's own copy.
#include "lib/init_data.h"

#include <cstdlib>
#include <cstring>

#include "lib/error_numbers.h"
#include "lib/file_util.h"
#include "lib/log_prefix.h"

// The runtime's single shared record. zivra_parse_init_data_file() refills it in place and
// zivra_get_init_data() assigns it to the caller's record, so a later reload does not change a
// copy already handed out.
APP_INIT_DATA runtime_init_data;

APP_INIT_DATA::APP_INIT_DATA() { clear(); }

// Running the default constructor first gives every scalar and the text pointer a defined value.
// copy_fields() then overwrites the pointer without releasing it, which leaks nothing because it
// is null at that point.
APP_INIT_DATA::APP_INIT_DATA(const APP_INIT_DATA& other) : APP_INIT_DATA() {
  copy_fields(other);
}

APP_INIT_DATA& APP_INIT_DATA::operator=(const APP_INIT_DATA& other) {
  // Without this test a self-assignment would free the very text that copy_fields() is about to
  // duplicate.
  if (this != &other) {
    free(project_preferences);
    project_preferences = nullptr;
    copy_fields(other);
  }
  return *this;
}

APP_INIT_DATA::~APP_INIT_DATA() { free(project_preferences); }

void APP_INIT_DATA::clear() {
  major_version = minor_version = release = app_version = 0;
  app_name[0] = symstore[0] = acct_mgr_url[0] = '\0';
  // The constructor calls this while the pointer may still be uninitialised, so a free() here
  // would be undefined behaviour.
  project_preferences = nullptr;
  userid = teamid = hostid = 0;
  user_name[0] = team_name[0] = project_dir[0] = zivra_dir[0] = '\0';
  wu_name[0] = result_name[0] = authenticator[0] = '\0';
  slot = client_pid = 0;
  user_total_credit = user_expavg_credit = 0;
  host_total_credit = host_expavg_credit = 0;
  resource_share_fraction = 0;
  host_info.clear();
  proxy_info.clear();
  global_prefs.defaults();
  starting_elapsed_time = 0;
  using_sandbox = vm_extensions_disabled = false;
  rsc_fpops_est = rsc_fpops_bound = rsc_memory_bound = rsc_disk_bound = 0;
  computation_deadline = 0;
  fraction_done_start = fraction_done_end = 0;
  gpu_type[0] = '\0';
  // Cleared to -1 rather than 0 because 0 is a usable device number.
  gpu_device_num = gpu_opencl_dev_index = -1;
  gpu_usage = ncpus = 0;
  vbox_window = false;
  checkpoint_period = 0;
  shm_key = 0;
  wu_cpu_time = 0;
}

namespace {

// N is deduced from both arrays, so fields of different sizes do not compile. The whole array is
// copied, and its last byte is forced to zero so that even an unterminated source gives a
// terminated copy.
template <size_t N>
void copy_text(char (&dst)[N], const char (&src)[N]) {
  memcpy(dst, src, N);
  dst[N - 1] = '\0';
}

}  // namespace

// Everything but the previous project preferences, which the caller has
// released.
void APP_INIT_DATA::copy_fields(const APP_INIT_DATA& o) {
  major_version = o.major_version;
  minor_version = o.minor_version;
  release = o.release;
  app_version = o.app_version;
  copy_text(app_name, o.app_name);
  copy_text(symstore, o.symstore);
  copy_text(acct_mgr_url, o.acct_mgr_url);
  // Each record needs its own text because each destructor frees one. The null test is needed
  // since strdup() must not be given null.
  project_preferences = o.project_preferences ? strdup(o.project_preferences) : nullptr;
  userid = o.userid;
  teamid = o.teamid;
  hostid = o.hostid;
  copy_text(user_name, o.user_name);
  copy_text(team_name, o.team_name);
  copy_text(project_dir, o.project_dir);
  copy_text(zivra_dir, o.zivra_dir);
  copy_text(wu_name, o.wu_name);
  copy_text(result_name, o.result_name);
  copy_text(authenticator, o.authenticator);
  slot = o.slot;
  client_pid = o.client_pid;
  user_total_credit = o.user_total_credit;
  user_expavg_credit = o.user_expavg_credit;
  host_total_credit = o.host_total_credit;
  host_expavg_credit = o.host_expavg_credit;
  resource_share_fraction = o.resource_share_fraction;
  host_info = o.host_info;
  proxy_info = o.proxy_info;
  global_prefs = o.global_prefs;
  starting_elapsed_time = o.starting_elapsed_time;
  using_sandbox = o.using_sandbox;
  vm_extensions_disabled = o.vm_extensions_disabled;
  rsc_fpops_est = o.rsc_fpops_est;
  rsc_fpops_bound = o.rsc_fpops_bound;
  rsc_memory_bound = o.rsc_memory_bound;
  rsc_disk_bound = o.rsc_disk_bound;
  computation_deadline = o.computation_deadline;
  fraction_done_start = o.fraction_done_start;
  fraction_done_end = o.fraction_done_end;
  copy_text(gpu_type, o.gpu_type);
  gpu_device_num = o.gpu_device_num;
  gpu_opencl_dev_index = o.gpu_opencl_dev_index;
  gpu_usage = o.gpu_usage;
  ncpus = o.ncpus;
  vbox_window = o.vbox_window;
  app_files = o.app_files;
  checkpoint_period = o.checkpoint_period;
  shm_key = o.shm_key;
  wu_cpu_time = o.wu_cpu_time;
}

int zivra_parse_init_data_file() {
  char prefix[256];
  free(runtime_init_data.project_preferences);
  runtime_init_data.clear();
  // Must follow clear(), which sets it to 0. The parser clears the record again once it has seen
  // the root, so 300 survives only a missing file or a wrong root; a valid file without the
  // element leaves 0.
  runtime_init_data.checkpoint_period = 300.0;
  FILE* f = open_regular_file("init_data.xml");
  if (!f) {
    fprintf(stderr, "%s Can't open init data file - running in standalone mode\n",
            format_log_prefix(prefix, sizeof(prefix)));
    return ERR_FOPEN;
  }
  int retval = parse_init_data_file(f, runtime_init_data);
  fclose(f);
  // A failed parse is reported but not rolled back: fields read before the error stay in the
  // shared record.
  if (retval) {
    fprintf(stderr, "%s Can't parse init data file - running in standalone mode\n",
            format_log_prefix(prefix, sizeof(prefix)));
  }
  return retval;
}

int zivra_get_init_data(APP_INIT_DATA& out) {
  out = runtime_init_data;
  return 0;
}
