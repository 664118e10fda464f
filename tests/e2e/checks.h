// What a scenario checks after kavlor is done: the marker files of the slot,
// the lines of "stderr.txt", and that the VBoxManage stand-in was used
// properly (no refused command line) and holds nothing it should not.
#ifndef KAVLOR_TESTS_E2E_CHECKS_H
#define KAVLOR_TESTS_E2E_CHECKS_H

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/stand_in.h"

namespace e2e {

// A marker file as its lines: "zivra_finish_called" (status, then optional
// message lines and a last "notice" or empty line) or "zivra_temporary_exit"
// (delay, then optional reason and "notice" lines).
struct MARKER {
  bool exists = false;
  std::string text;
  std::vector<std::string> lines;
  int first_number() const { return lines.empty() ? 0 : atoi(lines[0].c_str()); }
};
MARKER read_marker(const std::string& path);

// The number at the start of the first <element> of an XML text (the
// checkpoint and port-report files), -1 when the element is absent.
double element_value(const std::string& xml, const std::string& element);

// kavlor's log, "stderr.txt" in the slot.
class KAVLOR_LOG {
 public:
  explicit KAVLOR_LOG(const std::string& slot);
  // Lines that contain the text.
  int count(const std::string& text) const;
  bool has(const std::string& text) const { return count(text) > 0; }
  // Index of the first line containing the text, -1 when none does.
  int first(const std::string& text) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::vector<std::string> lines_;
};

// gtest checks of the stand-in after the scenario: no command line it
// refused (a syntax or argument error, a change to a locked VM, a command on
// a VM in the wrong state), no VM process left running, and, when the job is
// over, no VM and no medium left registered.
void expect_stand_in_clean(const STAND_IN& stand_in, bool job_over);

}  // namespace e2e

#endif
