// Replays every committed input of the records fuzzer, findings included, in the
// ordinary test run, so a mended fault stays mended on every build.
#include "fuzz/corpus_replay.h"
#include "fuzz/records_fuzz_input.h"

namespace {

TEST(RecordsCorpus, EveryCommittedInputIsHandled) {
  EXPECT_GT(replay_corpus("records_fuzzer", fuzz_records_input), 0);
}

}  // namespace
