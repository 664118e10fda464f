// Replays every committed input of the guest-files fuzzer, findings included, in the
// ordinary test run, so a mended fault stays mended on every build.
#include "fuzz/corpus_replay.h"
#include "fuzz/guest_files_fuzz_input.h"

namespace {

TEST(GuestFilesCorpus, EveryCommittedInputIsHandled) {
  EXPECT_GT(replay_corpus("guest_files", fuzz_guest_files_input), 0);
}

}  // namespace
