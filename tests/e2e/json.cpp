/*
 * Parses a JSON text by recursive descent and gives lookups by name on the result. parse_json()
 * runs a READER over the text: value() picks a branch by the next character, object() and array()
 * call it again for what they contain, and finish() then checks that nothing is left over. The
 * methods share one read position, which moves only forward, and report failure by returning false
 * up the chain. The lookups fall back to a default, so callers can ask for absent members.
 */
#include "tests/e2e/json.h"

#include <cstdlib>
#include <cstring>

namespace e2e {

namespace {

class READER {
 public:
  explicit READER(const std::string& text) : s_(text) {}

  // Reads one value and leaves the position just behind it. The outermost value has depth 0, so 65
  // arrays inside one another still pass and a 66th is refused.
  bool value(JSON_VALUE& v, int depth) {
    // Nesting beyond this is no transcript line, only a way to exhaust the stack.
    if (depth > 64) return fail("nested too deeply");
    blanks();
    if (at_ >= s_.size()) return fail("value expected");
    char c = s_[at_];
    if (c == '{') return object(v, depth);
    if (c == '[') return array(v, depth);
    if (c == '"') {
      v.kind = JSON_VALUE::STRING;
      return string(v.text);
    }
    if (word("true")) return set_bool(v, true);
    if (word("false")) return set_bool(v, false);
    if (word("null")) {
      v.kind = JSON_VALUE::NUL;
      return true;
    }
    return number(v);
  }

  bool finish() {
    blanks();
    return at_ == s_.size() || fail("trailing characters");
  }

  std::string error() const { return error_ + " at offset " + std::to_string(at_); }

 private:
  // Held by reference, so the text must outlive the reader.
  const std::string& s_;
  size_t at_ = 0;
  std::string error_;

  bool fail(const char* why) {
    // The first reason wins: a bad escape in a member name stays the reported error although
    // object() then fails with "member name expected".
    if (error_.empty()) error_ = why;
    return false;
  }
  // strchr also finds the terminating zero of its list, so a NUL byte in the text needs the extra
  // test to not count as a blank.
  void blanks() {
    while (at_ < s_.size() && strchr(" \t\r\n", s_[at_]) && s_[at_] != '\0') at_++;
  }
  bool take(char c) {
    blanks();
    if (at_ < s_.size() && s_[at_] == c) {
      at_++;
      return true;
    }
    return false;
  }
  // Compares a prefix only; in "truex" the word matches and the leftover x is refused by whoever
  // reads next.
  bool word(const char* w) {
    size_t n = strlen(w);
    if (s_.compare(at_, n, w) != 0) return false;
    at_ += n;
    return true;
  }
  static bool set_bool(JSON_VALUE& v, bool b) {
    v.kind = JSON_VALUE::BOOL;
    v.boolean = b;
    return true;
  }

  bool object(JSON_VALUE& v, int depth) {
    v.kind = JSON_VALUE::OBJECT;
    // value() has only looked at the brace; step over it here.
    at_++;
    if (take('}')) return true;
    do {
      blanks();
      std::string name;
      if (at_ >= s_.size() || s_[at_] != '"' || !string(name)) return fail("member name expected");
      if (!take(':')) return fail("':' expected");
      JSON_VALUE member;
      if (!value(member, depth + 1)) return false;
      // Duplicate names are all kept, in order; get() returns the first. After a comma the loop
      // demands another member, so {"a":1,} is refused.
      v.members.emplace_back(name, member);
    } while (take(','));
    return take('}') || fail("'}' expected");
  }

  bool array(JSON_VALUE& v, int depth) {
    v.kind = JSON_VALUE::ARRAY;
    at_++;
    if (take(']')) return true;
    do {
      JSON_VALUE item;
      if (!value(item, depth + 1)) return false;
      v.items.push_back(item);
    } while (take(','));
    return take(']') || fail("']' expected");
  }

  bool number(JSON_VALUE& v) {
    const char* start = s_.c_str() + at_;
    // Turns away forms such as .5 and +1, which strtod alone would take.
    if (*start != '-' && (*start < '0' || *start > '9')) return fail("value expected");
    char* end = nullptr;
    v.number = strtod(start, &end);
    // A lone "-" gets here: strtod converts nothing and leaves end at start.
    if (end == start) return fail("number expected");
    v.kind = JSON_VALUE::NUMBER;
    at_ += static_cast<size_t>(end - start);
    return true;
  }

  // Appends the code point in one to four bytes; U+00E9, for example, becomes C3 (0xC0 | 3) and A9
  // (0x80 | 0x29).
  static void put_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  bool hex4(unsigned& cp) {
    // Checked once up front, so the loop can read four digits without further bounds tests.
    if (at_ + 4 > s_.size()) return fail("short \\u escape");
    cp = 0;
    for (int i = 0; i < 4; i++) {
      char c = s_[at_++];
      cp <<= 4;
      if (c >= '0' && c <= '9') cp |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') cp |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') cp |= static_cast<unsigned>(c - 'A' + 10);
      else return fail("bad \\u escape");
    }
    return true;
  }

  bool escape(std::string& out) {
    if (at_ >= s_.size()) return fail("unterminated string");
    char c = s_[at_++];
    // The two lists run in parallel: the index of the letter in the first selects its character in
    // the second.
    const char* from = "\"\\/bfnrt";
    const char* to = "\"\\/\b\f\n\r\t";
    if (const char* p = strchr(from, c); p && c != '\0') {
      out += to[p - from];
      return true;
    }
    if (c != 'u') return fail("bad escape");
    unsigned cp;
    if (!hex4(cp)) return false;
    if (cp >= 0xD800 && cp < 0xDC00 && s_.compare(at_, 2, "\\u") == 0) {
      at_ += 2;
      unsigned low;
      if (!hex4(low)) return false;
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    put_utf8(out, cp);
    return true;
  }

  // Expects the position on the opening quote and appends to out, which must therefore be empty at
  // the start.
  bool string(std::string& out) {
    at_++;
    while (at_ < s_.size()) {
      char c = s_[at_++];
      if (c == '"') return true;
      if (c == '\\') {
        if (!escape(out)) return false;
      } else if (static_cast<unsigned char>(c) < 0x20) {
        // The test goes through unsigned char because bytes from 0x80 up, as in UTF-8, could
        // otherwise be negative and be refused here.
        return fail("control character in string");
      } else {
        out += c;
      }
    }
    return fail("unterminated string");
  }
};

}  // namespace

// The pointer leads into this value's own members and is good only while they are unchanged.
const JSON_VALUE* JSON_VALUE::get(const std::string& name) const {
  for (const auto& m : members) {
    if (m.first == name) return &m.second;
  }
  return nullptr;
}

std::string JSON_VALUE::text_of(const std::string& name, const std::string& fallback) const {
  const JSON_VALUE* v = get(name);
  return v && v->kind == STRING ? v->text : fallback;
}

double JSON_VALUE::number_of(const std::string& name, double fallback) const {
  const JSON_VALUE* v = get(name);
  return v && v->kind == NUMBER ? v->number : fallback;
}

bool JSON_VALUE::bool_of(const std::string& name, bool fallback) const {
  const JSON_VALUE* v = get(name);
  return v && v->kind == BOOL ? v->boolean : fallback;
}

bool parse_json(const std::string& text, JSON_VALUE& out, std::string& error) {
  READER r(text);
  // Cleared first because the reader appends to text, items and members. After a failure, out may
  // hold the part read so far.
  out = JSON_VALUE();
  if (r.value(out, 0) && r.finish()) return true;
  error = r.error();
  return false;
}

}  // namespace e2e
