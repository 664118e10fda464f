/*
 * Turns the client's raw preference numbers into the values the VM is throttled with, and picks
 * the checkpoint interval.
 */
#include "wrapper/preferences.h"

#include "lib/prefs.h"
#include "lib/str_util.h"
#include "vbox/vbox_base.h"

namespace {

// A value from the init data truncated to an int without overflowing.
int truncated(double value) {
  // NaN fails this comparison too and gives 0; casting it, or a value out of range, would be
  // undefined.
  if (!(value > -2147483648.0)) return 0;
  if (value >= 2147483647.0) return 2147483647;
  return static_cast<int>(value);
}

}  // namespace

int cpu_usage_cap(const GLOBAL_PREFS& prefs) {
  double limit = prefs.cpu_usage_limit;
  if (limit == 0 || !is_finite(limit)) limit = 100;
  // A limit of 0.4 becomes 1 rather than being truncated to 0; 37.9 gives 37.
  if (limit < 1) limit = 1;
  return truncated(limit);
}

double network_usage_limit(const GLOBAL_PREFS& prefs) {
  const double up = prefs.max_bytes_sec_up;
  const double down = prefs.max_bytes_sec_down;
  // Up 80000 and down 50000 give 50000; up 0 and down 50000 also give 50000, since 0 means unset.
  return (down != 0 && (up == 0 || up > down)) ? down : up;
}

void apply_preferences(VBOX_BASE& vm, const GLOBAL_PREFS& prefs) {
  vm.set_cpu_usage(cpu_usage_cap(prefs));
  const double limit = network_usage_limit(prefs);
  if (limit != 0) vm.set_network_usage(truncated(limit / 1024));
}

double checkpoint_interval_for(double checkpoint_period, double minimum_checkpoint_interval) {
  return minimum_checkpoint_interval > checkpoint_period ? minimum_checkpoint_interval
                                                         : checkpoint_period;
}
