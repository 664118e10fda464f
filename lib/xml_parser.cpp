#include "lib/xml_parser.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "lib/str_util.h"
#include "lib/time_util.h"

namespace {

// What the scanner found. The values only matter inside this file.
enum ItemKind {
  ITEM_COMMENT = 1,
  ITEM_END = 2,
  ITEM_CDATA = 3,
  ITEM_TAG = 4,
  ITEM_TEXT = 5,
  ITEM_OVERFLOW = 6,
};

// An item that does not fit still leaves a terminated prefix in the buffer, so
// a caller that looks at it never reads past the end.
ItemKind overflow(char* buf, size_t n) {
  buf[n] = '\0';
  return ITEM_OVERFLOW;
}

// Reads until "-->". Only the last two characters matter for that, so they
// are the whole window: any length of comment is fine and the end is seen at
// the very '>' that closes it.
ItemKind skip_comment(TEXT_IO& in) {
  int before_last = 0, last = 0;
  for (;;) {
    int c = in.read_char();
    if (c == EOF) return ITEM_END;
    if (c == '>' && last == '-' && before_last == '-') return ITEM_COMMENT;
    before_last = last;
    last = c;
  }
}

// Reads a CDATA section over the "![CDATA[" at the start of buf, keeping at
// most `capacity` characters. The first "]]>" is always at the end of the
// stored text when its '>' arrives, so checking the tail on each stored '>'
// finds it; once the buffer is full it is never found and the section runs to
// the end of input.
ItemKind read_cdata(TEXT_IO& in, char* buf, size_t capacity) {
  size_t n = 0;
  for (;;) {
    int c = in.read_char();
    if (c == EOF) {
      buf[n] = '\0';
      return ITEM_END;
    }
    if (n < capacity) {
      buf[n++] = static_cast<char>(c);
      if (c == '>' && n >= 3 && std::memcmp(buf + n - 3, "]]>", 3) == 0) {
        buf[n - 3] = '\0';
        return ITEM_CDATA;
      }
    }
  }
}

// Scans the rest of a tag after its '<' into buf (len bytes, len > 0): the
// name up to the first white space with every '/' kept, the text after that
// white space into the attribute buffer (cut silently). Comments and CDATA
// sections are recognised by their first characters.
ItemKind scan_tag(TEXT_IO& in, char* buf, size_t len, char* attr, size_t attr_len) {
  size_t n = 0, attr_n = 0;
  bool seen_space = false;
  bool keep_attr = attr && attr_len > 0;
  // Both buffers stay terminated however the tag ends.
  auto finish = [&](ItemKind kind) {
    buf[n] = '\0';
    if (keep_attr) attr[attr_n] = '\0';
    return kind;
  };
  for (size_t i = 0;; i++) {
    int c = in.read_char();
    if (c == EOF) return finish(ITEM_END);
    if (c == '>') return finish(ITEM_TAG);
    if (is_ascii_space(c)) {
      if (seen_space && keep_attr && attr_n + 1 < attr_len) attr[attr_n++] = static_cast<char>(c);
      seen_space = true;
    } else if (c == '/' || !seen_space) {
      if (n + 1 >= len) return finish(ITEM_OVERFLOW);
      buf[n++] = static_cast<char>(c);
    } else if (keep_attr && attr_n + 1 < attr_len) {
      attr[attr_n++] = static_cast<char>(c);
    }
    if (i == 2 && n == 3 && std::memcmp(buf, "!--", 3) == 0) return skip_comment(in);
    if (i == 7 && n == 8 && std::memcmp(buf, "![CDATA[", 8) == 0) {
      return read_cdata(in, buf, len - 9);
    }
  }
}

// Character data from `first` up to the next '<', which is left unread.
ItemKind scan_text(TEXT_IO& in, int first, char* buf, size_t len) {
  size_t n = 0;
  for (int c = first;;) {
    if (n + 1 >= len) return overflow(buf, n);
    buf[n++] = static_cast<char>(c);
    c = in.read_char();
    if (c == EOF) {
      buf[n] = '\0';
      return ITEM_END;
    }
    if (c == '<') {
      in.unread_char(c);
      buf[n] = '\0';
      strip_whitespace(buf);
      return ITEM_TEXT;
    }
  }
}

ItemKind scan_item(TEXT_IO& in, char* buf, size_t len, char* attr, size_t attr_len) {
  if (len == 0) return ITEM_OVERFLOW;
  int c;
  do {
    c = in.read_char();
  } while (is_ascii_space(c));
  if (c == EOF) return ITEM_END;
  if (c != '<') return scan_text(in, c, buf, len);
  ItemKind kind = scan_tag(in, buf, len, attr, attr_len);
  if (kind == ITEM_TAG || kind == ITEM_CDATA) strip_whitespace(buf);
  return kind;
}

// Comments are invisible to every caller.
ItemKind get_item(TEXT_IO& in, char* buf, size_t len, char* attr = nullptr, size_t attr_len = 0) {
  ItemKind kind;
  do {
    kind = scan_item(in, buf, len, attr, attr_len);
  } while (kind == ITEM_COMMENT);
  return kind;
}

bool failed(int kind) {
  return kind == ITEM_END || kind == ITEM_OVERFLOW;
}

// `tag` is "/name".
bool is_end_tag(const char* tag, const char* name) {
  return tag[0] == '/' && std::strcmp(tag + 1, name) == 0;
}

// `tag` is "name/".
bool is_self_closing(const char* tag, const char* name) {
  size_t n = std::strlen(name);
  return std::strncmp(tag, name, n) == 0 && tag[n] == '/' && tag[n + 1] == '\0';
}

// Range checks in the widest types, since long is 32 bits wide on some
// builds and 64 on others.
bool fits_int32(long long value) {
  return value >= INT32_MIN && value <= INT32_MAX;
}

bool fits_uint32(unsigned long long value) {
  return value <= UINT32_MAX;
}

// Conversions of a whole element value; false when it is out of range or has
// trailing characters.
bool convert(const char* text, int32_t& out) {
  char* end;
  errno = 0;
  long value = std::strtol(text, &end, 0);
  if (errno || *end || !fits_int32(value)) return false;
  out = static_cast<int32_t>(value);
  return true;
}

// strtoul negates a value with a leading '-' in the width of long. Where long
// is 64 bits wide the result is brought back to what the 32-bit conversion
// gives, so "-1" reads as 4294967295 on every build.
bool convert(const char* text, uint32_t& out) {
  char* end;
  errno = 0;
  unsigned long value = std::strtoul(text, &end, 0);
  if (errno || *end) return false;
  if (!fits_uint32(value)) {
    const char* p = text;
    while (is_ascii_space(static_cast<unsigned char>(*p))) p++;
    if (*p != '-' || !fits_uint32(0UL - value)) return false;
  }
  out = static_cast<uint32_t>(value);
  return true;
}

bool convert(const char* text, uint64_t& out) {
  char* end;
  errno = 0;
  unsigned long long value = std::strtoull(text, &end, 0);
  if (errno || *end) return false;
  out = static_cast<uint64_t>(value);
  return true;
}

bool convert(const char* text, double& out) {
  char* end;
  errno = 0;
  double value = std::strtod(text, &end);
  if (errno || *end) return false;
  out = value;
  return true;
}

// Any integer, non-zero meaning true; the range is not checked.
bool convert_bool(const char* text, bool& out) {
  char* end;
  long value = std::strtol(text, &end, 0);
  if (*end) return false;
  out = value != 0;
  return true;
}

}  // namespace

