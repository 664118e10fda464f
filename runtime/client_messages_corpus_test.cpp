// Replays every committed input of the client-messages fuzzer, findings included, in the
// ordinary test run, so a mended fault stays mended on every build.
#include "fuzz/corpus_replay.h"
#include "fuzz/client_messages_fuzz_input.h"

namespace {

TEST(ClientMessagesCorpus, EveryCommittedInputIsHandled) {
  EXPECT_GT(replay_corpus("client_messages", fuzz_client_messages_input), 0);
}

}  // namespace
