#include "wrapper/checkpoint_offset.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>

int checkpoint_offset_from(int random_value) {
  const double r = random_value / CHECKPOINT_RANDOM_MAX;
  const int t = static_cast<int>(r * 100000);
  return t % 600;
}

int choose_checkpoint_offset(const char* image_path) {
  // Unsigned 32-bit arithmetic: the product wraps without overflow. A clock
  // that cannot be read leaves the disk image's time alone in the seed.
  const time_t clock = time(nullptr);
  const uint32_t now = clock == static_cast<time_t>(-1) ? 1 : static_cast<uint32_t>(clock);
  struct stat sb {};
  uint32_t seed = now;
  if (stat(image_path, &sb) == 0) seed = static_cast<uint32_t>(sb.st_mtime) * now;
  srand(seed);
  return checkpoint_offset_from(rand());
}
