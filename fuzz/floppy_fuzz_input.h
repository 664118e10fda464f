// One input of the floppy fuzzer, shared by the fuzzer and by the unit test
// that replays the committed corpus in every ordinary test run.
#ifndef KAVLOR_FUZZ_FLOPPY_FUZZ_INPUT_H
#define KAVLOR_FUZZ_FLOPPY_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>

// The floppy channel, chosen by the first byte (modulo 2), the rest being
//   0 the whole image as the guest left it (of any length), read back by
//     the host's side
//   1 a message sent by each side and received by the other.
// The images are files of the current directory, kept open and rewritten.
// Aborts when a message does not come through as the layout promises.
void fuzz_floppy_input(const uint8_t* data, size_t size);

#endif  // KAVLOR_FUZZ_FLOPPY_FUZZ_INPUT_H
