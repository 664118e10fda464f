/*
 * Checks md5_string and md5_block against the RFC 1321 digests, then md5_string on input with NUL
 * bytes and against the system's md5sum. The last comparison generates repeatable bytes, writes
 * them to a temporary file and reads the tool's answer through a pipe.
 */
#include "lib/md5.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/testing/temp_dir.h"

namespace {

TEST(Md5, MatchesTheRfc1321TestSuite) {
  struct Case {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890"
       "1234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(md5_string(c.text), c.digest);
    char out[40];
    std::string s = c.text;
    EXPECT_EQ(md5_block(reinterpret_cast<const unsigned char*>(s.data()), s.size(), out), 0);
    EXPECT_STREQ(out, c.digest);
  }
}

TEST(Md5, CountsNulBytesInsideTheString) {
  // The explicit length 3 keeps the bytes after the NUL; built from the literal alone, the string
  // would end at "a".
  EXPECT_NE(md5_string(std::string("a\0b", 3)), md5_string("a"));
  EXPECT_EQ(md5_string(std::string(1, '\0')), "93b885adfe0da089cdf634904fd59f71");
}

// Bytes that vary enough to exercise every word of a block.
std::string pseudo_random_bytes(size_t n) {
  // The fixed seed gives the same bytes on every run. The top byte of x is used because the low
  // bits of such a generator repeat after short periods.
  std::string bytes(n, '\0');
  uint32_t x = 12345;
  for (size_t i = 0; i < n; i++) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(x >> 24);
  }
  return bytes;
}

// The digest the system's md5sum gives for the bytes, or "" if it cannot run.
std::string md5sum_of(const std::string& bytes) {
  TEMP_DIR dir;
  const std::string path = dir.file("bytes");
  if (!dir.ok() || !write_test_file(path, bytes)) return "";
  FILE* p = popen(("md5sum '" + path + "'").c_str(), "r");
  if (!p) return "";
  char digest[33] = "";
  // md5sum prints the digest before the file name, so the first word suffices. popen can succeed
  // though the shell finds no such command; the field count catches that.
  int fields = std::fscanf(p, "%32s", digest);
  pclose(p);
  return fields == 1 ? digest : "";
}

TEST(Md5, AgreesWithMd5sumAcrossBlockBoundariesAndOnLargeInput) {
  // 55 and 119 are the longest tails that leave room for padding and length in the same block; 56
  // and 120 need one more. The large size ends in a partial block of 17 bytes.
  for (size_t n : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 3u * 1024 * 1024 + 17}) {
    SCOPED_TRACE(n);
    std::string bytes = pseudo_random_bytes(n);
    std::string expected = md5sum_of(bytes);
    // Without md5sum the test fails here instead of passing unchecked.
    ASSERT_EQ(expected.size(), 32u) << "md5sum did not run";
    EXPECT_EQ(md5_string(bytes), expected);
  }
}

}  // namespace
