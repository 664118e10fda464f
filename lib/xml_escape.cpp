// Escaping of text for XML elements and its inverse.
#include <cstdio>
#include <cstring>

#include "lib/xml_parser.h"

namespace {

// How the escaped form of byte c reads; empty for a dropped byte.
void escape_byte(unsigned char c, char piece[8]) {
  if (c == '<') {
    std::strcpy(piece, "&lt;");
  } else if (c == '&') {
    std::strcpy(piece, "&amp;");
  } else if (c >= 128 || c == '\t' || c == '\n' || c == '\r') {
    std::snprintf(piece, 8, "&#%d;", c);
  } else if (c >= 32) {
    piece[0] = static_cast<char>(c);
    piece[1] = '\0';
  } else {
    piece[0] = '\0';
  }
}

struct Entity {
  const char* text;
  char value;
};

constexpr Entity kEntities[] = {
    {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'},
};

// A decimal reference at p ("&#..."): its byte, and where reading resumes.
const char* decode_number(const char* p, char& out) {
  const char* digits = p + 2;
  unsigned value = 0;
  const char* q = digits;
  // Only the low 8 bits are kept, so the sum is taken modulo 256 as it goes.
  for (; *q >= '0' && *q <= '9'; q++) value = (value * 10 + static_cast<unsigned>(*q - '0')) & 0xffu;
  out = static_cast<char>(value);
  const char* semicolon = std::strchr(digits, ';');
  return semicolon ? semicolon + 1 : q;
}

}  // namespace

void xml_escape(const char* in, char* out, size_t len) {
  if (len == 0) return;
  size_t n = 0;
  for (const char* p = in; *p; p++) {
    char piece[8];
    escape_byte(static_cast<unsigned char>(*p), piece);
    size_t piece_len = std::strlen(piece);
    // A short buffer cuts before a piece that would not fit.
    if (n + piece_len + 1 > len) break;
    std::memcpy(out + n, piece, piece_len);
    n += piece_len;
    if (len < 8 || n > len - 8) break;
  }
  out[n] = '\0';
}

void xml_unescape(char* buf) {
  const char* in = buf;
  char* out = buf;
  while (*in) {
    if (*in != '&') {
      *out++ = *in++;
      continue;
    }
    if (in[1] == '#') {
      in = decode_number(in, *out++);
      continue;
    }
    const Entity* found = nullptr;
    for (const Entity& e : kEntities) {
      if (std::strncmp(in, e.text, std::strlen(e.text)) == 0) found = &e;
    }
    *out++ = found ? found->value : '&';
    in += found ? std::strlen(found->text) : 1;
  }
  *out = '\0';
}
