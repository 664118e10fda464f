// The client's side of the runtime, for tests: a slot directory with its
// init data and mapped region, and the body of a forked process that runs the
// runtime there while the test plays the client.
#ifndef KAVLOR_RUNTIME_TESTING_TEST_CLIENT_H
#define KAVLOR_RUNTIME_TESTING_TEST_CLIENT_H

#include <functional>
#include <string>

#include "lib/testing/temp_dir.h"
#include "lib/testing/test_files.h"
#include "runtime/shmem.h"

// A body for FORKED_CHILD that runs `body` in directory `dir` and ends the
// child with exit(), or with whatever exit the runtime takes: not _exit(), so
// that a sanitizer that found a fault in the child changes its exit status,
// which the test sees.
std::function<int()> in_directory(const std::string& dir, const std::function<int()>& body);

// A slot directory as the client prepares it.
class TEST_SLOT {
 public:
  TEST_SLOT() = default;
  ~TEST_SLOT();
  TEST_SLOT(const TEST_SLOT&) = delete;
  TEST_SLOT& operator=(const TEST_SLOT&) = delete;

  // Writes "init_data.xml" holding `elements` inside <app_init_data>.
  void write_init_data(const std::string& elements);
  // The usual init data: shm_key -1, then `more`.
  void write_mmap_init_data(const std::string& more = "");
  // Creates "zivra_mmap_file" of `size` bytes, zeroed, and maps it.
  void create_region(unsigned size = sizeof(SHMEM_REGION));
  SHMEM_REGION& region() { return *region_; }

  std::string file(const std::string& name) const { return dir_.file(name); }
  std::string read(const std::string& name) const { return read_test_file(file(name)); }
  bool has(const std::string& name) const { return test_file_exists(file(name)); }
  const std::string& path() const { return dir_.path(); }

 private:
  TEMP_DIR dir_;
  SHMEM_REGION* region_ = nullptr;
  unsigned region_size_ = 0;
};

// Waits for a message on an application-to-client channel (taking it).
bool take_message(SHMEM_CHANNEL& channel, std::string& msg, double timeout);

#endif  // KAVLOR_RUNTIME_TESTING_TEST_CLIENT_H
