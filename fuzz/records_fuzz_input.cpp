#include "fuzz/records_fuzz_input.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "lib/atomic_file.h"
#include "job/vbox_checkpoint.h"
#include "job/vbox_job.h"
#include "lib/init_data.h"

namespace {

void write_file(const char* name, const std::string& bytes) {
  FILE* f = fopen(name, "we");
  if (!f) abort();
  if (fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) abort();
  if (fclose(f)) abort();
}

// The checkpoint is written on every input: skipping the flush to the disk
// keeps the fuzzer fast without changing what is written.
class NO_SYNC_OPS : public FILE_OPS {
 public:
  int fsync(int) override { return 0; }
};

void fuzz_init_data(const std::string& bytes) {
  write_file("init_data.xml", bytes);
  zivra_parse_init_data_file();
  APP_INIT_DATA copy;
  zivra_get_init_data(copy);
  FILE* sink = fopen("/dev/null", "we");
  if (!sink) abort();
  write_init_data_file(sink, copy);
  fclose(sink);
  char resolved[1024];
  zivra_resolve_filename("init_data.xml", resolved, sizeof(resolved));
  std::string link;
  zivra_resolve_filename("init_data.xml", link);
  soft_link_target(copy.project_dir, "init_data.xml");
}

void fuzz_job(const std::string& bytes) {
  write_file("vbox_job.xml", bytes);
  // A soft link would lead the reader out of the scratch directory (to a
  // terminal or a pipe that never ends): the first line is moved down.
  std::string resolved;
  zivra_resolve_filename("vbox_job.xml", resolved);
  if (resolved != "vbox_job.xml") write_file("vbox_job.xml", "\n" + bytes);
  VBOX_JOB job;
  job.parse();
}

// Whether a time written with "%f" must read back: the readers take values of
// at most 255 characters, which "%f" exceeds from about 1e248 on.
bool readable(double t) { return !(std::fabs(t) >= 1e240) || std::isinf(t); }

bool same_time(double written, double read) {
  if (std::isnan(written)) return std::isnan(read);
  if (std::isinf(written)) return written == read;
  // "%f" keeps six decimals.
  return std::fabs(written - read) <= 5e-7 + std::fabs(written) * 1e-15;
}

void fuzz_checkpoint(const std::string& bytes) {
  write_file("vbox_checkpoint.xml", bytes);
  VBOX_CHECKPOINT cp;
  cp.parse();
  unlink("vbox_webapi.xml");
  NO_SYNC_OPS ops;
  if (cp.write(ops) != 0) abort();
  if (!readable(cp.elapsed_time) || !readable(cp.cpu_time)) return;
  VBOX_CHECKPOINT back;
  if (back.parse() != 0) abort();
  if (!same_time(cp.elapsed_time, back.elapsed_time) || !same_time(cp.cpu_time, back.cpu_time) ||
      cp.webapi_port != back.webapi_port || cp.remote_desktop_port != back.remote_desktop_port) {
    abort();
  }
}

}  // namespace

void fuzz_records_input(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  fuzz_init_data(bytes);
  fuzz_job(bytes);
  fuzz_checkpoint(bytes);
}
