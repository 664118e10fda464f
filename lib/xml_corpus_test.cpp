// Replays every committed input of the XML fuzzer, findings included, in the
// ordinary test run, so a fixed fault stays fixed on every build.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/xml_fuzz_input.h"

namespace {

TEST(XmlCorpus, EveryCommittedInputIsHandled) {
  namespace fs = std::filesystem;
  const fs::path dir = KAVLOR_XML_CORPUS_DIR;
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
  int inputs = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    SCOPED_TRACE(entry.path().string());
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fuzz_xml_input(bytes.data(), bytes.size());
    inputs++;
  }
  EXPECT_GT(inputs, 0);
}

}  // namespace