int TEXT_IO::print(const char* format, ...) {
  if (!file) return -1;
  va_list args;
  va_start(args, format);
  int n = std::vfprintf(file, format, args);
  va_end(args);
  return n;
}

int TEXT_IO::read_char() {
  if (!file) return EOF;
  // One reader owns the file while it reads: the stream's lock, taken for
  // every character, would only slow the readers down.
  int c = getc_unlocked(file);
  return c == 0 ? EOF : c;
}

void TEXT_IO::unread_char(int c) {
  if (file && c != EOF) std::ungetc(c, file);
}

XML_PARSER::XML_PARSER(TEXT_IO* src) : token_is_tag(false), source(src) {
  token[0] = '\0';
}

int XML_PARSER::read_item(char* buf, size_t len, char* attr, size_t attr_len) {
  ItemKind kind = get_item(*source, buf, len, attr, attr_len);
  if (kind == ITEM_TAG) token_is_tag = true;
  if (kind == ITEM_TEXT || kind == ITEM_CDATA) token_is_tag = false;
  return kind;
}

bool XML_PARSER::next_token(char* attrs, size_t attr_len) {
  if (attrs && attr_len > 0) attrs[0] = '\0';
  if (failed(read_item(token, sizeof token, attrs, attr_len))) return true;
  if (std::strlen(token) > TOKEN_CUT) token[TOKEN_CUT] = '\0';
  return false;
}

