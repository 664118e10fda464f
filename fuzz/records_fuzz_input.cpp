#include "fuzz/records_fuzz_input.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "lib/atomic_file.h"
#include "job/vbox_checkpoint.h"
#include "job/vbox_job.h"
#include "lib/error_numbers.h"
#include "lib/init_data.h"
#include "lib/xml_parser.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

void fuzz_job(const std::string& text) {
  MEMORY_FILE file(text);
  if (!file.ok()) return;
  VBOX_JOB job;
  LOG_CAPTURE log;
  if (job.parse(file.rewound()) != 0) return;
  fuzz_check(contains(text, "</vbox_job"),
             "a job file read without its root and end tag");
  for (const VBOX_PORT_FORWARD& pf : job.port_forwards) {
    fuzz_check(pf.nports == 0, "a port range left unexpanded");
  }
}

// What `write` gives as a string.
template <typename WRITE>
std::string written_text(WRITE write) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&buffer, &size);
  if (!out) fuzz_fail("cannot open a memory stream");
  write(out);
  fclose(out);
  std::string text(buffer, size);
  free(buffer);
  return text;
}

std::string init_data_text(const APP_INIT_DATA& aid) {
  return written_text([&](FILE* out) { write_init_data_file(out, aid); });
}

bool has_space(const std::string& s) {
  for (char c : s) {
    if (isspace(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

// A secret the input holds once, and which no log text could contain by
// chance, must not be in the log.
void check_secret_not_logged(const std::string& input, const std::string& log,
                             const char* secret, const char* what) {
  const std::string s = secret;
  if (s.size() < 8 || has_space(s) || count_occurrences(input, s) > 1) return;
  fuzz_check(!contains(log, s), what, s);
}

// The record is large: the runs share a few, which every reading clears.
APP_INIT_DATA& shared_record(int which) {
  static APP_INIT_DATA* const records = new APP_INIT_DATA[3];
  return records[which];
}

const APP_INIT_DATA& read_back(const std::string& written) {
  MEMORY_FILE file(written);
  APP_INIT_DATA& back = shared_record(2);
  LOG_CAPTURE quiet;
  fuzz_check(parse_init_data_file(file.rewound(), back) == 0, "written init data does not read",
             written);
  return back;
}

// The longest text between a '>' and the next '<'.
size_t longest_value(const std::string& text) {
  size_t longest = 0;
  for (size_t open = text.find('>'); open != std::string::npos; open = text.find('>', open + 1)) {
    const size_t close = text.find('<', open);
    if (close == std::string::npos) break;
    if (close - open - 1 > longest) longest = close - open - 1;
  }
  return longest;
}

// Whether text is a document whose values hold no markup: its tags nest, and
// no text between them holds '>' or '&'. The writer writes most text values
// as they are, so a value holding markup (from an escape or a CDATA section
// of the file it was read from) makes a document that reads back otherwise.
bool plain_document(const std::string& text) {
  std::vector<std::string> open;
  size_t at = 0;
  while (at < text.size()) {
    const size_t tag = text.find('<', at);
    const std::string between = text.substr(at, tag == std::string::npos ? tag : tag - at);
    if (between.find_first_of(">&") != std::string::npos) return false;
    if (tag == std::string::npos) break;
    const size_t close = text.find('>', tag);
    if (close == std::string::npos || text.find('<', tag + 1) < close) return false;
    const std::string inside = text.substr(tag + 1, close - tag - 1);
    at = close + 1;
    if (inside.empty()) return false;
    if (inside[0] == '?' || inside.back() == '/') continue;
    if (inside[0] == '/') {
      if (open.empty() || open.back() != inside.substr(1)) return false;
      open.pop_back();
    } else {
      open.push_back(inside);
    }
  }
  return open.empty();
}

// What the init data reader logs never holds a secret.
void fuzz_init_data(const std::string& text) {
  MEMORY_FILE file(text);
  if (!file.ok()) return;
  APP_INIT_DATA& aid = shared_record(0);
  LOG_CAPTURE log;
  parse_init_data_file(file.rewound(), aid);
  const std::string& logged = log.text();
  // The reader clears the record once it has seen the root element; a file
  // without one leaves an earlier run's record, and nothing to check.
  if (contains(logged, "no start tag in app init data")) return;
  check_secret_not_logged(text, logged, aid.authenticator, "the authenticator logged");
  check_secret_not_logged(text, logged, aid.proxy_info.http_user_passwd,
                          "the proxy password logged");
  check_secret_not_logged(text, logged, aid.proxy_info.socks5_user_passwd,
                          "the SOCKS password logged");
}

// The init data is written (by the client stand-in, and by a copy): what is
// written reads back to the same text. The first writing may differ from the
// file in white space at the ends of values (an escaped blank there, or a
// value cut short by a NUL, which the reader keeps and strips when it reads
// the written form), so the promise is checked from the second writing on;
// and only for values the format can carry, whose escaped form holds at most
// 255 characters (the reader refuses longer ones), and without markup
// written as it is.
void fuzz_init_data_round_trip(const std::string& text) {
  MEMORY_FILE file(text);
  if (!file.ok()) return;
  APP_INIT_DATA& aid = shared_record(0);
  {
    LOG_CAPTURE quiet;
    parse_init_data_file(file.rewound(), aid);
    if (contains(quiet.text(), "no start tag in app init data")) return;
  }
  APP_INIT_DATA& copy = shared_record(1);
  copy = aid;
  const std::string first = init_data_text(copy);
  fuzz_check(first == init_data_text(aid), "a copy of the init data writes differently");
  if (!plain_document(first)) return;
  const std::string second = init_data_text(read_back(first));
  if (second == first) return;  // read back the same at once
  if (longest_value(second) > 255 || !plain_document(second)) return;
  fuzz_check(init_data_text(read_back(second)) == second,
             "written init data reads back differently", second);
}

// The file operations of the checkpoint's writer, into memory.
class MEMORY_FILE_OPS : public FILE_OPS {
 public:
  int open(const char* path, int, mode_t) override {
    open_paths_[next_fd_] = path;
    files[path].clear();
    return next_fd_++;
  }
  ssize_t write(int fd, const void* buf, size_t len) override {
    files[open_paths_[fd]].append(static_cast<const char*>(buf), len);
    return static_cast<ssize_t>(len);
  }
  int fsync(int) override { return 0; }
  int close(int fd) override { return open_paths_.erase(fd) == 1 ? 0 : -1; }
  int rename(const char* from, const char* to) override {
    if (!files.count(from)) return -1;
    files[to] = files[from];
    files.erase(from);
    return 0;
  }
  int unlink(const char* path) override { return files.erase(path) == 1 ? 0 : -1; }

  std::map<std::string, std::string> files;

 private:
  std::map<int, std::string> open_paths_;
  int next_fd_ = 1000;
};

// Whether a time written with "%f" must read back: the readers take values of
// at most 255 characters, which "%f" exceeds from about 1e248 on.
bool readable(double t) { return !(std::fabs(t) >= 1e240) || std::isinf(t); }

bool same_time(double written, double read) {
  if (std::isnan(written)) return std::isnan(read);
  if (std::isinf(written)) return written == read;
  // "%f" keeps six decimals.
  return std::fabs(written - read) <= 5e-7 + std::fabs(written) * 1e-15;
}

// The port a port file written by the checkpoint names.
int32_t port_in(const std::string& text, const char* root) {
  MEMORY_FILE file(text);
  TEXT_IO io(file.rewound());
  XML_PARSER xp(&io);
  int32_t port = -1;
  fuzz_check(xp.expect_root(root), "a port file without its root", text);
  while (!xp.next_token()) {
    if (xp.parse_int("host_port", port)) break;
  }
  return port;
}

// A field whose element the file does not hold keeps its value.
void check_untouched(const std::string& text, const char* tag, bool same) {
  if (!contains(text, tag)) fuzz_check(same, "a field set that the file does not hold", tag);
}

void fuzz_checkpoint(const std::string& text) {
  MEMORY_FILE file(text);
  if (!file.ok()) return;
  VBOX_CHECKPOINT cp;
  cp.elapsed_time = 11.5;
  cp.cpu_time = 7.25;
  cp.webapi_port = 8080;
  cp.remote_desktop_port = 3390;
  LOG_CAPTURE log;
  cp.parse(file.rewound());
  check_untouched(text, "elapsed_time", cp.elapsed_time == 11.5);
  check_untouched(text, "cpu_time", cp.cpu_time == 7.25);
  check_untouched(text, "webapi_port", cp.webapi_port == 8080);
  check_untouched(text, "remote_desktop_port", cp.remote_desktop_port == 3390);

  MEMORY_FILE_OPS ops;
  fuzz_check(cp.write(ops) == 0, "the checkpoint not written");
  fuzz_check(ops.files.size() == 3, "not the checkpoint and the two port files");
  fuzz_check(port_in(ops.files["vbox_webapi.xml"], "webapi") == cp.webapi_port &&
                 port_in(ops.files["vbox_remote_desktop.xml"], "remote_desktop") ==
                     cp.remote_desktop_port,
             "a port file does not name its port");
  if (!readable(cp.elapsed_time) || !readable(cp.cpu_time)) return;
  MEMORY_FILE written(ops.files["vbox_checkpoint.xml"]);
  VBOX_CHECKPOINT back;
  fuzz_check(back.parse(written.rewound()) == 0, "the written checkpoint does not read");
  fuzz_check(same_time(cp.elapsed_time, back.elapsed_time) &&
                 same_time(cp.cpu_time, back.cpu_time) && cp.webapi_port == back.webapi_port &&
                 cp.remote_desktop_port == back.remote_desktop_port,
             "the checkpoint reads back differently", ops.files["vbox_checkpoint.xml"]);
}

// A soft-link file names its physical file on its first line; anything else
// leaves the logical name.
void fuzz_soft_link(const std::string& text) {
  static REWRITTEN_FILE* const link = new REWRITTEN_FILE("link.xml");
  link->rewrite(text);
  std::string resolved;
  zivra_resolve_filename("link.xml", resolved);
  char buffer[1024];
  zivra_resolve_filename("link.xml", buffer, sizeof buffer);
  fuzz_check(resolved == buffer, "the two forms resolve differently", resolved);
  char small[16];
  zivra_resolve_filename("link.xml", small, sizeof small);
  fuzz_check(!contains(resolved, "\n"), "a link beyond its first line", resolved);
  const std::string target = soft_link_target("projects/example", "link.xml");
  fuzz_check(target.empty() || contains(text, target), "a link target not from the file", target);
}

}  // namespace

void fuzz_records_input(const uint8_t* data, size_t size) {
  const FUZZ_INPUT input = split_selector(data, size, 5);
  switch (input.selector) {
    case 0: fuzz_job(input.text); break;
    case 1: fuzz_init_data(input.text); break;
    case 2: fuzz_checkpoint(input.text); break;
    case 3: fuzz_soft_link(input.text); break;
    default: fuzz_init_data_round_trip(input.text); break;
  }
}
