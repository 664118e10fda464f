/*
 * Sets the default computing preferences, reads preferences from XML and writes them back. Reading
 * starts in parse, which resets the record first, or in parse_override, which builds on the values
 * already held. Both go through parse_element and parse_limited, where tables tie an element name
 * to its field, its mask flag and, for doubles, a rule for odd values. The mask tells the caller
 * which preferences the input gave. A venue block that matches the host replaces what was read
 * before it. Memory limits are percentages in the file and fractions in the record.
 */
#include "lib/prefs.h"

#include <cstring>

#include "lib/error_numbers.h"
#include "lib/time_util.h"
#include "lib/xml_parser.h"

void TIME_SPAN::clear() {
  present = false;
  start_hour = 0;
  end_hour = 0;
}

void TIME_PREFS::clear() {
  // The qualified name matters: a bare clear() would call this method again without end.
  TIME_SPAN::clear();
  for (TIME_SPAN& day : week) day.clear();
}

// Takes all its values from a newly made mask, so a new flag needs no line here.
void GLOBAL_PREFS_MASK::clear() { *this = GLOBAL_PREFS_MASK(); }


void GLOBAL_PREFS::defaults() {
  mod_time = 0;
  battery_charge_min_pct = 90;
  battery_max_temperature = 40;
  confirm_before_connecting = true;
  cpu_scheduling_period_minutes = 60;
  cpu_times.clear();
  cpu_usage_limit = 100;
  daily_xfer_limit_mb = 0;
  daily_xfer_period_days = 0;
  disk_interval = 60;
  disk_max_used_gb = 0;
  disk_max_used_pct = 90;
  disk_min_free_gb = 0.1;
  dont_verify_images = false;
  hangup_if_dialed = false;
  idle_time_to_run = 3;
  leave_apps_in_memory = false;
  max_bytes_sec_down = 0;
  max_bytes_sec_up = 0;
  max_cpus = 0;
  max_ncpus_pct = 0;
  net_times.clear();
  network_wifi_only = false;
  ram_max_used_busy_frac = 0.5;
  ram_max_used_idle_frac = 0.9;
  run_gpu_if_user_active = false;
  run_if_user_active = true;
  run_on_batteries = false;
  suspend_cpu_usage = 25;
  suspend_if_no_recent_input = 0;
  vm_max_used_frac = 0.75;
  work_buf_additional_days = 0.5;
  work_buf_min_days = 0.1;
  source_project[0] = '\0';
  source_scheduler[0] = '\0';
  host_specific = false;
  // write puts this in the file, but no element is read back into it, so a fresh read leaves it
  // false.
  override_file_present = false;
}

// A file's preferences hold every boolean the user set; one that is absent
// was switched off (Wi-Fi only is the exception, it defaults to on there).
void GLOBAL_PREFS::reset_for_read() {
  // Has to come first: it turns some of these booleans on and would undo the lines below.
  // run_gpu_if_user_active needs no line, as it is already off after this call.
  defaults();
  run_on_batteries = false;
  run_if_user_active = false;
  leave_apps_in_memory = false;
  confirm_before_connecting = false;
  hangup_if_dialed = false;
  dont_verify_images = false;
  network_wifi_only = true;
}

