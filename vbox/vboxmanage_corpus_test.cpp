// Replays every committed input of the VBoxManage fuzzer, findings included, in the
// ordinary test run, so a mended fault stays mended on every build.
#include "fuzz/corpus_replay.h"
#include "fuzz/vboxmanage_fuzz_input.h"

namespace {

TEST(VboxmanageCorpus, EveryCommittedInputIsHandled) {
  EXPECT_GT(replay_corpus("vboxmanage", fuzz_vboxmanage_input), 0);
}

}  // namespace
