// One input of the records fuzzer, shared by the fuzzer and by the unit test
// that replays the committed corpus in every ordinary test run.
#ifndef KAVLOR_FUZZ_RECORDS_FUZZ_INPUT_H
#define KAVLOR_FUZZ_RECORDS_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>

// The records kavlor reads from the slot, chosen by the first byte (modulo
// 5), the rest being the file, read from memory:
//   0 the job description "vbox_job.xml"
//   1 the client's "init_data.xml" and what its reader logs
//   2 the checkpoint "vbox_checkpoint.xml", written (with the port files)
//     into memory and read again
//   3 a soft-link file (kept open in the current directory and rewritten)
//   4 the client's "init_data.xml", written back and read again
// Aborts when a promise breaks: a written record does not read back as it
// was written, a reader keeps a value for a field its file does not hold, or
// a secret of the init data appears in what its reader logs.
void fuzz_records_input(const uint8_t* data, size_t size);

#endif  // KAVLOR_FUZZ_RECORDS_FUZZ_INPUT_H
