/*
 * Makes the directory tree of one scenario under /tmp, removes it at the end, and provides the
 * whole-file helpers. An empty root_ means there is no tree: the constructor leaves it so on
 * failure, and the destructor then touches nothing.
 */
#include "tests/e2e/scenario_dir.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/e2e/stand_in.h"

namespace e2e {

SCENARIO_DIR::SCENARIO_DIR() {
  char tmpl[] = "/tmp/kavlor_e2e_XXXXXX";
  if (!mkdtemp(tmpl)) return;
  root_ = tmpl;
  for (const std::string& d : {slot(), vbox_home(), home(), project()}) {
    if (mkdir(d.c_str(), 0755) != 0) {
      // All or nothing: a partly made tree is removed, so ok() is true only with all four
      // directories in place.
      remove_tree(root_);
      root_.clear();
      return;
    }
  }
}

SCENARIO_DIR::~SCENARIO_DIR() {
  if (root_.empty()) return;
  // Must come before the removal, because the session files that name the processes lie in this
  // tree.
  end_vm_processes(vbox_home());
  if (getenv("KAVLOR_E2E_KEEP")) {
    fprintf(stderr, "scenario directory kept: %s\n", root_.c_str());
    return;
  }
  remove_tree(root_);
}

bool write_text(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "we");
  if (!f) return false;
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  // Buffered data may fail to reach the file only at fclose(), so its result counts as well.
  return fclose(f) == 0 && ok;
}

std::string read_text(const std::string& path) {
  std::string text;
  FILE* f = fopen(path.c_str(), "re");
  if (!f) return text;
  char buf[8192];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  fclose(f);
  return text;
}

bool file_exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool copy_file(const std::string& from, const std::string& to) {
  // read_text() gives "" for a missing file too, which would pass as an empty copy.
  if (!file_exists(from)) return false;
  return write_text(to, read_text(from));
}

void remove_tree(const std::string& path) {
  struct stat st;
  // lstat() does not follow symbolic links, so a link is unlinked and its target stays untouched.
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (DIR* d = opendir(path.c_str())) {
      while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") remove_tree(path + "/" + name);
      }
      closedir(d);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

}  // namespace e2e
