// Test helpers: whole files written, read and looked for, for the checks of
// tests that set up or inspect files.
#ifndef KAVLOR_LIB_TESTING_TEST_FILES_H
#define KAVLOR_LIB_TESTING_TEST_FILES_H

#include <stdio.h>
#include <sys/stat.h>

#include <string>

// Writes `content` to `path`, creating the missing parent directories;
// false on failure.
inline bool write_test_file(const std::string& path, const std::string& content) {
  for (size_t i = path.find('/', 1); i != std::string::npos; i = path.find('/', i + 1)) {
    mkdir(path.substr(0, i).c_str(), 0777);
  }
  FILE* f = fopen(path.c_str(), "we");
  if (!f) return false;
  bool ok = fwrite(content.data(), 1, content.size(), f) == content.size();
  return fclose(f) == 0 && ok;
}

// The whole file, "" when it cannot be read.
inline std::string read_test_file(const std::string& path) {
  std::string text;
  FILE* f = fopen(path.c_str(), "re");
  if (!f) return text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  fclose(f);
  return text;
}

// Whether anything (a file, a directory, a link to either) is at `path`.
inline bool test_file_exists(const std::string& path) {
  struct stat sb;
  return stat(path.c_str(), &sb) == 0;
}

#endif  // KAVLOR_LIB_TESTING_TEST_FILES_H
