// One input of the VM-log fuzzer, shared by the fuzzer and by the unit test
// that replays the committed corpus in every ordinary test run.
#ifndef KAVLOR_FUZZ_VM_LOG_FUZZ_INPUT_H
#define KAVLOR_FUZZ_VM_LOG_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>

// The rest of the input after its first byte is the VM's VBox.log; the first
// byte (modulo 6) picks how it is read:
//   0 the state poll: a new VBox.log, its detectors' tail and the guest
//     messages it copies
//   1 the log followed from poll to poll as it grows in three steps (the
//     log's first two bytes say where it is cut), against the tail readers
//   2 the "Guest Log:" lines and their time stamps, read twice
//   3 every failure detector, on the tail and on the whole log
//   4 the VM process id
//   5 the hypervisor log dump
// The log is a file of the current directory. Aborts when a result breaks a
// promise of its reader.
void fuzz_vm_log_input(const uint8_t* data, size_t size);

#endif  // KAVLOR_FUZZ_VM_LOG_FUZZ_INPUT_H
