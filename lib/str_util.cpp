/*
 * Bounded copying and joining of C strings, ASCII white space stripping, and directory names made
 * from URLs. strlcat finds the end of the destination and leaves the copy and the terminator to
 * strlcpy. The character tests admit only bytes below 128, so the locale cannot change the result
 * for other bytes.
 */
#include "lib/str_util.h"

#include <cctype>
#include <cmath>
#include <cstring>

namespace {

bool is_dir_name_char(unsigned char c) {
  return (c < 128 && std::isalnum(c)) || c == '-' || c == '.' || c == '_';
}

}  // namespace

size_t strlcpy(char* dst, const char* src, size_t size) {
  size_t src_len = std::strlen(src);
  if (size > 0) {
    size_t n = src_len < size - 1 ? src_len : size - 1;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
  }
  return src_len;
}

size_t strlcat(char* dst, const char* src, size_t size) {
  size_t src_len = std::strlen(src);
  // Never look for the terminator beyond the buffer.
  const void* nul = std::memchr(dst, '\0', size);
  // With size 0 nothing is searched, and this returns just strlen(src).
  if (!nul) return size + src_len;
  size_t dst_len = static_cast<size_t>(static_cast<const char*>(nul) - dst);
  // The terminator was found within size, so at least one byte remains and strlcpy terminates.
  strlcpy(dst + dst_len, src, size - dst_len);
  return dst_len + src_len;
}

void strip_whitespace(char* str) {
  size_t start = 0;
  while (is_ascii_space(static_cast<unsigned char>(str[start]))) start++;
  size_t len = std::strlen(str + start);
  // The ranges may overlap, hence memmove; the extra byte is the terminator.
  std::memmove(str, str + start, len + 1);
  while (len > 0 && is_ascii_space(static_cast<unsigned char>(str[len - 1]))) {
    str[--len] = '\0';
  }
}

void strip_whitespace(std::string& str) {
  size_t start = 0;
  while (start < str.size() && is_ascii_space(static_cast<unsigned char>(str[start]))) start++;
  str.erase(0, start);
  size_t len = str.size();
  while (len > 0 && is_ascii_space(static_cast<unsigned char>(str[len - 1]))) len--;
  str.erase(len);
}

void project_dir_name(const char* url, char* out, size_t len) {
  if (len == 0) return;
  const char* scheme_end = std::strstr(url, "://");
  const char* p = scheme_end ? scheme_end + 3 : url;
  size_t n = 0;
  for (; *p && n < len - 1; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    out[n++] = is_dir_name_char(c) ? static_cast<char>(c) : '_';
  }
  if (n > 0 && out[n - 1] == '_') n--;
  out[n] = '\0';
}

bool is_finite(double value) {
  return std::isfinite(value);
}

bool str_contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}
