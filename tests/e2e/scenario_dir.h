// The directories of one end-to-end scenario, owned for its life: a slot
// directory for kavlor, the VBoxManage stand-in's home, a HOME of its own and
// the project directory. Removing the tree also ends any VM process the
// stand-in left running in it, so a failed scenario leaves nothing behind.
#ifndef KAVLOR_TESTS_E2E_SCENARIO_DIR_H
#define KAVLOR_TESTS_E2E_SCENARIO_DIR_H

#include <string>

namespace e2e {

class SCENARIO_DIR {
 public:
  SCENARIO_DIR();
  ~SCENARIO_DIR();
  SCENARIO_DIR(const SCENARIO_DIR&) = delete;
  SCENARIO_DIR& operator=(const SCENARIO_DIR&) = delete;

  // False when the temporary tree could not be made.
  bool ok() const { return !root_.empty(); }
  const std::string& root() const { return root_; }
  std::string slot() const { return root_ + "/slot"; }
  std::string shared() const { return slot() + "/shared"; }
  std::string vbox_home() const { return root_ + "/vbox"; }
  std::string home() const { return root_ + "/home"; }
  std::string project() const { return root_ + "/project"; }
  std::string transcript() const { return root_ + "/transcript.jsonl"; }
  // A file of the slot directory.
  std::string in_slot(const std::string& name) const { return slot() + "/" + name; }
  std::string in_shared(const std::string& name) const { return shared() + "/" + name; }

 private:
  std::string root_;
};

// Whole-file helpers; false or "" when the file cannot be read or written.
bool write_text(const std::string& path, const std::string& text);
std::string read_text(const std::string& path);
bool file_exists(const std::string& path);
bool copy_file(const std::string& from, const std::string& to);
// rm -rf; missing paths are fine.
void remove_tree(const std::string& path);

}  // namespace e2e

#endif
