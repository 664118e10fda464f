/*
 * Feeds one input to the runtime's handling of client messages and aborts when the resulting state
 * disagrees with a plain substring search of the same bytes. The first byte picks a whole timer
 * tick over filled channels, a direct call that acts on a control message, or the upload status
 * parser alone. The first two work on the global runtime state, so each resets it before setting
 * its options.
 */
#include "fuzz/client_messages_fuzz_input.h"

#include <cmath>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "runtime/control_messages.h"
#include "runtime/runtime_state.h"
#include "runtime/shmem.h"
#include "runtime/timer_thread.h"
#include "runtime/trickle.h"

namespace {

const char* const UPLOAD_NAME = "result.dat";

// The text a channel holding `bytes` gives its reader: at most its first
// 1022 bytes, up to a NUL.
std::string channel_text(const std::string& bytes) {
  const std::string kept = bytes.substr(0, SHMEM_MSG_SIZE - 1);
  return kept.c_str();
}

bool has(const std::string& text, const char* element) {
  return text.find(element) != std::string::npos;
}

// Zeroing first gives a short message its NUL and clears away bytes of the last input. A message
// as long as the buffer or longer fills it to the last byte and leaves no terminator, which the
// reader has to bear.
void fill(SHMEM_CHANNEL& channel, const std::string& bytes) {
  memset(channel.buf, 0, sizeof channel.buf);
  memcpy(channel.buf, bytes.data(), bytes.size() < sizeof channel.buf ? bytes.size()
                                                                      : sizeof channel.buf);
  channel.full = 1;
}

REWRITTEN_FILE& upload_status_file() {
  static REWRITTEN_FILE* const file =
      new REWRITTEN_FILE(std::string(UPLOAD_STATUS_PREFIX) + UPLOAD_NAME);
  return *file;
}

void fuzz_channels(const std::string& bytes) {
  // Kept across inputs, so the region is cleared before each fill.
  static SHMEM_REGION region;
  region.clear_region();
  fill(region.heartbeat, bytes);
  fill(region.control_request, bytes);
  fill(region.trickle_down, bytes);
  const std::string first_line = bytes.substr(0, bytes.find('\n'));
  // Written before the tick, which reads this file when the message carries the upload_file_status
  // element.
  upload_status_file().rewrite(first_line);

  reset_runtime_state();
  runtime.options.watch_heartbeat = 1;
  runtime.options.handle_control_messages = 1;
  runtime.watch_trickle_down = true;
  runtime.have_trickle_down = false;
  runtime.client_shm = &region;
  LOG_CAPTURE log;
  // Unlike fuzz_acted_control, this does not set act_on_control, so even quit or abort is only
  // recorded and the tick must answer GO_ON.
  fuzz_check(timer_tick() == TIMER_ACTION::GO_ON, "a recorded request ended the timer");

  fuzz_check(!region.heartbeat.full && !region.control_request.full && !region.trickle_down.full,
             "a message left on its channel");
  const std::string text = channel_text(bytes);
  // Resume wins over suspend in either order: a message with both must leave suspended false.
  fuzz_check(zivra_status.suspended == (has(text, "<suspend/>") && !has(text, "<resume/>")),
             "suspended does not follow the message");
  fuzz_check(zivra_status.quit_request == has(text, "<quit/>") &&
                 zivra_status.abort_request == has(text, "<abort/>") &&
                 zivra_status.reread_app_info == has(text, "<reread_app_info/>"),
             "a request not recorded as sent");
  fuzz_check(std::isfinite(zivra_status.wss) && std::isfinite(zivra_status.max_wss),
             "a working-set size that is no number");
  fuzz_check((runtime.heartbeat_deadline_tick > 0) == has(text, "<heartbeat/>"),
             "the heartbeat deadline does not follow the heartbeat");
  fuzz_check(runtime.have_trickle_down == has(text, "<have_trickle_down/>"),
             "a trickle-down notice lost");
  if (has(text, "<upload_file_status/>")) {
    // The runtime reads the first 255 bytes of the file's first line.
    int status = 0;
    // The parser itself supplies the expected result, so this checks that the tick read the same
    // line, not which lines are valid.
    const bool readable = parse_upload_status_line(first_line.substr(0, 255).c_str(), status);
    fuzz_check(runtime.upload_statuses.size() == (readable ? 1u : 0u),
               "an upload status not read as its file says");
    if (readable) {
      fuzz_check(runtime.upload_statuses[0].name == UPLOAD_NAME &&
                     runtime.upload_statuses[0].status == status,
                 "an upload status under another name or value");
    }
  }
  runtime.client_shm = nullptr;
}

// Acting on its own, the runtime hands an exit to the worker exactly when the
// message asks for one: quit before abort.
void fuzz_acted_control(const std::string& bytes) {
  reset_runtime_state();
  runtime.options.act_on_control = 1;
  const std::string text = channel_text(bytes);
  const TIMER_ACTION action = apply_control_message(text.c_str());
  const bool quit = has(text, "<quit/>");
  const bool abort_ = has(text, "<abort/>");
  fuzz_check((action == TIMER_ACTION::EXIT) == (quit || abort_), "an exit not as asked");
  // Quit decides the status when both are present: abort with quit expects 0, abort alone
  // EXIT_ABORTED_BY_CLIENT.
  if (action == TIMER_ACTION::EXIT) {
    fuzz_check(runtime.timer_exit_pending.load() &&
                   runtime.timer_exit_status == (quit ? 0 : EXIT_ABORTED_BY_CLIENT),
               "the exit handed over with another status");
  }
  reset_runtime_state();
}

// The odd starting value shows whether a refused line wrote to status. Cutting at the NUL first
// makes the tag search see the same text as the parser; an accepted line must at least hold the
// status tag.
void fuzz_upload_status_line(const std::string& bytes) {
  const std::string line = bytes.c_str();
  int status = -7777;
  if (!parse_upload_status_line(line.c_str(), status)) {
    fuzz_check(status == -7777, "an unread upload status changed the status");
    return;
  }
  fuzz_check(has(line, "<status>"), "an upload status without its tag");
}

}  // namespace

void fuzz_client_messages_input(const uint8_t* data, size_t size) {
  const FUZZ_INPUT input = split_selector(data, size, 3);
  switch (input.selector) {
    case 0: fuzz_channels(input.text); break;
    case 1: fuzz_acted_control(input.text); break;
    default: fuzz_upload_status_line(input.text); break;
  }
}
