/*
 * Lets the floppy tests plant raw bytes in an image and read its permission bits without going
 * through the classes under test.
 */
#include "floppy/floppy_test_util.h"

#include <sys/stat.h>

#include <fstream>

namespace DorselNS {
namespace floppy_test {

void write_at(const std::string& path, long long offset, const std::string& bytes) {
  // Mode in together with out keeps the existing content; out alone would truncate it.
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(offset);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

int file_mode(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

}  // namespace floppy_test
}  // namespace DorselNS
