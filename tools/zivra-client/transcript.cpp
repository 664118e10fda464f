/*
 * Writes the transcript's JSON lines. JSON_FIELDS gathers an event's own fields as text, each with
 * a comma in front, and TRANSCRIPT::record puts that text behind the time, run and event that open
 * every line. Strings pass through json_string, which keeps valid UTF-8 and escapes what would
 * break the line.
 */
#include "tools/zivra-client/transcript.h"

#include <cmath>
#include <cstring>

#include "lib/error_numbers.h"

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0.
size_t utf8_length(const std::string& s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // 0xC0, 0xC1 and stray continuation bytes give 0. Bytes from 0xF5 up get 3 here and are refused
  // on the next line.
  size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
  if (c >= 0xF5 || n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; k++) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  }
  // n is at least 2 here, so this byte exists.
  unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
  // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
  if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) ||
      (c == 0xF4 && c1 > 0x8F)) {
    return 0;
  }
  return n;
}

void append_escape(std::string& out, unsigned char c) {
  char buf[8];
  snprintf(buf, sizeof buf, "\\u%04x", c);
  out += buf;
}

}  // namespace

std::string json_string(const std::string& value) {
  std::string out = "\"";
  for (size_t i = 0; i < value.size(); i++) {
    unsigned char c = static_cast<unsigned char>(value[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      append_escape(out, c);
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (size_t n = utf8_length(value, i)) {
      out.append(value, i, n);
      // The loop's own i++ supplies the last step over the sequence.
      i += n - 1;
    } else {
      // Only this byte is escaped; the following ones are judged afresh.
      append_escape(out, c);
    }
  }
  return out + "\"";
}

void JSON_FIELDS::key(const char* name) {
  body_ += ",\"";
  body_ += name;
  body_ += "\":";
}

JSON_FIELDS& JSON_FIELDS::text(const char* name, const std::string& value) {
  key(name);
  body_ += json_string(value);
  return *this;
}

std::string json_number(double value) {
  if (!std::isfinite(value)) return "null";
  char buf[64];
  snprintf(buf, sizeof buf, "%.15g", value);
  return buf;
}

JSON_FIELDS& JSON_FIELDS::number(const char* name, double value) {
  key(name);
  body_ += json_number(value);
  return *this;
}

JSON_FIELDS& JSON_FIELDS::integer(const char* name, long long value) {
  key(name);
  body_ += std::to_string(value);
  return *this;
}

JSON_FIELDS& JSON_FIELDS::boolean(const char* name, bool value) {
  key(name);
  body_ += value ? "true" : "false";
  return *this;
}

JSON_FIELDS& JSON_FIELDS::raw(const char* name, const std::string& json) {
  key(name);
  body_ += json;
  return *this;
}

TRANSCRIPT::~TRANSCRIPT() {
  if (file_) fclose(file_);
}

int TRANSCRIPT::open(const std::string& path) {
  // Closes the previous transcript first; if the new one cannot be opened, file_ is null and later
  // lines are dropped.
  if (file_) fclose(file_);
  file_ = fopen(path.c_str(), "we");
  return file_ ? 0 : ERR_FOPEN;
}

void TRANSCRIPT::record(double time, int run, const char* event, const JSON_FIELDS& fields) {
  // Counted before the file check, so the count holds without a file.
  if (strcmp(event, "protocol_error") == 0) protocol_errors_++;
  if (!file_) return;
  fprintf(file_, "{\"time\":%.3f,\"run\":%d,\"event\":%s%s}\n", time, run,
          json_string(event).c_str(), fields.body().c_str());
  fflush(file_);
}
