// File helpers of the wrapper, the VM controller and the runtime. Paths are
// relative to the current directory unless absolute. Status results are 0 or
// a code of lib/error_numbers.h.
#ifndef KAVLOR_LIB_FILE_UTIL_H
#define KAVLOR_LIB_FILE_UTIL_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "lib/dir_reader.h"
#include "lib/file_lock.h"

// Size of the path buffers of the system (getcwd, zivra_failed_file).
constexpr size_t ZIVRA_MAX_PATH = 4096;

// Path of the last file zivra_delete_file() gave up on; empty until then.
extern char zivra_failed_file[ZIVRA_MAX_PATH];

// stat() succeeds: any kind of file, following links.
bool zivra_file_exists(const char* path);

// fopen() that retries interrupted opens (up to 5 times, after a random pause
// of up to 1 s) and marks the descriptor close-on-exec. A mode with 'r' on a
// missing file returns null at once. Null on failure.
FILE* zivra_fopen(const char* path, const char* mode);

// Opens `path` for reading only if it is a regular file (following links),
// close-on-exec. The check is made on the opened descriptor, and the open
// itself cannot block: a FIFO, a device or a directory put in the place of
// a file kavlor reads gives null (errno EINVAL) at once instead of a read
// that waits for ever. Null on failure, as fopen.
FILE* open_regular_file(const char* path);

// Copies `src` to `dst`. ERR_FOPEN if either cannot be opened, ERR_FWRITE on
// a short write.
int zivra_copy(const char* src, const char* dst);

// The size in bytes of `path` (following links); ERR_NOT_FOUND if stat fails.
int file_size(const char* path, double& size);

// The entry itself (not a link to it) is a directory.
bool is_dir(const char* path);

// The entry is a symbolic link.
bool is_symlink(const char* path);

// Creates directory `path` with mode 0771 whatever the umask; 0 at once if it
// is a directory already (its mode untouched). ERR_MKDIR on failure.
int zivra_mkdir(const char* path);

// Deletes `path`; 0 if it does not exist. A failing unlink is retried at
// random intervals of up to 2 s for 5 s; then the path is kept in
// zivra_failed_file and the result is ERR_UNLINK.
int zivra_delete_file(const char* path);

// Writes the current directory, then "/" and `relname` unless it is empty,
// into `path`, which holds ZIVRA_MAX_PATH bytes. A result that would not fit
// is cut at ZIVRA_MAX_PATH - 1 characters; if the current directory cannot be
// read, `path` is `relname` itself.
void relative_to_absolute(const char* relname, char* path);

// Reads a file into a new NUL-terminated heap buffer that the caller frees
// with free(). With `max_len` not 0 at most that many bytes are read: the
// first ones, or with `tail` the last ones. ERR_NOT_FOUND if the file does not
// exist, ERR_FOPEN if it cannot be opened, ERR_MALLOC if the buffer cannot be
// had; `buf` is set only on success.
int read_file_malloc(const char* path, char*& buf, size_t max_len = 0,
                     bool tail = false);

// read_file_malloc() into a string; `result` is cleared first.
int read_file_string(const char* path, std::string& result, size_t max_len = 0,
                     bool tail = false);

// Reads up to `size` bytes at `offset` of the open file `fd` into `buf`,
// resuming after interruptions; the count read before the end of the file or
// an error.
size_t read_at(int fd, char* buf, size_t size, int64_t offset);

#endif  // KAVLOR_LIB_FILE_UTIL_H
