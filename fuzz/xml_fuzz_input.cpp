/*
 * Puts one input through the XML toolkit in separate passes over the same bytes: the file-based
 * parser, element readers and element copy first, then the scanners and the escaping on the text
 * in memory, and last the MD5 digest. The passes share the input and small_len, a length taken
 * from the first byte that gives readers and scanners a short buffer to fill. A broken promise
 * ends the process through abort; other results are dropped.
 */
#include "fuzz/xml_fuzz_input.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "lib/md5.h"
#include "lib/str_util.h"
#include "lib/xml_parser.h"

namespace {

void read_all_tokens(FILE* f) {
  TEXT_IO io(f);
  XML_PARSER parser(&io);
  char attrs[64];
  while (!parser.next_token(attrs, sizeof attrs)) {
    if (std::strlen(parser.token) > XML_PARSER::TOKEN_CUT) std::abort();
  }
}

// Each start tag goes to one reader in turn, the way a record reader tries
// its known elements, with the tag itself as the element name so that the
// readers get past their start check.
void read_like_a_record(FILE* f, size_t small_len) {
  TEXT_IO io(f);
  XML_PARSER parser(&io);
  parser.expect_root("root");
  // 17 bytes hold the largest small_len, which is 16.
  char small[17];
  char buf[256];
  int32_t i32;
  uint32_t u32;
  uint64_t u64;
  double d;
  bool b;
  std::string s;
  // The turn also advances on tokens that are not tags, so the text between two tags changes which
  // reader the next tag gets. On turn 8 no reader runs and the tag goes straight to skip_element.
  for (unsigned turn = 0; !parser.next_token(); turn++) {
    if (!parser.token_is_tag) continue;
    const std::string name = parser.token;
    const char* n = name.c_str();
    bool read = false;
    switch (turn % 9) {
      case 0: read = parser.parse_int(n, i32); break;
      case 1: read = parser.parse_ulong(n, u32); break;
      case 2: read = parser.parse_ulonglong(n, u64); break;
      case 3: read = parser.parse_double(n, d); break;
      case 4: read = parser.parse_bool(n, b); break;
      case 5: read = parser.parse_str(n, buf, sizeof buf); break;
      case 6: read = parser.parse_str(n, small, small_len); break;
      case 7: read = parser.parse_string(n, s); break;
      default: break;
    }
    if (std::strcmp(parser.token, n) != 0) std::abort();
    if (!read) parser.skip_element(n, false, "fuzz input");
  }
}

void scan_text(const char* text, size_t small_len) {
  char out[256];
  char small[17];
  std::string s;
  bool b;
  scan_str(text, "<a>", out, sizeof out);
  scan_str(text, "<a>", small, small_len);
  scan_string(text, "<soft_link>", s);
  scan_bool(text, "a", b);
  scan_attr(text, "name", out, sizeof out);
  scan_attr(text, "name", small, small_len);
  project_dir_name(text, small, small_len);
  strlcpy(small, text, small_len);
  // Starts from what strlcpy left: with small_len 5, "ab" becomes "abab", while "abcdef" was
  // already cut to "abcd" and leaves no room.
  strlcat(small, text, small_len);
  std::string str = text;
  strip_whitespace(str);
}

// Escaping keeps every byte but the control bytes other than tab, newline and
// carriage return; unescaping must give exactly those back.
void check_escape_round_trip(const char* text) {
  size_t len = std::strlen(text);
  // Six characters for each byte, so 3 bytes get 20; a cut here would make the comparison below
  // fail.
  std::vector<char> escaped(6 * len + 2);
  xml_escape(text, escaped.data(), escaped.size());
  std::string kept;
  for (const char* p = text; *p; p++) {
    // Where char is signed, a byte such as 0xE9 would be -23 and be taken for a control byte.
    unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 32 || c == '\t' || c == '\n' || c == '\r') kept += *p;
  }
  xml_unescape(escaped.data());
  if (kept != escaped.data()) std::abort();

  char small[9];
  xml_escape(text, small, sizeof small);
  std::vector<char> copy(text, text + len + 1);
  xml_unescape(copy.data());
  strip_whitespace(copy.data());
}

void copy_element(FILE* f) {
  char* copy = nullptr;
  if (read_element_copy(f, "a", copy) == 0) {
    if (std::strncmp(copy, "<a>\n", 4) != 0) std::abort();
    std::free(copy);
  }
}

}  // namespace

void fuzz_xml_input(const uint8_t* data, size_t size) {
  // An empty input has no first byte to read. A first byte of 40 gives 6, and it stays part of the
  // text.
  size_t small_len = size ? data[0] % 17 : 1;
  std::string text(reinterpret_cast<const char*>(data), size);
  MEMORY_FILE input(text);
  if (!input.ok()) return;
  read_all_tokens(input.rewound());
  read_like_a_record(input.rewound(), small_len);
  copy_element(input.rewound());

  // From here a C string is read, so these two passes end at the first zero byte; the file passes
  // and the digest get the whole input.
  scan_text(text.c_str(), small_len);
  check_escape_round_trip(text.c_str());
  char digest[33];
  md5_block(data, size, digest);
}
