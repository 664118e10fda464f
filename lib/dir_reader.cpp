/*
 * Wraps a directory stream in an object: a failed opendir() leaves a null pointer, which reading
 * and closing both check.
 */
#include "lib/dir_reader.h"

// opendir() opens its descriptor close-on-exec.
DIR_READER::DIR_READER(const std::string& path) : dirp_(opendir(path.c_str())) {}

DIR_READER::~DIR_READER() {
  if (dirp_) closedir(dirp_);
}

bool DIR_READER::next_name(std::string& name) {
  if (!dirp_) return false;
  while (struct dirent* de = readdir(dirp_)) {
    // This drops "." and ".." too.
    if (de->d_name[0] == '.') continue;
    name = de->d_name;
    return true;
  }
  return false;
}
