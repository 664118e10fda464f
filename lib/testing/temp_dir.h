// Test helpers: a temporary directory removed with everything in it, a scope
// that works inside a directory, and the two together.
#ifndef KAVLOR_LIB_TESTING_TEMP_DIR_H
#define KAVLOR_LIB_TESTING_TEMP_DIR_H

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "lib/testing/test_files.h"

// Removes `path` with everything below it; directories a test made read-only
// are opened up first, so that their entries can be removed all the same.
inline void remove_test_tree(const std::string& path) {
  struct WALK {
    static int open_up(const char* p, const struct stat* sb, int, struct FTW*) {
      if (S_ISDIR(sb->st_mode)) chmod(p, 0700);
      return 0;
    }
    static int remove_entry(const char* p, const struct stat*, int, struct FTW*) {
      remove(p);
      return 0;
    }
  };
  nftw(path.c_str(), WALK::open_up, 16, FTW_PHYS);
  nftw(path.c_str(), WALK::remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

// A fresh directory under TMPDIR (or /tmp); a failure to create it fails the
// calling test and leaves ok() false.
class TEMP_DIR {
 public:
  TEMP_DIR() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kavlor_test_XXXXXX";
    if (mkdtemp(&pattern[0])) {
      path_ = pattern;
    } else {
      ADD_FAILURE() << "cannot create a temporary directory from " << pattern;
    }
  }
  ~TEMP_DIR() {
    if (!path_.empty()) remove_test_tree(path_);
  }
  TEMP_DIR(const TEMP_DIR&) = delete;
  TEMP_DIR& operator=(const TEMP_DIR&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Changes the current directory for the life of the scope; a failure to
// enter `dir` fails the calling test and leaves ok() false.
class SCOPED_CWD {
 public:
  explicit SCOPED_CWD(const std::string& dir) {
    if (getcwd(old_, sizeof old_) && chdir(dir.c_str()) == 0) {
      ok_ = true;
    } else {
      ADD_FAILURE() << "cannot enter the directory '" << dir << "'";
    }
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

// A fresh temporary directory that is the current directory while it lives;
// the previous one comes back before the tree is removed.
class SCOPED_TEMP_CWD {
 public:
  SCOPED_TEMP_CWD() = default;
  SCOPED_TEMP_CWD(const SCOPED_TEMP_CWD&) = delete;
  SCOPED_TEMP_CWD& operator=(const SCOPED_TEMP_CWD&) = delete;

  bool ok() const { return dir_.ok() && cwd_.ok(); }
  const std::string& path() const { return dir_.path(); }
  std::string file(const std::string& name) const { return dir_.file(name); }

 private:
  TEMP_DIR dir_;
  SCOPED_CWD cwd_{dir_.path()};
};

#endif  // KAVLOR_LIB_TESTING_TEMP_DIR_H
