// Helpers of the floppy tests: a temporary directory and raw access to files.
#ifndef KAVLOR_FLOPPY_FLOPPY_TEST_UTIL_H
#define KAVLOR_FLOPPY_FLOPPY_TEST_UTIL_H

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace DorselNS {
namespace floppy_test {

// A fresh directory, removed with everything in it when the owner goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets the process's umask and restores the earlier one when it goes.
class UmaskGuard {
 public:
  explicit UmaskGuard(mode_t mask) : saved_(umask(mask)) {}
  ~UmaskGuard() { umask(saved_); }
  UmaskGuard(const UmaskGuard&) = delete;
  UmaskGuard& operator=(const UmaskGuard&) = delete;

 private:
  mode_t saved_;
};

// The whole content of a file; empty when it cannot be read.
std::string read_all(const std::string& path);

// Replaces the content of a file, creating it if needed.
void write_all(const std::string& path, const std::string& content);

// Overwrites bytes of an existing file at offset.
void write_at(const std::string& path, long long offset, const std::string& bytes);

// The permission bits of a file, or -1 when it does not exist.
int file_mode(const std::string& path);

}  // namespace floppy_test
}  // namespace DorselNS

#endif  // KAVLOR_FLOPPY_FLOPPY_TEST_UTIL_H