namespace {

// How a value read for a preference is turned into the stored value.
enum class RULE {
  AS_READ,
  NOT_NEGATIVE,        // below 0 becomes 0
  PERCENT,             // clamped to 0..100
  PERIOD,              // below 0.0001 becomes 60
  PCT_TO_FRAC,         // stored as a fraction
  NONZERO_PCT_TO_FRAC, // 0 counts as 100, stored as a fraction
  LIMIT_PERCENT,       // accepted only above 0 and at most 100
  ACCEPT_NOT_NEGATIVE, // accepted only when not negative
};

// One row describes one preference read as a double. The member pointers let a single loop in
// parse_limited store the value and raise the flag. A new row is enough for reading; write needs
// its own line.
struct DOUBLE_PREF {
  const char* name;
  double GLOBAL_PREFS::*field;
  bool GLOBAL_PREFS_MASK::*flag;
  RULE rule;
};

using P = GLOBAL_PREFS;
using M = GLOBAL_PREFS_MASK;

// The names are those of the file and can differ from the fields: vm_max_used_pct fills
// vm_max_used_frac, and the rule converts between them.
const DOUBLE_PREF double_prefs[] = {
    {"battery_charge_min_pct", &P::battery_charge_min_pct, &M::battery_charge_min_pct,
     RULE::AS_READ},
    {"battery_max_temperature", &P::battery_max_temperature, &M::battery_max_temperature,
     RULE::AS_READ},
    {"idle_time_to_run", &P::idle_time_to_run, &M::idle_time_to_run, RULE::AS_READ},
    {"suspend_if_no_recent_input", &P::suspend_if_no_recent_input,
     &M::suspend_if_no_recent_input, RULE::AS_READ},
    {"suspend_cpu_usage", &P::suspend_cpu_usage, &M::suspend_cpu_usage, RULE::AS_READ},
    {"work_buf_min_days", &P::work_buf_min_days, &M::work_buf_min_days, RULE::NOT_NEGATIVE},
    {"work_buf_additional_days", &P::work_buf_additional_days, &M::work_buf_additional_days,
     RULE::NOT_NEGATIVE},
    {"disk_interval", &P::disk_interval, &M::disk_interval, RULE::NOT_NEGATIVE},
    {"max_bytes_sec_up", &P::max_bytes_sec_up, &M::max_bytes_sec_up, RULE::NOT_NEGATIVE},
    {"max_bytes_sec_down", &P::max_bytes_sec_down, &M::max_bytes_sec_down,
     RULE::NOT_NEGATIVE},
    {"max_ncpus_pct", &P::max_ncpus_pct, &M::max_ncpus_pct, RULE::PERCENT},
    {"cpu_scheduling_period_minutes", &P::cpu_scheduling_period_minutes,
     &M::cpu_scheduling_period_minutes, RULE::PERIOD},
    {"disk_max_used_gb", &P::disk_max_used_gb, &M::disk_max_used_gb, RULE::AS_READ},
    {"disk_max_used_pct", &P::disk_max_used_pct, &M::disk_max_used_pct, RULE::AS_READ},
    {"disk_min_free_gb", &P::disk_min_free_gb, &M::disk_min_free_gb, RULE::AS_READ},
    {"vm_max_used_pct", &P::vm_max_used_frac, &M::vm_max_used_frac, RULE::PCT_TO_FRAC},
    {"ram_max_used_busy_pct", &P::ram_max_used_busy_frac, &M::ram_max_used_busy_frac,
     RULE::NONZERO_PCT_TO_FRAC},
    {"ram_max_used_idle_pct", &P::ram_max_used_idle_frac, &M::ram_max_used_idle_frac,
     RULE::NONZERO_PCT_TO_FRAC},
    {"cpu_usage_limit", &P::cpu_usage_limit, &M::cpu_usage_limit, RULE::LIMIT_PERCENT},
    {"daily_xfer_limit_mb", &P::daily_xfer_limit_mb, &M::daily_xfer_limit_mb,
     RULE::ACCEPT_NOT_NEGATIVE},
};

// Applies `rule` to `v`; false when the value is to be ignored.
bool apply_rule(RULE rule, double& v) {
  // The value is changed in place and the caller stores it only when the result is true.
  switch (rule) {
    case RULE::AS_READ:
      return true;
    case RULE::NOT_NEGATIVE:
      // Written so that a NaN becomes 0 too: throttles are computed from it.
      if (!(v >= 0)) v = 0;
      return true;
    case RULE::PERCENT:
      if (v < 0) v = 0;
      if (v > 100) v = 100;
      return true;
    case RULE::PERIOD:
      // A period of 0, a negative one or a tiny one such as 0.00005 falls back to an hour, while
      // 0.5 is kept.
      if (v < 0.0001) v = 60;
      return true;
    case RULE::PCT_TO_FRAC:
      // 75 becomes 0.75; write multiplies by 100 to get the percentage back.
      v /= 100;
      return true;
    case RULE::NONZERO_PCT_TO_FRAC:
      // Tested before the division, so that 0 ends up as 1.0 and not as 0.
      if (v == 0) v = 100;
      v /= 100;
      return true;
    case RULE::LIMIT_PERCENT:
      // A refused value leaves the earlier one in force: after 0 or 150 the limit stays as it was.
      // A NaN is refused too, since comparisons with it are false.
      return v > 0 && v <= 100;
    case RULE::ACCEPT_NOT_NEGATIVE:
      return v >= 0;
  }
  // No listed rule gets here. Leaving out a default case lets compilers warn when a new rule is
  // missing from the switch.
  return false;
}

struct BOOL_PREF {
  const char* name;
  bool GLOBAL_PREFS::*field;
  bool GLOBAL_PREFS_MASK::*flag;  // null: no mask flag
};

const BOOL_PREF bool_prefs[] = {
    {"run_on_batteries", &P::run_on_batteries, &M::run_on_batteries},
    {"run_if_user_active", &P::run_if_user_active, &M::run_if_user_active},
    {"run_gpu_if_user_active", &P::run_gpu_if_user_active, &M::run_gpu_if_user_active},
    {"leave_apps_in_memory", &P::leave_apps_in_memory, &M::leave_apps_in_memory},
    {"confirm_before_connecting", &P::confirm_before_connecting,
     &M::confirm_before_connecting},
    {"hangup_if_dialed", &P::hangup_if_dialed, &M::hangup_if_dialed},
    {"dont_verify_images", &P::dont_verify_images, &M::dont_verify_images},
    {"network_wifi_only", &P::network_wifi_only, nullptr},
    {"host_specific", &P::host_specific, nullptr},
};

// Two member pointers are used in a row: times picks the CPU or the network schedule, and hour
// picks the start or the end within it. The second applies because TIME_PREFS derives from
// TIME_SPAN.
struct HOUR_PREF {
  const char* name;
  TIME_PREFS GLOBAL_PREFS::*times;
  double TIME_SPAN::*hour;
  bool GLOBAL_PREFS_MASK::*flag;
};

// These are the hours outside day_prefs. The same names inside such a block are read by parse_day,
// which does not use this table.
const HOUR_PREF hour_prefs[] = {
    {"start_hour", &P::cpu_times, &TIME_SPAN::start_hour, &M::start_hour},
    {"end_hour", &P::cpu_times, &TIME_SPAN::end_hour, &M::end_hour},
    {"net_start_hour", &P::net_times, &TIME_SPAN::start_hour, &M::net_start_hour},
    {"net_end_hour", &P::net_times, &TIME_SPAN::end_hour, &M::net_end_hour},
};

}  // namespace

