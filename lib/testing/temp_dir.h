// Test helpers: a temporary directory removed with everything in it, and a
// scope that works inside a directory.
#ifndef KAVLOR_LIB_TESTING_TEMP_DIR_H
#define KAVLOR_LIB_TESTING_TEMP_DIR_H

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

class TEMP_DIR {
 public:
  TEMP_DIR() {
    char templ[] = "/tmp/kavlor_test_XXXXXX";
    if (mkdtemp(templ)) path_ = templ;
  }
  ~TEMP_DIR() {
    if (path_.empty()) return;
    // Directories made read-only by a test must be emptied all the same.
    nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  }
  TEMP_DIR(const TEMP_DIR&) = delete;
  TEMP_DIR& operator=(const TEMP_DIR&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  static int remove_entry(const char* p, const struct stat* sb, int, struct FTW*) {
    if (S_ISDIR(sb->st_mode)) chmod(p, 0700);
    remove(p);
    return 0;
  }
  std::string path_;
};

// Changes the current directory for the life of the scope.
class SCOPED_CWD {
 public:
  explicit SCOPED_CWD(const std::string& dir) {
    if (getcwd(old_, sizeof old_) && chdir(dir.c_str()) == 0) ok_ = true;
  }
  ~SCOPED_CWD() {
    if (ok_ && chdir(old_) != 0) abort();
  }
  SCOPED_CWD(const SCOPED_CWD&) = delete;
  SCOPED_CWD& operator=(const SCOPED_CWD&) = delete;
  bool ok() const { return ok_; }

 private:
  char old_[4096] = {};
  bool ok_ = false;
};

// Writes `content` to `path`; false on failure.
inline bool write_test_file(const std::string& path, const std::string& content) {
  FILE* f = fopen(path.c_str(), "we");
  if (!f) return false;
  bool ok = fwrite(content.data(), 1, content.size(), f) == content.size();
  return fclose(f) == 0 && ok;
}

#endif  // KAVLOR_LIB_TESTING_TEMP_DIR_H
