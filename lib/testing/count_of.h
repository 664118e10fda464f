// Test helper: how often a text holds a part, for checks of log lines.
#ifndef KAVLOR_LIB_TESTING_COUNT_OF_H
#define KAVLOR_LIB_TESTING_COUNT_OF_H

#include <string>

// Occurrences of `part` in `text` that do not overlap; 0 for an empty part.
inline int count_of(const std::string& text, const std::string& part) {
  if (part.empty()) return 0;
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + part.size())) {
    n++;
  }
  return n;
}

#endif  // KAVLOR_LIB_TESTING_COUNT_OF_H
