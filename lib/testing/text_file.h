// Test helper: a read-only stream over a text in memory.
#ifndef KAVLOR_LIB_TESTING_TEXT_FILE_H
#define KAVLOR_LIB_TESTING_TEXT_FILE_H

#include <cstdio>
#include <string>
#include <utility>

// A read-only FILE over a copy of `text` (an empty text reads as end of
// input at once), closed with the owner.
class TEXT_FILE {
 public:
  explicit TEXT_FILE(std::string text) : text_(std::move(text)) {
    file_ = fmemopen(&text_[0], text_.size(), "r");
  }
  ~TEXT_FILE() {
    if (file_) fclose(file_);
  }
  TEXT_FILE(const TEXT_FILE&) = delete;
  TEXT_FILE& operator=(const TEXT_FILE&) = delete;
  FILE* get() const { return file_; }

 private:
  std::string text_;
  FILE* file_ = nullptr;
};

#endif  // KAVLOR_LIB_TESTING_TEXT_FILE_H
