// Test helper: replays the committed corpus of a fuzzer, findings included,
// in the ordinary test run, so a mended fault stays mended on every build.
#ifndef KAVLOR_FUZZ_CORPUS_REPLAY_H
#define KAVLOR_FUZZ_CORPUS_REPLAY_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lib/testing/stderr_capture.h"
#include "lib/testing/temp_dir.h"

// Hands every file of fuzz/corpus/<name>/ to `input`, inside a scratch
// directory of its own and with standard error captured (the readers log
// what they refuse). Returns the number of files; a broken promise aborts.
inline int replay_corpus(const char* name, void (*input)(const uint8_t*, size_t)) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(KAVLOR_FUZZ_CORPUS_DIR) / name;
  EXPECT_TRUE(fs::is_directory(dir)) << dir;
  if (!fs::is_directory(dir)) return 0;
  SCOPED_TEMP_CWD scratch;
  int inputs = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    SCOPED_TRACE(entry.path().string());
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    STDERR_CAPTURE quiet;
    input(bytes.data(), bytes.size());
    inputs++;
  }
  return inputs;
}

#endif  // KAVLOR_FUZZ_CORPUS_REPLAY_H
