/*
 * Turns the wrapper's times and ports into a small XML file and back. Writing formats the whole
 * text first, hands it to replace_file and then has the port files written; reading fills the
 * fields one by one as their elements turn up. read_checkpoint sits on top of parse: it logs what
 * went wrong and then puts the four fields within their limits, whatever the status was.
 */
#include "job/vbox_checkpoint.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "lib/atomic_file.h"
#include "lib/wrapper_log.h"
#include "job/port_files.h"
#include "lib/error_numbers.h"
#include "lib/file_util.h"
#include "lib/xml_parser.h"

namespace {

const char CHECKPOINT_FILE[] = "vbox_checkpoint.xml";

// Declared apart from its definition because GCC takes no attribute behind the parameter list of a
// definition; with it the compiler checks the arguments against the format.
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string format_text(const char* format, ...) {
  va_list ap, copy;
  va_start(ap, format);
  va_copy(copy, ap);
  // "%f" of a huge time is long: measure first.
  int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // For 5 characters this makes 6 bytes, the last for vsnprintf's terminator, which the resize
  // below drops again. A failed measurement gives an empty string.
  std::string text(n > 0 ? static_cast<size_t>(n) + 1 : 1, '\0');
  vsnprintf(&text[0], text.size(), format, ap);
  va_end(ap);
  text.resize(text.size() - 1);
  return text;
}

std::string checkpoint_text(const VBOX_CHECKPOINT& c) {
  return format_text(
      "<vbox_checkpoint>\n"
      "    <elapsed_time>%f</elapsed_time>\n"
      "    <cpu_time>%f</cpu_time>\n"
      "    <webapi_port>%d</webapi_port>\n"
      "    <remote_desktop_port>%d</remote_desktop_port>\n"
      "</vbox_checkpoint>\n",
      c.elapsed_time, c.cpu_time, c.webapi_port, c.remote_desktop_port);
}

}  // namespace

void VBOX_CHECKPOINT::clear() {
  elapsed_time = 0;
  cpu_time = 0;
  webapi_port = 0;
  remote_desktop_port = 0;
}

int VBOX_CHECKPOINT::write_checkpoint(double elapsed, double cpu) {
  elapsed_time = elapsed;
  cpu_time = cpu;
  return write();
}

int VBOX_CHECKPOINT::write() { return write(posix_file_ops()); }

int VBOX_CHECKPOINT::write(FILE_OPS& ops) {
  int retval = replace_file(CHECKPOINT_FILE, checkpoint_text(*this), ops);
  // Tried even when the checkpoint could not be replaced; the checkpoint's status still goes first
  // in the result.
  int ports_retval = write_port_files(webapi_port, remote_desktop_port, ops);
  return retval ? retval : ports_retval;
}

int VBOX_CHECKPOINT::parse() {
  // Never a FIFO or a device in its place: kavlor would wait for ever.
  FILE* f = open_regular_file(CHECKPOINT_FILE);
  if (!f) return ERR_FOPEN;
  int retval = parse(f);
  fclose(f);
  return retval;
}

int VBOX_CHECKPOINT::parse(FILE* f) {
  TEXT_IO tio(f);
  XML_PARSER xp(&tio);
  if (!xp.expect_root("vbox_checkpoint")) return ERR_XML_PARSE;
  // Elements may come in any order. Reaching the end of the text before the end tag leaves the
  // loop and is an error, with the fields read so far kept.
  while (!xp.next_token()) {
    if (xp.token_is("/vbox_checkpoint")) return 0;
    if (xp.parse_double("elapsed_time", elapsed_time)) continue;
    if (xp.parse_double("cpu_time", cpu_time)) continue;
    if (xp.parse_int("webapi_port", webapi_port)) continue;
    if (xp.parse_int("remote_desktop_port", remote_desktop_port)) continue;
    wrapper_log("VBOX_CHECKPOINT::parse(): unexpected text %s", xp.token);
  }
  return ERR_XML_PARSE;
}

namespace {

void check_time(const char* element, double& value) {
  if (std::isfinite(value) && value >= 0) return;
  wrapper_log("ERROR: The checkpoint file's %s (%f) is not a usable time; 0 is used.", element,
              value);
  value = 0;
}

void check_port(const char* element, int32_t& value) {
  if (value >= 0 && value <= 65535) return;
  wrapper_log("ERROR: The checkpoint file's %s (%d) is not a port; 0 is used.", element,
              static_cast<int>(value));
  value = 0;
}

}  // namespace

int read_checkpoint(VBOX_CHECKPOINT& checkpoint) {
  const int status = checkpoint.parse();
  struct stat sb {};
  // lstat looks at the name itself, so a link that leads nowhere counts as present and is logged,
  // not taken for a fresh job.
  const bool present = lstat(CHECKPOINT_FILE, &sb) == 0;
  if (status == ERR_FOPEN && present) {
    wrapper_log("ERROR: The checkpoint file cannot be read; the job starts from its beginning.");
  } else if (status != 0 && status != ERR_FOPEN) {
    wrapper_log("ERROR: The checkpoint file is damaged (%d); only the values read before the "
                "damage are used.",
                status);
  }
  // Runs after a failed parse too, because a damaged file may have set some fields before the
  // damage.
  check_time("elapsed_time", checkpoint.elapsed_time);
  check_time("cpu_time", checkpoint.cpu_time);
  check_port("webapi_port", checkpoint.webapi_port);
  check_port("remote_desktop_port", checkpoint.remote_desktop_port);
  return status;
}
