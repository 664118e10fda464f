/*
 * Walks an argument list and sorts each argument into an option, a positional or an error, using a
 * table of definitions. Each next() call moves the position past the argument and any separate
 * value it takes. The two parsers at the end turn value texts into a boolean or a number and
 * report bad text by returning false.
 */
#include "tools/vboxmanage/getopt.h"

#include <cctype>
#include <cstdlib>
#include <strings.h>

namespace vboxsim {

// Keeps a reference to the arguments, so the caller's vector must outlive this object.
GETOPT::GETOPT(const std::vector<std::string>& args, size_t first, std::vector<OPTION_DEF> defs)
    : args_(args), pos_(first), defs_(std::move(defs)) {}

namespace {

bool all_digits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

GETOPT_RESULT GETOPT::next() {
  GETOPT_RESULT r;
  if (pos_ >= args_.size()) return r;
  r.arg = args_[pos_++];
  // An empty argument and a lone "-" are positional too.
  if (r.arg.size() < 2 || r.arg[0] != '-') {
    r.kind = GETOPT_KIND::POSITIONAL;
    r.value = r.arg;
    return r;
  }
  std::string name = r.arg;
  std::string inline_value;
  bool has_inline = false;
  // Only the first "=" splits, so "--a=b=c" gives the value "b=c".
  size_t eq = name.find('=');
  if (eq != std::string::npos) {
    inline_value = name.substr(eq + 1);
    name = name.substr(0, eq);
    has_inline = true;
  }
  for (const OPTION_DEF& d : defs_) {
    std::string dn = d.name;
    if (d.indexed) {
      // "--nic1" matches "--nic" with index 1; "--nic" without digits does not match.
      if (name.compare(0, dn.size(), dn) != 0 || !all_digits(name.substr(dn.size()))) continue;
      r.index = atoi(name.c_str() + dn.size());
    } else if (name != dn) {
      continue;
    }
    if (!d.has_value) {
      // A value glued to an option that takes none ends up as UNKNOWN.
      if (has_inline) continue;
      r.name = dn;
      r.kind = GETOPT_KIND::OPTION;
      return r;
    }
    r.name = dn;
    if (has_inline) {
      r.value = inline_value;
    } else if (pos_ < args_.size()) {
      // Taken as it is, even when it starts with "-".
      r.value = args_[pos_++];
    } else {
      r.kind = GETOPT_KIND::MISSING_VALUE;
      return r;
    }
    r.kind = GETOPT_KIND::OPTION;
    return r;
  }
  r.kind = GETOPT_KIND::UNKNOWN;
  return r;
}

bool parse_on_off(const std::string& value, bool& out) {
  static const char* const YES[] = {"on", "yes", "true", "1", "enable", "enabled"};
  static const char* const NO[] = {"off", "no", "false", "0", "disable", "disabled"};
  for (const char* y : YES) {
    if (strcasecmp(value.c_str(), y) == 0) return out = true, true;
  }
  for (const char* n : NO) {
    if (strcasecmp(value.c_str(), n) == 0) return out = false, true;
  }
  return false;
}

bool parse_uint(const std::string& text, unsigned long long& out) {
  // 19 digits stay below 2^64, about 1.8e19 against at most 9.99e18, so stoull cannot overflow and
  // throw.
  if (!all_digits(text) || text.size() > 19) return false;
  out = std::stoull(text);
  return true;
}

}  // namespace vboxsim
