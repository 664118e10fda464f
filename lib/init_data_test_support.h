// Test helpers for the record readers and writers: a parser over a text, the
// text a writer produces, and a capture of standard error.
#ifndef KAVLOR_LIB_INIT_DATA_TEST_SUPPORT_H
#define KAVLOR_LIB_INIT_DATA_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "lib/testing/stderr_capture.h"
#include "lib/testing/text_file.h"
#include "lib/xml_parser.h"

// A parser over `text`, positioned after its first item (the start tag of
// the element a record reader is given).
class TEXT_PARSER {
 public:
  explicit TEXT_PARSER(const std::string& text) : file_(text), io_(file_.get()), xp_(&io_) {
    if (file_.get()) xp_.next_token();
  }
  XML_PARSER& xp() { return xp_; }
  // The rest of the input, read after the record reader returned.
  std::string rest() {
    std::string out;
    int c;
    while ((c = fgetc(file_.get())) != EOF) out.push_back(static_cast<char>(c));
    return out;
  }

 private:
  TEXT_FILE file_;
  TEXT_IO io_;
  XML_PARSER xp_;
};

// What `write` prints through a TEXT_IO.
inline std::string written_text(const std::function<void(TEXT_IO&)>& write) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  if (!f) return "";
  TEXT_IO io(f);
  write(io);
  fclose(f);
  std::string text(buf, len);
  free(buf);
  return text;
}

#endif  // KAVLOR_LIB_INIT_DATA_TEST_SUPPORT_H
