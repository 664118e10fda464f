// Replays every committed input of the floppy fuzzer, findings included, in the
// ordinary test run, so a mended fault stays mended on every build.
#include "fuzz/corpus_replay.h"
#include "fuzz/floppy_fuzz_input.h"

namespace {

TEST(FloppyCorpus, EveryCommittedInputIsHandled) {
  EXPECT_GT(replay_corpus("floppy", fuzz_floppy_input), 0);
}

}  // namespace
