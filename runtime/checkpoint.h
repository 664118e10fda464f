// Checkpoint bookkeeping and critical sections.
#ifndef KAVLOR_RUNTIME_CHECKPOINT_H
#define KAVLOR_RUNTIME_CHECKPOINT_H

// The checkpoint period in whole seconds: the init data's checkpoint_period
// truncated, raised to the application's floor, 300 when that gives 0.
// Reads the init data: worker thread only.
int effective_checkpoint_period();

#endif  // KAVLOR_RUNTIME_CHECKPOINT_H
