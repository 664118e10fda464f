// One pass over the names of a directory.
#ifndef KAVLOR_LIB_DIR_READER_H
#define KAVLOR_LIB_DIR_READER_H

#include <dirent.h>

#include <string>

class DIR_READER {
 public:
  // Opens `path`; a directory that cannot be opened reads as empty.
  explicit DIR_READER(const std::string& path);
  ~DIR_READER();
  DIR_READER(const DIR_READER&) = delete;
  DIR_READER& operator=(const DIR_READER&) = delete;

  // Stores the next entry name that does not begin with "." and returns true;
  // false at the end or when the directory could not be opened.
  bool next_name(std::string& name);

 private:
  DIR* dirp_;
};

#endif  // KAVLOR_LIB_DIR_READER_H
