/*
 * Computes MD5 digests and turns them into hexadecimal text. md5_block sets up a context on its
 * stack, md5_update gathers the input into 64-byte blocks, and transform folds each full block
 * into the four state words. md5_final sends the padding and the length through the same
 * md5_update, then reads the digest out of the state. No state outlives a call, so separate calls
 * do not affect each other.
 */
#include "lib/md5.h"

#include <cstdint>
#include <cstring>

namespace {

// The MD5 context of RFC 1321: four state words, the message length in bits
// and the block being filled.
struct Md5Context {
  uint32_t state[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
  // Also tells how full the block is, as (bit_count / 8) % 64, so no separate fill count is kept.
  uint64_t bit_count = 0;
  unsigned char block[64] = {};
};

// Per-round shift amounts and the sine-derived constants of the standard.
constexpr int kShift[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a,
    0xa8304613, 0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be,
    0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340,
    0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8,
    0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c,
    0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92,
    0xffeff47d, 0x85845dd1, 0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1,
    0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

uint32_t rotate_left(uint32_t x, int n) {
  // n must lie in 1 to 31, since a shift by 32 is undefined; the kShift entries run from 4 to 23.
  return (x << n) | (x >> (32 - n));
}

// The words of a block are little-endian whatever the host's byte order.
uint32_t load_le32(const unsigned char* p) {
  // Each byte is widened before the shift because it would otherwise promote to int, where a high
  // byte shifted by 24 can overflow. Bytes 01 02 03 04 give 0x04030201.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void transform(uint32_t state[4], const unsigned char block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; i++) x[i] = load_le32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  // Four rounds of 16 steps, each with its own mixing function f and its own order g of the
  // message words. Round two starts with words 1, 6, 11, round three with 5, 8, 11, round four
  // with 0, 7, 14.
  for (int i = 0; i < 64; i++) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (b & d) | (c & ~d);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    // Computed before the variables move along, as it needs the old a and b. The unsigned sums
    // wrap modulo 2^32, which the algorithm relies on.
    uint32_t next = b + rotate_left(a + f + kSine[i] + x[g], kShift[i]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  // Adding to the previous state, not replacing it, chains each block to those before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void md5_update(Md5Context& ctx, const unsigned char* data, size_t len) {
  // Taken before bit_count grows. After 70 bytes the count is 560 and used is 6.
  size_t used = static_cast<size_t>((ctx.bit_count / 8) % 64);
  ctx.bit_count += static_cast<uint64_t>(len) * 8;
  while (len > 0) {
    size_t n = 64 - used < len ? 64 - used : len;
    std::memcpy(ctx.block + used, data, n);
    used += n;
    data += n;
    len -= n;
    // A block is consumed as soon as it is full, so used is below 64 on return and the next call
    // has room.
    if (used == 64) {
      transform(ctx.state, ctx.block);
      used = 0;
    }
  }
}

// Pads with 0x80 and zeros to 56 bytes mod 64, appends the bit count as a
// little-endian 64-bit number and writes the state out little-endian.
void md5_final(Md5Context& ctx, unsigned char digest[16]) {
  // Saved first, because the padding also passes through md5_update and raises bit_count.
  uint64_t bits = ctx.bit_count;
  unsigned char length[8];
  for (int i = 0; i < 8; i++) length[i] = static_cast<unsigned char>(bits >> (8 * i));
  static const unsigned char kPad[64] = {0x80};
  size_t used = static_cast<size_t>((bits / 8) % 64);
  // Between 1 and 64 bytes, so the 0x80 is always included: used 55 gives 1, 56 gives 64, 63 gives
  // 57. The 8 length bytes then complete a block, and the last transform has run before the state
  // is read.
  size_t pad = used < 56 ? 56 - used : 120 - used;
  md5_update(ctx, kPad, pad);
  md5_update(ctx, length, 8);
  for (int i = 0; i < 4; i++) {
    for (int j = 0; j < 4; j++) {
      digest[4 * i + j] = static_cast<unsigned char>(ctx.state[i] >> (8 * j));
    }
  }
}

}  // namespace

// With len 0 data is not read.
int md5_block(const unsigned char* data, size_t len, char* out) {
  static const char kHex[] = "0123456789abcdef";
  Md5Context ctx;
  md5_update(ctx, data, len);
  unsigned char digest[16];
  md5_final(ctx, digest);
  for (int i = 0; i < 16; i++) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0x0f];
  }
  out[32] = '\0';
  return 0;
}

std::string md5_string(const std::string& s) {
  char text[33];
  md5_block(reinterpret_cast<const unsigned char*>(s.data()), s.size(), text);
  return text;
}
