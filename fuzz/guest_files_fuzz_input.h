// One input of the guest-files fuzzer, shared by the fuzzer and by the unit
// test that replays the committed corpus in every ordinary test run.
#ifndef KAVLOR_FUZZ_GUEST_FILES_FUZZ_INPUT_H
#define KAVLOR_FUZZ_GUEST_FILES_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>

// The files the guest writes into "shared", chosen by the first byte (modulo
// 4), the rest of the input being the file:
//   0 a completion or temporary-exit trigger file
//   1 the fraction-done file
//   2 a trickle trigger file, relayed to the client, and the trickle-up
//     file the runtime writes from it
//   3 the job's guest file names (one a line, the first 32), checked, and the
//     intermediate uploads relayed for them
// Works in the current directory, whose "shared" it makes. Aborts when a
// result breaks a promise of its reader.
void fuzz_guest_files_input(const uint8_t* data, size_t size);

#endif  // KAVLOR_FUZZ_GUEST_FILES_FUZZ_INPUT_H
