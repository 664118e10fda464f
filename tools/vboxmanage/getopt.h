// Option parsing as VirtualBox's option parser does it: long options match
// exactly (no abbreviations, case-sensitive), take their value from the next
// argument or after "=", and "indexed" options carry a decimal suffix glued to
// the name ("--nic1", "--boot3").
#ifndef KAVLOR_TOOLS_VBOXMANAGE_GETOPT_H
#define KAVLOR_TOOLS_VBOXMANAGE_GETOPT_H

#include <string>
#include <vector>

namespace vboxsim {

struct OPTION_DEF {
  const char* name;  // with its dashes, e.g. "--memory" or "-q"
  bool has_value;
  bool indexed;  // the name is followed by a decimal index
};

enum class GETOPT_KIND {
  OPTION,      // a known option (name, value, index filled in)
  POSITIONAL,  // an argument that is not an option
  UNKNOWN,     // starts with '-' but matches no option
  MISSING_VALUE,
  END,
};

struct GETOPT_RESULT {
  GETOPT_KIND kind = GETOPT_KIND::END;
  std::string name;  // the option as defined, e.g. "--nic"
  std::string value;
  int index = 0;
  std::string arg;  // the raw argument
};

class GETOPT {
 public:
  GETOPT(const std::vector<std::string>& args, size_t first, std::vector<OPTION_DEF> defs);
  // Returns the next option or positional argument, END at the end.
  GETOPT_RESULT next();
  // Index of the next argument to read; seek() moves it on past values that
  // the caller consumed itself ("--natpf1 delete NAME").
  size_t position() const { return pos_; }
  void seek(size_t pos) { pos_ = pos; }

 private:
  const std::vector<std::string>& args_;
  size_t pos_;
  std::vector<OPTION_DEF> defs_;
};

// "on"/"off" and IPRT's other boolean spellings; false when it is none.
bool parse_on_off(const std::string& value, bool& out);
// A decimal number that fills the whole text; false otherwise.
bool parse_uint(const std::string& text, unsigned long long& out);

}  // namespace vboxsim

#endif
