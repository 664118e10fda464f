// One crash trial: a whole job under the client stand-in (a snapshot and a
// checkpoint on the way, a restart after the guest's temporary exit, then
// the guest's completion), with kavlor killed once at an instant of one
// phase of its life, or one of its VBoxManage children killed mid-command.
// The client restarts kavlor in the same slot after the kill, as it does
// after any crash. The trial then checks that the job ended as it ends
// without the kill, that elapsed and CPU time never went back past the last
// checkpoint, that the checkpoint file was readable at every look, and that
// the stand-in holds no VM, medium or VM process of the job.
#ifndef KAVLOR_TESTS_E2E_CRASH_TRIAL_H
#define KAVLOR_TESTS_E2E_CRASH_TRIAL_H

#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

enum class CRASH_PHASE {
  STARTUP,          // kavlor killed during its start-up
  VM_CREATION,      // ... while it builds the VM
  SNAPSHOT,         // ... while its snapshot is taken
  CHECKPOINT_WRITE, // ... as it writes the checkpoint file
  CLEANUP,          // ... while it removes the finished job's VM
  FINISH,           // ... between the clean-up and its finish marker
  VBOXMANAGE_CHILD, // a VBoxManage it runs killed mid-command (the state poll)
  RANDOM,           // kavlor killed at a random instant of the job's life
};

// The phases in order, and their names ("startup", "vm_creation", ...).
const std::vector<CRASH_PHASE>& crash_phases();
const char* crash_phase_name(CRASH_PHASE phase);

struct CRASH_TRIAL_RESULT {
  bool killed = false;            // the kill was made (the phase was met)
  double kill_time = 0;           // seconds after the client started
  std::vector<std::string> failures;  // what did not hold; empty when all did
  std::string evidence;           // logs and transcript, when something failed
};

// Runs one trial; `seed` chooses the instant within the phase (and the
// instant itself for RANDOM). Takes some 25 to 40 seconds.
CRASH_TRIAL_RESULT run_crash_trial(CRASH_PHASE phase, uint32_t seed);

}  // namespace e2e

#endif
