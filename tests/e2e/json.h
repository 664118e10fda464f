// A small reader of JSON texts, enough for the client stand-in's transcript
// lines: objects, arrays, strings (with \u escapes), numbers, true, false
// and null.
#ifndef KAVLOR_TESTS_E2E_JSON_H
#define KAVLOR_TESTS_E2E_JSON_H

#include <string>
#include <utility>
#include <vector>

namespace e2e {

struct JSON_VALUE {
  enum KIND { NUL, BOOL, NUMBER, STRING, ARRAY, OBJECT } kind = NUL;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<JSON_VALUE> items;                             // ARRAY
  std::vector<std::pair<std::string, JSON_VALUE>> members;  // OBJECT, in order

  // The member of that name, or null when absent (or not an object).
  const JSON_VALUE* get(const std::string& name) const;
  // A member's text or number, with a default when it is absent or of
  // another kind.
  std::string text_of(const std::string& name, const std::string& fallback = "") const;
  double number_of(const std::string& name, double fallback = 0) const;
  bool bool_of(const std::string& name, bool fallback = false) const;
  bool has(const std::string& name) const { return get(name) != nullptr; }
};

// Parses one whole JSON text. False with `error` (and the offset) when the
// text is not valid JSON or has trailing characters.
bool parse_json(const std::string& text, JSON_VALUE& out, std::string& error);

}  // namespace e2e

#endif