bool XML_PARSER::token_is(const char* name) const {
  return std::strcmp(token, name) == 0;
}

bool XML_PARSER::expect_root(const char* name) {
  char tag[ITEM_SIZE];
  if (read_item(tag, sizeof tag) != ITEM_TAG) return false;
  if (std::strstr(tag, "?xml") && read_item(tag, sizeof tag) != ITEM_TAG) return false;
  return std::strcmp(tag, name) == 0;
}

int XML_PARSER::read_value(const char* name, char* value) {
  int kind = read_item(value, ITEM_SIZE);
  if (failed(kind)) return VALUE_BAD;
  if (kind == ITEM_TAG) return is_end_tag(value, name) ? VALUE_EMPTY : VALUE_BAD;
  return VALUE_TEXT;
}

bool XML_PARSER::read_end_tag(const char* name) {
  char tag[ITEM_SIZE];
  return read_item(tag, sizeof tag) == ITEM_TAG && is_end_tag(tag, name);
}

template <typename T>
bool XML_PARSER::parse_number(const char* name, T& out) {
  if (!token_is(name)) return false;
  char value[ITEM_SIZE];
  int got = read_value(name, value);
  if (got == VALUE_BAD) return false;
  T result = 0;
  if (got == VALUE_TEXT && !(convert(value, result) && read_end_tag(name))) return false;
  out = result;
  return true;
}

bool XML_PARSER::parse_int(const char* name, int32_t& out) {
  return parse_number(name, out);
}

bool XML_PARSER::parse_ulong(const char* name, uint32_t& out) {
  return parse_number(name, out);
}

bool XML_PARSER::parse_ulonglong(const char* name, uint64_t& out) {
  return parse_number(name, out);
}

bool XML_PARSER::parse_double(const char* name, double& out) {
  return parse_number(name, out);
}

bool XML_PARSER::parse_bool(const char* name, bool& out) {
  if (is_self_closing(token, name)) {
    out = true;
    return true;
  }
  if (!token_is(name)) return false;
  char value[ITEM_SIZE];
  if (read_value(name, value) != VALUE_TEXT) return false;
  bool result;
  if (!convert_bool(value, result) || !read_end_tag(name)) return false;
  out = result;
  return true;
}

bool XML_PARSER::parse_str(const char* name, char* buf, size_t len) {
  if (len == 0) return false;
  if (is_self_closing(token, name)) {
    buf[0] = '\0';
    return true;
  }
  if (!token_is(name)) return false;
  int kind = read_item(buf, len);
  if (failed(kind)) return false;
  if (kind == ITEM_TAG) {
    if (!is_end_tag(buf, name)) return false;
    buf[0] = '\0';
    return true;
  }
  if (!read_end_tag(name)) return false;
  // A CDATA section is taken literally.
  if (kind != ITEM_CDATA) xml_unescape(buf);
  return true;
}

bool XML_PARSER::parse_string(const char* name, std::string& out) {
  if (is_self_closing(token, name)) {
    out.clear();
    return true;
  }
  if (!token_is(name)) return false;
  std::unique_ptr<char[]> buf(new (std::nothrow) char[STRING_SIZE]);
  if (!buf || !parse_str(name, buf.get(), STRING_SIZE)) return false;
  out = buf.get();
  return true;
}

// The nesting is kept as a list of the names still open rather than by
// recursion, so a document of many unclosed start tags cannot exhaust the
// stack; the result is the same as skipping each nested element in turn.
void XML_PARSER::skip_element(const char* name, bool verbose, const char* where) {
  if (verbose) {
    std::fprintf(stderr, "%s: Unrecognized XML tag '<%s>' in %s; skipping\n",
                 time_to_string(dtime()), name, where);
  }
  if (std::strchr(name, '/')) return;
  std::vector<std::string> open{name};
  char tag[ITEM_SIZE];
  while (!open.empty()) {
    int c = source->read_char();
    if (c == EOF) return;
    if (c != '<') continue;
    // Comments, CDATA, overlong tags and tags cut by the end are passed over.
    if (scan_tag(*source, tag, sizeof tag, nullptr, 0) != ITEM_TAG) continue;
    strip_whitespace(tag);
    if (is_end_tag(tag, open.back().c_str())) {
      open.pop_back();
    } else if (!std::strchr(tag, '/')) {
      open.push_back(tag);
    }
  }
}
