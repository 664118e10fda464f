// Replays every committed input of the records fuzzer, findings included, in
// the ordinary test run, so a fixed fault stays fixed on every build.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/records_fuzz_input.h"
#include "lib/init_data_test_support.h"
#include "lib/testing/temp_dir.h"

namespace {

TEST(RecordsCorpus, EveryCommittedInputIsHandled) {
  namespace fs = std::filesystem;
  const fs::path dir = KAVLOR_RECORDS_CORPUS_DIR;
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
  TEMP_DIR scratch;
  SCOPED_CWD cwd(scratch.path());
  ASSERT_TRUE(scratch.ok() && cwd.ok());
  int inputs = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    SCOPED_TRACE(entry.path().string());
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    STDERR_CAPTURE quiet;
    fuzz_records_input(bytes.data(), bytes.size());
    inputs++;
  }
  EXPECT_GT(inputs, 0);
}

}  // namespace
