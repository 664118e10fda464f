// Replays every committed input of the VM-log fuzzer, findings included, in the
// ordinary test run, so a mended fault stays mended on every build.
#include "fuzz/corpus_replay.h"
#include "fuzz/vm_log_fuzz_input.h"

namespace {

TEST(VmLogCorpus, EveryCommittedInputIsHandled) {
  EXPECT_GT(replay_corpus("vm_log", fuzz_vm_log_input), 0);
}

}  // namespace
