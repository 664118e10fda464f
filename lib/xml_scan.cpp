// The scanners that work on a text buffer or read a file line by line,
// without the parser.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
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

namespace {

// One whole line of `f` with its line end into `line`; false at the end of
// input (or at a NUL byte, which ends the text) with nothing read. A whole
// line, however long, so that a tag is never cut in two.
bool read_whole_line(FILE* f, std::string& line, bool& ended) {
  line.clear();
  while (!ended) {
    int c = std::getc(f);
    if (c == EOF || c == 0) {
      ended = true;
      break;
    }
    line.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  return !line.empty();
}

}  // namespace

int read_element_copy(FILE* f, const char* name, char*& out) {
  std::string bare(name);
  std::string end_tag = "</" + bare + ">";
  try {
    // Grown in place, amortised: the copy of a large element (megabytes of
    // project preferences) takes time in proportion to its size.
    std::string copy = "<" + bare + ">\n";
    std::string line;
    bool ended = false;
    while (read_whole_line(f, line, ended)) {
      if (line.find(end_tag) != std::string::npos) {
        copy += end_tag + "\n";
        char* text = static_cast<char*>(std::malloc(copy.size() + 1));
        if (!text) return ERR_MALLOC;
        std::memcpy(text, copy.c_str(), copy.size() + 1);
        out = text;
        return 0;
      }
      copy += line;
    }
  } catch (const std::bad_alloc&) {
    return ERR_MALLOC;
  }
  return ERR_XML_PARSE;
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
