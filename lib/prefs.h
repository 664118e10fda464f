// The user's global preferences, the `global_preferences` element of the
// client's init data.
#ifndef KAVLOR_LIB_PREFS_H
#define KAVLOR_LIB_PREFS_H

#include <cstdint>

struct TEXT_IO;
struct XML_PARSER;

// A window of the day, in hours (0-24).
struct TIME_SPAN {
  bool present;
  double start_hour;
  double end_hour;

  TIME_SPAN() { clear(); }
  void clear();
};

// The daily window, with per-day overrides indexed by day of week 0-6.
struct TIME_PREFS : TIME_SPAN {
  TIME_SPAN week[7];

  TIME_PREFS() { clear(); }
  void clear();
};

// One flag per preference element: which ones the reader accepted.
struct GLOBAL_PREFS_MASK {
  bool battery_charge_min_pct = false;
  bool battery_max_temperature = false;
  bool confirm_before_connecting = false;
  bool cpu_scheduling_period_minutes = false;
  bool cpu_usage_limit = false;
  bool daily_xfer_limit_mb = false;
  bool daily_xfer_period_days = false;
  bool disk_interval = false;
  bool disk_max_used_gb = false;
  bool disk_max_used_pct = false;
  bool disk_min_free_gb = false;
  bool dont_verify_images = false;
  bool end_hour = false;
  bool hangup_if_dialed = false;
  bool idle_time_to_run = false;
  bool leave_apps_in_memory = false;
  bool max_bytes_sec_down = false;
  bool max_bytes_sec_up = false;
  bool max_cpus = false;
  bool max_ncpus_pct = false;
  bool net_end_hour = false;
  bool net_start_hour = false;
  bool ram_max_used_busy_frac = false;
  bool ram_max_used_idle_frac = false;
  bool run_gpu_if_user_active = false;
  bool run_if_user_active = false;
  bool run_on_batteries = false;
  bool start_hour = false;
  bool suspend_cpu_usage = false;
  bool suspend_if_no_recent_input = false;
  bool vm_max_used_frac = false;
  bool work_buf_additional_days = false;
  bool work_buf_min_days = false;

  void clear();  // every flag false
};

struct GLOBAL_PREFS {
  double mod_time;  // seconds since the epoch
  double battery_charge_min_pct;
  double battery_max_temperature;
  bool confirm_before_connecting;
  double cpu_scheduling_period_minutes;
  TIME_PREFS cpu_times;
  double cpu_usage_limit;  // percent; after a read above 0 and at most 100
  double daily_xfer_limit_mb;
  int32_t daily_xfer_period_days;
  double disk_interval;
  double disk_max_used_gb;
  double disk_max_used_pct;
  double disk_min_free_gb;
  bool dont_verify_images;
  bool hangup_if_dialed;
  double idle_time_to_run;
  bool leave_apps_in_memory;
  double max_bytes_sec_down;
  double max_bytes_sec_up;
  int32_t max_cpus;
  double max_ncpus_pct;
  TIME_PREFS net_times;
  bool network_wifi_only;
  double ram_max_used_busy_frac;
  double ram_max_used_idle_frac;
  bool run_gpu_if_user_active;
  bool run_if_user_active;
  bool run_on_batteries;
  double suspend_cpu_usage;
  double suspend_if_no_recent_input;
  double vm_max_used_frac;
  double work_buf_additional_days;
  double work_buf_min_days;
  char source_project[256];
  char source_scheduler[256];
  bool host_specific;
  bool override_file_present;

  GLOBAL_PREFS() { defaults(); }
  void defaults();  // every field to its default

  // Reads the inside of `global_preferences`, the parser after its start
  // tag, into a reset record on which an absent boolean element reads as
  // false (but `network_wifi_only` as true); then as parse_override().
  int parse(XML_PARSER& xp, const char* host_venue, bool& found_venue,
            GLOBAL_PREFS_MASK& mask);

  // Reads preference elements over the current values. The contents of a
  // `venue` element count only when its name is `host_venue`; the read then
  // starts over from the defaults and ends at that venue's end tag. Values out
  // of range are corrected or ignored. Sets the mask flag of every accepted
  // element. Returns 0 at "</global_preferences>" (or the host venue's end),
  // ERR_XML_PARSE at end of input.
  int parse_override(XML_PARSER& xp, const char* host_venue,
                     bool& found_venue, GLOBAL_PREFS_MASK& mask);

  // Reads the inside of one `day_prefs` element into the `week` entries of
  // `cpu_times` and `net_times`. Returns 0, or ERR_XML_PARSE at end of input
  // or for a day outside 0-6.
  int parse_day(XML_PARSER& xp);

  // Writes the `global_preferences` block. Returns 0.
  int write(TEXT_IO& out) const;

 private:
  void reset_for_read();
  bool parse_element(XML_PARSER& xp, GLOBAL_PREFS_MASK& mask);
  bool parse_limited(XML_PARSER& xp, GLOBAL_PREFS_MASK& mask);
  void write_day_prefs(TEXT_IO& out) const;
};

#endif  // KAVLOR_LIB_PREFS_H
