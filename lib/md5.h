// MD5 message digests (RFC 1321) as text.
#ifndef KAVLOR_LIB_MD5_H
#define KAVLOR_LIB_MD5_H

#include <cstddef>
#include <string>

// Writes the digest of the len bytes at data into out (at least 33 bytes) as
// 32 lower-case hexadecimal digits and a NUL. Returns 0.
int md5_block(const unsigned char* data, size_t len, char* out);

// The 32-digit digest text of every byte of s, NUL bytes included.
std::string md5_string(const std::string& s);

#endif  // KAVLOR_LIB_MD5_H
