// Helpers of the floppy tests: raw access to image files (the temporary
// directory and whole-file reads and writes are those of lib/testing).
#ifndef KAVLOR_FLOPPY_FLOPPY_TEST_UTIL_H
#define KAVLOR_FLOPPY_FLOPPY_TEST_UTIL_H

#include <string>

namespace DorselNS {
namespace floppy_test {

// Overwrites bytes of an existing file at offset.
void write_at(const std::string& path, long long offset, const std::string& bytes);

// The permission bits of a file, or -1 when it does not exist.
int file_mode(const std::string& path);

}  // namespace floppy_test
}  // namespace DorselNS

#endif  // KAVLOR_FLOPPY_FLOPPY_TEST_UTIL_H
