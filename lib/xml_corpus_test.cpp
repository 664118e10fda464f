// Replays every committed input of the XML fuzzer, findings included, in the
// ordinary test run, so a mended fault stays mended on every build.
#include "fuzz/corpus_replay.h"
#include "fuzz/xml_fuzz_input.h"

namespace {

TEST(XmlCorpus, EveryCommittedInputIsHandled) {
  EXPECT_GT(replay_corpus("xml", fuzz_xml_input), 0);
}

}  // namespace
