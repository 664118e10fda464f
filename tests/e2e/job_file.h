// "vbox_job.xml" for a scenario: the elements of a job description in the
// order they were set, with the defaults every scenario shares.
#ifndef KAVLOR_TESTS_E2E_JOB_FILE_H
#define KAVLOR_TESTS_E2E_JOB_FILE_H

#include <string>
#include <utility>
#include <vector>

namespace e2e {

class JOB_FILE {
 public:
  // The scenarios' common job: a small Linux VM whose guest talks through
  // the shared directory ("progress", "done", "pause_me" in it) and gets its
  // orders from "guest.env", copied into the shared directory at start-up.
  static JOB_FILE standard();

  // Replaces the element's value (adds it when absent).
  JOB_FILE& set(const std::string& element, const std::string& value);
  JOB_FILE& set(const std::string& element, double value);
  // A boolean element, written self-closing.
  JOB_FILE& enable(const std::string& element);
  // Appends one more element of a list (copy_to_shared, trickle_trigger_file,
  // intermediate_upload_file).
  JOB_FILE& add(const std::string& element, const std::string& value);
  // Drops every element of that name.
  JOB_FILE& remove(const std::string& element);

  std::string text() const;
  bool write(const std::string& slot) const;

 private:
  // Value "" with self_closing: a flag.
  struct ELEMENT {
    std::string name, value;
    bool self_closing = false;
  };
  std::vector<ELEMENT> elements_;
};

}  // namespace e2e

#endif
