// One input of the records fuzzer, shared by the fuzzer and by the unit test
// that replays the committed corpus in every ordinary test run.
#ifndef KAVLOR_FUZZ_RECORDS_FUZZ_INPUT_H
#define KAVLOR_FUZZ_RECORDS_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>

// Writes the bytes as "init_data.xml", "vbox_job.xml" and
// "vbox_checkpoint.xml" in the current directory and reads each with its
// reader: the init data through the runtime's load, a copy and the writer; the
// job description; the checkpoint, which is then written and read back.
// Aborts when a promise breaks: a checkpoint that was written does not read
// back with the values it was written with.
void fuzz_records_input(const uint8_t* data, size_t size);

#endif  // KAVLOR_FUZZ_RECORDS_FUZZ_INPUT_H