// Returns true when the element is recognised, even if its value is refused, so that the caller
// does not treat it as unknown. A refused value changes neither the field nor its flag.
bool GLOBAL_PREFS::parse_limited(XML_PARSER& xp, GLOBAL_PREFS_MASK& mask) {
  for (const DOUBLE_PREF& p : double_prefs) {
    // Read into a local first, so a value that the rule refuses does not reach the field.
    double v;
    if (!xp.parse_double(p.name, v)) continue;
    if (apply_rule(p.rule, v)) {
      this->*p.field = v;
      mask.*p.flag = true;
    }
    return true;
  }
  int32_t n;
  if (xp.parse_int("max_cpus", n)) {
    // A negative count is turned into 0 and still counts as given, unlike the period below, where
    // a negative number is ignored.
    max_cpus = n < 0 ? 0 : n;
    mask.max_cpus = true;
    return true;
  }
  if (xp.parse_int("daily_xfer_period_days", n)) {
    if (n >= 0) {
      daily_xfer_period_days = n;
      mask.daily_xfer_period_days = true;
    }
    return true;
  }
  return false;
}

// Tries the elements that need no limits first and leaves the rest to parse_limited. A false
// result means that no reader knew the token, and parse_override then skips the element.
bool GLOBAL_PREFS::parse_element(XML_PARSER& xp, GLOBAL_PREFS_MASK& mask) {
  if (xp.parse_str("source_project", source_project, sizeof(source_project)) ||
      xp.parse_str("source_scheduler", source_scheduler, sizeof(source_scheduler))) {
    return true;
  }
  if (xp.parse_double("mod_time", mod_time)) {
    double now = dtime();
    // A time ahead of this machine's clock is cut back to now, so the stored time does not lie in
    // the future.
    if (mod_time > now) mod_time = now;
    return true;
  }
  for (const BOOL_PREF& p : bool_prefs) {
    if (!xp.parse_bool(p.name, this->*p.field)) continue;
    // Some rows have no flag, and applying a null member pointer would be undefined behaviour.
    if (p.flag) mask.*p.flag = true;
    return true;
  }
  for (const HOUR_PREF& p : hour_prefs) {
    if (!xp.parse_double(p.name, (this->*p.times).*p.hour)) continue;
    mask.*p.flag = true;
    return true;
  }
  if (xp.token_is("day_prefs")) {
    // The result is not used: a block with a bad day number changes nothing, and reading goes on
    // after it.
    parse_day(xp);
    return true;
  }
  return parse_limited(xp, mask);
}

int GLOBAL_PREFS::parse(XML_PARSER& xp, const char* host_venue, bool& found_venue,
                        GLOBAL_PREFS_MASK& mask) {
  // Drops the values held before the call. This is the one difference from parse_override, which
  // lays the input over them.
  reset_for_read();
  return parse_override(xp, host_venue, found_venue, mask);
}

