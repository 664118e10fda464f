// One input of the VM-log fuzzer, shared by the fuzzer and by the unit test
// that replays the committed corpus in every ordinary test run.
#ifndef KAVLOR_FUZZ_VM_LOG_FUZZ_INPUT_H
#define KAVLOR_FUZZ_VM_LOG_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>

// The rest of the input after its first byte is the VM's VBox.log; the first
// byte (modulo 5) picks how it is read:
//   0 the state poll's tails and guest-message copy, against the log readers
//   1 the "Guest Log:" lines and their time stamps, read twice
//   2 every failure detector, on the tails and on the whole log
//   3 the VM process id
//   4 the hypervisor log dump
// The log is a file of the current directory, rewritten for each run.
// Aborts when a result breaks a promise of its reader.
void fuzz_vm_log_input(const uint8_t* data, size_t size);

#endif  // KAVLOR_FUZZ_VM_LOG_FUZZ_INPUT_H
