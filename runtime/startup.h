// The runtime's start-up steps, shared by the normal start and the two
// processes of a separate worker.
#ifndef KAVLOR_RUNTIME_STARTUP_H
#define KAVLOR_RUNTIME_STARTUP_H

#include "runtime/zivra_api.h"

// The general initialisation: options, diagnostics, status, slot lock, init
// data, client region and the counters. 0 or the diagnostics' error; ends the
// process when the slot lock cannot be had.
int initialize_runtime(const ZIVRA_OPTIONS& opt);

// Diagnostics with the runtime's flag set, unless already started; their
// error.
int start_diagnostics_if_needed();

// The slot lock: one wait of 35 s, then a temporary exit with delay 600.
void take_slot_lock();

// Forks: the parent relays the client's control messages to the child and
// never returns (unless its own initialisation fails, returning the error);
// the child starts the runtime with the per-process flags off and returns
// its result.
int run_separate_worker(const ZIVRA_OPTIONS& opt);

// The seconds the slot lock is waited for, and the temporary exit after.
constexpr double SLOT_LOCK_WAIT_SECONDS = 35;
constexpr int SLOT_LOCK_RETRY_DELAY = 600;
constexpr const char* LOCKFILE_NAME = "zivra_lockfile";

#endif  // KAVLOR_RUNTIME_STARTUP_H