int GLOBAL_PREFS::parse_override(XML_PARSER& xp, const char* host_venue, bool& found_venue,
                                 GLOBAL_PREFS_MASK& mask) {
  // Both outputs are set before the first token is read, so they are defined on the error return
  // too.
  found_venue = false;
  mask.clear();
  bool in_venue = false, in_host_venue = false;
  char attrs[256];
  while (!xp.next_token(attrs, sizeof(attrs))) {
    // The opening tag is passed over, so it does not matter whether the caller has already
    // consumed it.
    if (!xp.token_is_tag || xp.token_is("global_preferences")) continue;
    if (xp.token_is("/global_preferences")) {
      // Equal hours, such as 8 and 8, describe no span, so they count as not given. The comparison
      // waits for the end tag because the two hours are separate elements and either may come
      // first.
      if (cpu_times.start_hour == cpu_times.end_hour) mask.start_hour = mask.end_hour = false;
      if (net_times.start_hour == net_times.end_hour) {
        mask.net_start_hour = mask.net_end_hour = false;
      }
      return 0;
    }
    if (in_venue) {
      if (xp.token_is("/venue")) {
        // The matching venue settles the result, so the rest of the preferences is left unread in
        // the parser.
        if (in_host_venue) return 0;
        in_venue = false;
        continue;
      }
      // Elements of another venue are passed over until its end tag; storing them would mix them
      // into the general preferences.
      if (!in_host_venue) continue;
    } else if (strstr(xp.token, "venue")) {
      char venue_name[256];
      scan_attr(attrs, "name", venue_name, sizeof(venue_name));
      in_venue = true;
      in_host_venue = !strcmp(venue_name, host_venue);
      if (in_host_venue) {
        // A venue's preferences stand alone and are not merged with the general ones, so both the
        // values and the mask start again. In an override this also drops the values held before
        // the call.
        reset_for_read();
        mask.clear();
        found_venue = true;
      }
      continue;
    }
    if (parse_element(xp, mask)) continue;
    // Skipping the element as a whole keeps tags nested in it from being taken for preferences.
    xp.skip_element(xp.token, false, "GLOBAL_PREFS::parse_override");
  }
  return ERR_XML_PARSE;
}

// Collects both spans in locals and stores them only at the end tag, since day_of_week may follow
// the hours and the day is not known before that.
int GLOBAL_PREFS::parse_day(XML_PARSER& xp) {
  // No day given looks like a day out of range, so the check at the end tag covers both.
  int32_t day = -1;
  TIME_SPAN cpu, net;
  while (!xp.next_token()) {
    if (!xp.token_is_tag) continue;
    if (xp.token_is("/day_prefs")) {
      // week is indexed with this number, so the check has to stand before the two assignments.
      if (day < 0 || day > 6) return ERR_XML_PARSE;
      // A span with equal hours is dropped, and the day keeps what it had before.
      if (cpu.present && cpu.start_hour != cpu.end_hour) cpu_times.week[day] = cpu;
      if (net.present && net.start_hour != net.end_hour) net_times.week[day] = net;
      return 0;
    }
    if (xp.parse_int("day_of_week", day)) continue;
    if (xp.parse_double("start_hour", cpu.start_hour) ||
        xp.parse_double("end_hour", cpu.end_hour)) {
      cpu.present = true;
      continue;
    }
    if (xp.parse_double("net_start_hour", net.start_hour) ||
        xp.parse_double("net_end_hour", net.end_hour)) {
      net.present = true;
      continue;
    }
    xp.skip_element(xp.token, true, "GLOBAL_PREFS::parse_day");
  }
  return ERR_XML_PARSE;
}

void GLOBAL_PREFS::write_day_prefs(TEXT_IO& out) const {
  for (int day = 0; day < 7; day++) {
    const TIME_SPAN& cpu = cpu_times.week[day];
    const TIME_SPAN& net = net_times.week[day];
    // A day without spans gets no block, and a block holds only the spans that are present, so
    // reading it back does not mark the other one.
    if (!cpu.present && !net.present) continue;
    out.print("   <day_prefs>\n"
              "      <day_of_week>%d</day_of_week>\n",
              day);
    if (cpu.present) {
      // Hours are rounded to hundredths: 8.25 is kept, while 8.333 is written as 8.33.
      out.print("      <start_hour>%.02f</start_hour>\n"
                "      <end_hour>%.02f</end_hour>\n",
                cpu.start_hour, cpu.end_hour);
    }
    if (net.present) {
      out.print("      <net_start_hour>%.02f</net_start_hour>\n"
                "      <net_end_hour>%.02f</net_end_hour>\n",
                net.start_hour, net.end_hour);
    }
    out.print("   </day_prefs>\n");
  }
}

