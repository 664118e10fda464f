// The real VBoxManage samples for the controller's tests, and the search path
// that finds the VBoxManage stand-in first. The slot directory,
// the capture of standard error (the wrapper log), environment scopes and
// file helpers are the shared ones of lib/testing.
#ifndef KAVLOR_VBOX_TESTING_TEST_SUPPORT_H
#define KAVLOR_VBOX_TESTING_TEST_SUPPORT_H

#include <string>
#include <vector>

namespace vbox_testing {

// The body of a real VBoxManage sample (its "# source:" line removed); fails
// the calling test when the file is missing.
std::string read_sample(const std::string& name);

// PATH with `dir` in front (the system's usual folders when PATH is unset),
// so that a program in `dir`, such as the VBoxManage stand-in, is found first.
std::string search_path_with_first(const std::string& dir);

// The nice value of every thread of the process `pid`, as the kernel shows it
// (field 19 of /proc/<pid>/task/<tid>/stat); empty when the process is gone.
std::vector<int> thread_nice_values(int pid);

}  // namespace vbox_testing

#endif  // KAVLOR_VBOX_TESTING_TEST_SUPPORT_H
