/*
 * Passes graphics information out of the runtime by two routes: short texts sent to the client
 * over the graphics_reply channel, and a status file that a graphics program reads. The setters
 * only store a text and raise its pending flag; send_graphics_notices later sends it once the
 * channel is free. Both sides take graphics_mutex, which guards the texts and flags. The status
 * file is written whole by one function and read back by another, so their element names must stay
 * in step.
 */
#include "runtime/graphics_status.h"

#include <cstdio>
#include <mutex>

#include "lib/atomic_file.h"
#include "lib/error_numbers.h"
#include "lib/file_util.h"
#include "lib/str_util.h"
#include "lib/time_util.h"
#include "lib/xml_parser.h"
#include "runtime/alarm_blocked.h"
#include "runtime/runtime_state.h"

namespace {

constexpr const char* GRAPHICS_STATUS_FILE = "graphics_status.xml";

// A text set again before it was sent replaces the earlier one, so only the latest goes out.
// Values longer than the buffer are cut by strlcpy. In standalone mode nothing is stored, as there
// is no client to tell.
void set_pending_text(char* text, bool& pending, const char* value) {
  if (runtime.standalone) return;
  // Must stay declared before the lock: locals are destroyed in reverse order, so SIGALRM stays
  // blocked until the mutex has been released. Otherwise the handler could interrupt this thread
  // while it holds the mutex.
  SIGALRM_BLOCKED not_held_with_the_lock;
  std::lock_guard<std::mutex> hold(runtime.graphics_mutex);
  strlcpy(text, value, GRAPHICS_TEXT_SIZE);
  pending = true;
}

// Sends one pending text as <tag>text</tag>; the flag drops once it is sent.
void send_pending_text(const char* text, bool& pending, const char* tag) {
  // The channel holds one message at a time. When it is occupied the flag stays up, and the next
  // call tries again.
  if (!pending || runtime.client_shm->graphics_reply.has_msg()) return;
  char msg[2 * GRAPHICS_TEXT_SIZE];
  snprintf(msg, sizeof(msg), "<%s>%s</%s>", tag, text, tag);
  runtime.client_shm->graphics_reply.send(msg);
  pending = false;
}

// Parses into a plain integer first, because the parser cannot write through a reference to an
// atomic. On false the field keeps its value.
bool parse_status_field(XML_PARSER& xp, const char* name, relaxed_atomic<int>& field) {
  int32_t value;
  if (!xp.parse_int(name, value)) return false;
  field = value;
  return true;
}

// Reads the items of <zivra_status> up to its end tag; false at end of input.
bool parse_status_block(XML_PARSER& xp, ZIVRA_STATUS& status) {
  while (!xp.next_token()) {
    if (xp.token_is("/zivra_status")) return true;
    if (parse_status_field(xp, "no_heartbeat", status.no_heartbeat)) continue;
    if (parse_status_field(xp, "suspended", status.suspended)) continue;
    if (parse_status_field(xp, "quit_request", status.quit_request)) continue;
    if (parse_status_field(xp, "abort_request", status.abort_request)) continue;
    // The last candidate needs no check: a token that matches none of the fields is skipped.
    parse_status_field(xp, "network_suspended", status.network_suspended);
  }
  return false;
}

// Returns 0 only on reaching the end tag, so a file cut short is an error even if some values were
// read. Items may come in any order and unknown ones are skipped.
int parse_graphics_items(XML_PARSER& xp, double* updated_time, double* cpu_time,
                         double* elapsed_time, double* fraction_done,
                         ZIVRA_STATUS* status) {
  while (!xp.next_token()) {
    if (xp.token_is("/graphics_status")) return 0;
    if (xp.parse_double("updated_time", *updated_time)) continue;
    if (xp.parse_double("cpu_time", *cpu_time)) continue;
    if (xp.parse_double("elapsed_time", *elapsed_time)) continue;
    if (xp.parse_double("fraction_done", *fraction_done)) continue;
    if (xp.token_is("zivra_status") && !parse_status_block(xp, *status)) break;
  }
  return ERR_XML_PARSE;
}

}  // namespace

void zivra_set_web_graphics_url(const char* url) {
  set_pending_text(runtime.web_graphics_url, runtime.web_graphics_url_pending, url);
}

void zivra_set_remote_desktop_addr(const char* addr) {
  set_pending_text(runtime.remote_desktop_addr, runtime.remote_desktop_addr_pending, addr);
}

void send_graphics_notices() {
  // A standalone runtime has no region, hence no channel to write to.
  if (!runtime.client_shm) return;
  std::lock_guard<std::mutex> hold(runtime.graphics_mutex);
  send_pending_text(runtime.web_graphics_url, runtime.web_graphics_url_pending,
                    "web_graphics_url");
  // If the URL has just filled the channel, the address normally finds it occupied and waits for a
  // later call.
  send_pending_text(runtime.remote_desktop_addr, runtime.remote_desktop_addr_pending,
                    "remote_desktop_addr");
}

int zivra_write_graphics_status(double cpu_time, double elapsed_time, double fraction_done) {
  // Room for four doubles at their widest in %f (over 300 digits each).
  char text[4096];
  int n = snprintf(text, sizeof(text),
           "<graphics_status>\n"
           "    <updated_time>%f</updated_time>\n"
           "    <cpu_time>%f</cpu_time>\n"
           "    <elapsed_time>%f</elapsed_time>\n"
           "    <fraction_done>%f</fraction_done>\n"
           "    <zivra_status>\n"
           "        <no_heartbeat>%d</no_heartbeat>\n"
           "        <suspended>%d</suspended>\n"
           "        <quit_request>%d</quit_request>\n"
           "        <abort_request>%d</abort_request>\n"
           "        <network_suspended>%d</network_suspended>\n"
           "    </zivra_status>\n"
           "</graphics_status>\n",
           dtime(), cpu_time, elapsed_time, fraction_done, zivra_status.no_heartbeat.load(),
           zivra_status.suspended.load(), zivra_status.quit_request.load(),
           zivra_status.abort_request.load(), zivra_status.network_suspended.load());
  // snprintf returns the length it needed, so 4096 or more means the text was cut. It is then
  // dropped, and the previous file stays in place.
  if (n < 0 || static_cast<size_t>(n) >= sizeof(text)) return 0;
  // Rewritten every second, so never synced to the disk, but always whole
  // for the graphics program that reads it meanwhile. Nobody waits for this
  // file: one that cannot be written is skipped.
  replace_file(GRAPHICS_STATUS_FILE, text, posix_file_ops(), DURABILITY::UNSYNCED);
  return 0;
}

// The outputs are cleared before the file is opened, so they are zero when it is missing. After a
// parse error they may hold the items read up to that point, and callers must check the result
// first.
int zivra_parse_graphics_status(double* updated_time, double* cpu_time,
                                double* elapsed_time, double* fraction_done,
                                ZIVRA_STATUS* status) {
  *updated_time = *cpu_time = *elapsed_time = *fraction_done = 0;
  *status = ZIVRA_STATUS{};
  FILE* f = zivra_fopen(GRAPHICS_STATUS_FILE, "re");
  if (!f) return ERR_FOPEN;
  TEXT_IO in(f);
  XML_PARSER xp(&in);
  int retval = ERR_XML_PARSE;
  if (xp.expect_root("graphics_status")) {
    retval = parse_graphics_items(xp, updated_time, cpu_time, elapsed_time,
                                  fraction_done, status);
  }
  fclose(f);
  return retval;
}