int GLOBAL_PREFS::write(TEXT_IO& out) const {
  // The values are matched to the format by position alone, so a new element needs its argument at
  // the same place in the list. source_scheduler and host_specific are read by parse_element but
  // not written here.
  out.print(
      "<global_preferences>\n"
      "   <source_project>%s</source_project>\n"
      "   <mod_time>%f</mod_time>\n"
      "   <battery_charge_min_pct>%f</battery_charge_min_pct>\n"
      "   <battery_max_temperature>%f</battery_max_temperature>\n"
      "   <run_on_batteries>%d</run_on_batteries>\n"
      "   <run_if_user_active>%d</run_if_user_active>\n"
      "   <run_gpu_if_user_active>%d</run_gpu_if_user_active>\n"
      "   <suspend_if_no_recent_input>%f</suspend_if_no_recent_input>\n"
      "   <suspend_cpu_usage>%f</suspend_cpu_usage>\n"
      "   <start_hour>%f</start_hour>\n"
      "   <end_hour>%f</end_hour>\n"
      "   <net_start_hour>%f</net_start_hour>\n"
      "   <net_end_hour>%f</net_end_hour>\n"
      "   <leave_apps_in_memory>%d</leave_apps_in_memory>\n"
      "   <confirm_before_connecting>%d</confirm_before_connecting>\n"
      "   <hangup_if_dialed>%d</hangup_if_dialed>\n"
      "   <dont_verify_images>%d</dont_verify_images>\n"
      "   <work_buf_min_days>%f</work_buf_min_days>\n"
      "   <work_buf_additional_days>%f</work_buf_additional_days>\n"
      "   <max_ncpus_pct>%f</max_ncpus_pct>\n"
      "   <cpu_scheduling_period_minutes>%f</cpu_scheduling_period_minutes>\n"
      "   <disk_interval>%f</disk_interval>\n"
      "   <disk_max_used_gb>%f</disk_max_used_gb>\n"
      "   <disk_max_used_pct>%f</disk_max_used_pct>\n"
      "   <disk_min_free_gb>%f</disk_min_free_gb>\n"
      "   <vm_max_used_pct>%f</vm_max_used_pct>\n"
      "   <ram_max_used_busy_pct>%f</ram_max_used_busy_pct>\n"
      "   <ram_max_used_idle_pct>%f</ram_max_used_idle_pct>\n"
      "   <idle_time_to_run>%f</idle_time_to_run>\n"
      "   <max_bytes_sec_up>%f</max_bytes_sec_up>\n"
      "   <max_bytes_sec_down>%f</max_bytes_sec_down>\n"
      "   <cpu_usage_limit>%f</cpu_usage_limit>\n"
      "   <daily_xfer_limit_mb>%f</daily_xfer_limit_mb>\n"
      "   <daily_xfer_period_days>%d</daily_xfer_period_days>\n"
      "   <override_file_present>%d</override_file_present>\n"
      "   <network_wifi_only>%d</network_wifi_only>\n",
      source_project, mod_time, battery_charge_min_pct, battery_max_temperature,
      run_on_batteries ? 1 : 0, run_if_user_active ? 1 : 0, run_gpu_if_user_active ? 1 : 0,
      suspend_if_no_recent_input, suspend_cpu_usage, cpu_times.start_hour,
      cpu_times.end_hour, net_times.start_hour, net_times.end_hour,
      leave_apps_in_memory ? 1 : 0, confirm_before_connecting ? 1 : 0,
      hangup_if_dialed ? 1 : 0, dont_verify_images ? 1 : 0, work_buf_min_days,
      work_buf_additional_days, max_ncpus_pct, cpu_scheduling_period_minutes, disk_interval,
      disk_max_used_gb, disk_max_used_pct, disk_min_free_gb, vm_max_used_frac * 100,
      ram_max_used_busy_frac * 100, ram_max_used_idle_frac * 100, idle_time_to_run,
      max_bytes_sec_up, max_bytes_sec_down, cpu_usage_limit, daily_xfer_limit_mb,
      daily_xfer_period_days, override_file_present ? 1 : 0, network_wifi_only ? 1 : 0);
  // Nothing is lost by leaving out 0, because a fresh read starts from that value.
  if (max_cpus) out.print("   <max_cpus>%d</max_cpus>\n", max_cpus);
  write_day_prefs(out);
  out.print("</global_preferences>\n");
  return 0;
}
