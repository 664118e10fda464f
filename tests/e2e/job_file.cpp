/*
 * Builds the job description a scenario runs, kept as an ordered list of elements that text()
 * renders as XML and write() stores in the slot directory. A scenario usually begins with
 * standard() and adjusts it through the editing methods, which return the object itself so that
 * calls chain. Values are rendered unescaped, so a value may itself hold nested elements.
 */
#include "tests/e2e/job_file.h"

#include <cstdio>

#include "tests/e2e/scenario_dir.h"

namespace e2e {

JOB_FILE JOB_FILE::standard() {
  JOB_FILE job;
  job.set("os_name", "Linux26")
      .set("memory_size_mb", 64)
      .enable("enable_shared_directory")
      .set("fraction_done_filename", "progress")
      .set("completion_trigger_file", "done")
      .set("temporary_exit_trigger_file", "pause_me")
      .set("minimum_checkpoint_interval", 1)
      .add("copy_to_shared", "guest.env");
  return job;
}

// Only the first element of that name is changed, and it keeps its place; later ones made by add()
// stay as they are.
JOB_FILE& JOB_FILE::set(const std::string& element, const std::string& value) {
  for (ELEMENT& e : elements_) {
    if (e.name != element) continue;
    e.value = value;
    // A former flag has to lose this mark, or text() would write it self-closing and drop the
    // value.
    e.self_closing = false;
    return *this;
  }
  elements_.push_back({element, value, false});
  return *this;
}

JOB_FILE& JOB_FILE::set(const std::string& element, double value) {
  char buf[64];
  // %g drops trailing zeros, so 64 is written as "64", not "64.000000".
  snprintf(buf, sizeof buf, "%g", value);
  return set(element, std::string(buf));
}

JOB_FILE& JOB_FILE::enable(const std::string& element) {
  // Removing first prevents duplicates; an element enabled again therefore moves to the end.
  remove(element);
  elements_.push_back({element, "", true});
  return *this;
}

JOB_FILE& JOB_FILE::add(const std::string& element, const std::string& value) {
  elements_.push_back({element, value, false});
  return *this;
}

JOB_FILE& JOB_FILE::remove(const std::string& element) {
  // Goes backwards, since erasing shifts only the elements already looked at.
  for (size_t i = elements_.size(); i-- > 0;) {
    if (elements_[i].name == element) elements_.erase(elements_.begin() + static_cast<long>(i));
  }
  return *this;
}

std::string JOB_FILE::text() const {
  std::string t = "<vbox_job>\n";
  for (const ELEMENT& e : elements_) {
    if (e.self_closing) {
      t += "  <" + e.name + "/>\n";
    } else {
      t += "  <" + e.name + ">" + e.value + "</" + e.name + ">\n";
    }
  }
  return t + "</vbox_job>\n";
}

bool JOB_FILE::write(const std::string& slot) const { return write_text(slot + "/vbox_job.xml", text()); }

}  // namespace e2e
