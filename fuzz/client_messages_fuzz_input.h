// One input of the client-messages fuzzer, shared by the fuzzer and by the
// unit test that replays the committed corpus in every ordinary test run.
#ifndef KAVLOR_FUZZ_CLIENT_MESSAGES_FUZZ_INPUT_H
#define KAVLOR_FUZZ_CLIENT_MESSAGES_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>

// What the client hands the runtime, chosen by the first byte (modulo 3), the
// rest being the client's bytes:
//   0 the same bytes in each channel the client writes (heartbeat, control,
//     trickle-down), left there as a raw, perhaps unterminated, text and
//     taken off by one tick of the timer; the first line is also an upload
//     status file the trickle-down notice has read
//   1 a control message the runtime acts on itself (suspend, quit, abort)
//   2 the first line of an upload status file
// Works in the current directory. Aborts when the runtime's state does not
// follow what the message says.
void fuzz_client_messages_input(const uint8_t* data, size_t size);

#endif  // KAVLOR_FUZZ_CLIENT_MESSAGES_FUZZ_INPUT_H
