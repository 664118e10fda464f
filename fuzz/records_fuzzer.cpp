#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <unistd.h>

#include "fuzz/records_fuzz_input.h"

namespace {

char scratch[] = "/tmp/kavlor_records_fuzz_XXXXXX";

// Removes the files the readers and writers leave, then the directory.
void remove_scratch() {
  for (const char* name : {"init_data.xml", "vbox_job.xml", "vbox_checkpoint.xml",
                           "vbox_checkpoint.xml.tmp", "vbox_webapi.xml", "vbox_webapi.xml.tmp",
                           "vbox_remote_desktop.xml", "vbox_remote_desktop.xml.tmp"}) {
    unlink(name);
  }
  if (chdir("/") == 0) rmdir(scratch);
}

}  // namespace

// The readers work on files of the current directory: give them a scratch
// directory of their own.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!mkdtemp(scratch) || chdir(scratch) != 0) {
    perror("records fuzzer: scratch directory");
    abort();
  }
  atexit(remove_scratch);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_records_input(data, size);
  return 0;
}
