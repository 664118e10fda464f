// Test helpers: the frames of a crash report ("Stack trace (N frames):" and
// one line per frame, as backtrace_symbols_fd writes them) turned into
// function names, the way a developer does with addr2line.
#ifndef KAVLOR_LIB_TESTING_CRASH_REPORT_H
#define KAVLOR_LIB_TESTING_CRASH_REPORT_H

#include <stdio.h>

#include <sstream>
#include <string>
#include <vector>

// What the frame lines of `report` say of the frames of the program named
// `program` (its file name): the names of those the report names,
// "prog(name+0x1c)[0x55...]", one a line into `names`, and the addresses
// addr2line takes for the others into `addresses`: the offset of
// "prog(+0x1f2e)[0x55...]" (a position-independent program) or the address
// of "[0x4a2b3c]" (a static program, loaded where it was linked).
inline void read_program_frames(const std::string& report, const std::string& program,
                                std::string& names, std::vector<std::string>& addresses) {
  std::istringstream in(report);
  const std::string module = program + "(";
  for (std::string line; std::getline(in, line);) {
    const size_t open = line.find(module);
    if (open != std::string::npos && (open == 0 || line[open - 1] == '/')) {
      const size_t start = open + module.size(), plus = line.find('+', start);
      if (plus == start) {
        addresses.push_back(line.substr(start + 1, line.find(')', start) - start - 1));
      } else if (plus != std::string::npos) {
        names += line.substr(start, plus - start) + "\n";
      }
    } else if (line.rfind("[0x", 0) == 0) {
      addresses.push_back(line.substr(1, line.find(']') - 1));
    }
  }
}

// The function names (demangled, one a line, with addr2line's file and line
// lines between them) of `addresses` in the program or symbol file at `path`.
inline std::string addr2line_names(const std::string& path,
                                   const std::vector<std::string>& addresses) {
  std::string command = "addr2line -f -C -e '" + path + "'";
  for (const std::string& address : addresses) command += " " + address;
  std::string names;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) names.append(buf, n);
    pclose(p);
  }
  return names;
}

#endif  // KAVLOR_LIB_TESTING_CRASH_REPORT_H
