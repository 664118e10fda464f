#include "tests/e2e/checks.h"

#include <gtest/gtest.h>

#include "tests/e2e/scenario_dir.h"

namespace e2e {

double element_value(const std::string& xml, const std::string& element) {
  size_t at = xml.find("<" + element + ">");
  // The offset skips the tag: for "port" found at 0 it is 4 + 2 = 6, just past "<port>". Text that
  // is no number gives 0.
  return at == std::string::npos ? -1 : atof(xml.c_str() + at + element.size() + 2);
}

MARKER read_marker(const std::string& path) {
  MARKER m;
  m.exists = file_exists(path);
  m.text = read_text(path);
  m.lines = split_lines(m.text);
  return m;
}

KAVLOR_LOG::KAVLOR_LOG(const std::string& slot)
    : text_(read_text(slot + "/stderr.txt")), lines_(split_lines(text_)) {}

int KAVLOR_LOG::count(const std::string& text) const {
  int n = 0;
  // A line counts once, however often it holds the text.
  for (const std::string& l : lines_) n += l.find(text) != std::string::npos;
  return n;
}

int KAVLOR_LOG::first(const std::string& text) const {
  for (size_t i = 0; i < lines_.size(); i++) {
    if (lines_[i].find(text) != std::string::npos) return static_cast<int>(i);
  }
  return -1;
}

namespace {

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

}  // namespace

void expect_stand_in_clean(const STAND_IN& stand_in, bool job_over) {
  // Comparing the joined lines with "" makes a failure print the offending lines themselves.
  EXPECT_EQ(joined(stand_in.refusals("syntax")), "") << "command lines the real tool refuses as syntax errors";
  EXPECT_EQ(joined(stand_in.refusals("argument")), "") << "command lines with invalid values";
  EXPECT_EQ(joined(stand_in.refusals("locked")), "") << "changes to a VM whose session is locked";
  EXPECT_EQ(joined(stand_in.refusals("state")), "") << "commands on a VM in the wrong state";
  EXPECT_EQ(joined(stand_in.running_vms()), "") << "a VM left running";
  // While the job is unfinished its VM and media may stay registered; only a running VM is wrong
  // then.
  if (!job_over) return;
  EXPECT_EQ(joined(stand_in.registered_vms()), "") << "a VM left registered after the job";
  EXPECT_EQ(joined(stand_in.media()), "") << "media left registered after the job";
}

}  // namespace e2e
