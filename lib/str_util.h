// Small string helpers shared by the whole system.
#ifndef KAVLOR_LIB_STR_UTIL_H
#define KAVLOR_LIB_STR_UTIL_H

#include <cctype>
#include <cstddef>
#include <string>

// Copies at most size - 1 characters of src into dst and always terminates
// (nothing is written when size is 0). Returns strlen(src), so a result of
// size or more means the copy was cut.
size_t strlcpy(char* dst, const char* src, size_t size);

// Appends at most size - strlen(dst) - 1 characters of src to dst and
// terminates; appends nothing when dst already fills size. Returns the length
// dst had before plus strlen(src) (size plus strlen(src) when dst holds no
// NUL within size).
size_t strlcat(char* dst, const char* src, size_t size);

// isspace() for ASCII only: bytes of 128 or more are data whatever the
// locale says, and EOF (or any negative value) is no space.
inline bool is_ascii_space(int c) { return c >= 0 && c < 128 && std::isspace(c); }

// Removes leading and trailing ASCII white space (space, \t, \n, \v, \f, \r)
// in place. Bytes of 128 or more are never white space and stop the strip.
void strip_whitespace(char* str);
void strip_whitespace(std::string& str);

// The directory name for a project URL: the part after the first "://" (the
// whole URL when there is none), every character other than ASCII letters,
// digits, '-', '.' and '_' replaced by '_', and one trailing '_' removed.
// Written into out (len bytes), cut to len - 1 characters.
void project_dir_name(const char* url, char* out, size_t len);

// The value is neither infinite nor NaN.
bool is_finite(double value);

// `part` stands somewhere in `text` (an empty part always does).
bool str_contains(const std::string& text, const std::string& part);

#endif  // KAVLOR_LIB_STR_UTIL_H
