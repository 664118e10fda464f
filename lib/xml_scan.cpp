// The scanners that work on a text buffer or read a file line by line,
// without the parser.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/error_numbers.h"
#include "lib/str_util.h"
#include "lib/xml_parser.h"

namespace {

// Copies [begin, end) into out, cut to len - 1 characters.
void copy_span(const char* begin, const char* end, char* out, size_t len) {
  size_t n = static_cast<size_t>(end - begin);
  if (n > len - 1) n = len - 1;
  std::memcpy(out, begin, n);
  out[n] = '\0';
}

// One line of at most size - 1 bytes, like fgets, except that a NUL byte ends
// the input just as the end of the file does; `ended` then stays set.
bool read_line(FILE* f, char* buf, size_t size, bool& ended) {
  size_t n = 0;
  while (!ended && n + 1 < size) {
    int c = std::getc(f);
    if (c == EOF || c == 0) {
      ended = true;
      break;
    }
    buf[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buf[n] = '\0';
  return n > 0;
}

}  // namespace

bool scan_str(const char* text, const char* tag, char* out, size_t len) {
  if (len == 0) return false;
  const char* p = std::strstr(text, tag);
  if (!p) return false;
  const char* start = std::strchr(p, '>');
  if (!start) return false;
  start++;
  const char* end = std::strchr(start, '<');
  if (!end) return false;
  copy_span(start, end, out, len);
  strip_whitespace(out);
  xml_unescape(out);
  return true;
}

bool scan_string(const char* text, const char* tag, std::string& out) {
  char buf[1024];
  if (!scan_str(text, tag, buf, sizeof buf)) return false;
  out = buf;
  return true;
}

bool scan_bool(const char* text, const char* name, bool& out) {
  std::string bare(name);
  if (!std::strstr(text, name)) return false;
  if (std::strstr(text, ("<" + bare + "/>").c_str()) ||
      std::strstr(text, ("<" + bare + " />").c_str())) {
    out = true;
    return true;
  }
  std::string start_tag = "<" + bare + ">";
  const char* p = std::strstr(text, start_tag.c_str());
  if (!p) return false;
  errno = 0;
  long value = std::strtol(p + start_tag.size(), nullptr, 0);
  if (errno) return false;
  out = value != 0;
  return true;
}

void scan_attr(const char* text, const char* attr, char* out, size_t len) {
  if (len == 0) return;
  out[0] = '\0';
  const char* p = std::strstr(text, attr);
  if (!p) return;
  const char* open = std::strchr(p, '"');
  if (!open) return;
  const char* close = std::strchr(open + 1, '"');
  if (!close) return;
  copy_span(open + 1, close, out, len);
}

int read_element_copy(FILE* f, const char* name, char*& out) {
  std::string bare(name);
  std::string end_tag = "</" + bare + ">";
  char* copy = nullptr;
  int rc = append_realloc(copy, ("<" + bare + ">\n").c_str());
  char line[256];
  bool ended = false;
  while (rc == 0 && read_line(f, line, sizeof line, ended)) {
    if (std::strstr(line, end_tag.c_str())) {
      rc = append_realloc(copy, (end_tag + "\n").c_str());
      if (rc) break;
      out = copy;
      return 0;
    }
    rc = append_realloc(copy, line);
  }
  std::free(copy);
  return rc ? rc : ERR_XML_PARSE;
}

int append_realloc(char*& str, const char* text) {
  size_t old_len = str ? std::strlen(str) : 0;
  size_t add_len = std::strlen(text);
  char* grown = static_cast<char*>(std::realloc(str, old_len + add_len + 1));
  if (!grown) return ERR_MALLOC;
  std::memcpy(grown + old_len, text, add_len + 1);
  str = grown;
  return 0;
}
