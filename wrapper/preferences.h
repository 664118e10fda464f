// The client's preferences as throttles of the VM and as the checkpoint
// interval.
#ifndef KAVLOR_WRAPPER_PREFERENCES_H
#define KAVLOR_WRAPPER_PREFERENCES_H

struct GLOBAL_PREFS;
class VBOX_BASE;

// The CPU cap in percent: cpu_usage_limit, 100 when it is 0 (or not a
// number), at least 1, truncated.
int cpu_usage_cap(const GLOBAL_PREFS& prefs);

// The network limit in bytes per second: the download limit when it is set
// and the upload limit is not or is larger, else the upload limit; 0 = none.
double network_usage_limit(const GLOBAL_PREFS& prefs);

// Applies the CPU cap and, when there is a network limit, the network cap
// in KB/s (the limit / 1024, truncated) to the VM.
void apply_preferences(VBOX_BASE& vm, const GLOBAL_PREFS& prefs);

// The interval between checkpoints: the client's period, or the job's
// minimum when that is larger.
double checkpoint_interval_for(double checkpoint_period, double minimum_checkpoint_interval);

#endif  // KAVLOR_WRAPPER_PREFERENCES_H
