// One input of the VBoxManage fuzzer, shared by the fuzzer and by the unit
// test that replays the committed corpus in every ordinary test run.
#ifndef KAVLOR_FUZZ_VBOXMANAGE_FUZZ_INPUT_H
#define KAVLOR_FUZZ_VBOXMANAGE_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>

// The readers of VBoxManage's output, chosen by the first byte (modulo 10),
// each given the rest as the output of every command it runs, which exits
// with the status (the first byte / 10) modulo 2:
//   0 "showvminfo --machinereadable" through the state poll
//   1 "list hostinfo" through the readiness check
//   2 "list extpacks" through the extension-pack check
//   3 "list bridgedifs" through the default network interface
//   4 "list systemproperties" through the guest additions' image
//   5 "snapshot <vm> list" through the stale-snapshot reader
//   6 "--version" through the version check
//   7 "showhdinfo" through the disk-registration check and the owner's UUID
//   8 any failed command through the command runner: its status code, its
//     retries and its error report
//   9 "debugvm statistics" through the network counters
// Works in the current directory (the operations' trace files are removed
// after each run). Aborts when a result breaks a promise of its reader.
void fuzz_vboxmanage_input(const uint8_t* data, size_t size);

#endif  // KAVLOR_FUZZ_VBOXMANAGE_FUZZ_INPUT_H
