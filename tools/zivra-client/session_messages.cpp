// What the application sends: status messages, graphics addresses, trickle
// and upload notices, each taken off its channel, checked and recorded.
#include <cstdio>
#include <cstdlib>

#include "lib/error_numbers.h"
#include "lib/file_util.h"
#include "tools/zivra-client/protocol.h"
#include "tools/zivra-client/session.h"
#include "tools/zivra-client/slot.h"

// Takes at most one message from each channel per call. supervise() calls it on every tick and
// once more after the application has ended.
void CLIENT_SESSION::take_messages() {
  if (!region_.attached()) return;
  CHANNEL_MESSAGE msg;
  for (CLIENT_CHANNEL ch : {CH_APP_STATUS, CH_GRAPHICS_REPLY, CH_TRICKLE_UP, CH_CONTROL_REPLY}) {
    if (!channel_receive(region_.base(), ch, msg)) continue;
    // The layout is checked first; a message that fails is recorded with its text and goes no
    // further.
    if (!msg.layout_error.empty()) {
      protocol_error(channel_name(ch), msg.text, msg.layout_error);
    } else if (ch == CH_APP_STATUS) {
      take_status(msg);
    } else if (ch == CH_GRAPHICS_REPLY) {
      take_graphics(msg);
    } else if (ch == CH_TRICKLE_UP) {
      take_notice(msg);
    } else {
      protocol_error(channel_name(ch), msg.text, "the control_reply channel carries nothing");
    }
  }
}

void CLIENT_SESSION::take_status(const CHANNEL_MESSAGE& msg) {
  STATUS_VALUES v;
  std::string error;
  // A refused message leaves the totals and the checkpoint state as they were.
  if (!read_status_message(msg.text, v, error)) {
    protocol_error("app_status", msg.text, error);
    return;
  }
  // A checkpoint shows as a change of its CPU time. The first status message has nothing to be
  // compared with and just sets the base: 0, 0, 5.5, 5.5, 9.25 gives two checkpoints. The test
  // must come before the old value is overwritten and the message counted.
  if (totals_.status_messages > 0 && v.checkpoint_cpu_time != last_checkpoint_cpu_) {
    totals_.checkpoints++;
    // Run time of the job over all its runs: with 30 s from earlier runs, this run started at 12
    // and the clock now at 20, it is 30 + 20 - 12 = 38.
    elapsed_at_checkpoint_ = earlier_runs_time_ + elapsed() - run_started_;
  }
  // Set by any accepted status, even when no checkpoint was counted; decide() then takes the CPU
  // time over, but the run time only when checkpoints is above 0.
  has_checkpoint_ = true;
  last_checkpoint_cpu_ = v.checkpoint_cpu_time;
  totals_.status_messages++;
  totals_.has_status = true;
  totals_.cpu_time = v.current_cpu_time;
  // The fraction is optional; without one the last reported fraction stands.
  if (v.has_fraction_done) {
    totals_.has_fraction = true;
    totals_.fraction_done = v.fraction_done;
  }
  // The object is put together by hand, which keeps the elements in the order the message had
  // them.
  std::string values = "{";
  for (size_t i = 0; i < v.elements.size(); i++) {
    // Every element of an accepted status message holds a number.
    values += (i ? "," : "") + json_string(v.elements[i].first) + ":" +
              json_number(strtod(v.elements[i].second.c_str(), nullptr));
  }
  record("status", JSON_FIELDS().text("channel", "app_status").text("text", msg.text)
                       .raw("values", values + "}"));
}

void CLIENT_SESSION::take_graphics(const CHANNEL_MESSAGE& msg) {
  std::string kind, value, error;
  if (!read_graphics_reply(msg.text, kind, value, error)) {
    protocol_error("graphics_reply", msg.text, error);
    return;
  }
  record("graphics", JSON_FIELDS().text("channel", "graphics_reply").text("text", msg.text)
                         .text("kind", kind).text("value", value));
}

void CLIENT_SESSION::take_notice(const CHANNEL_MESSAGE& msg) {
  bool trickle = false, upload = false;
  std::string error;
  if (!read_trickle_notice(msg.text, trickle, upload, error)) {
    protocol_error("trickle_up", msg.text, error);
    return;
  }
  record("notice", JSON_FIELDS().text("channel", "trickle_up").text("text", msg.text)
                       .boolean("trickle", trickle).boolean("upload", upload));
  // One notice can announce both; the trickle is collected before the uploads are answered.
  if (trickle) collect_trickle();
  if (upload) answer_uploads();
}

void CLIENT_SESSION::collect_trickle() {
  std::string path = slot_path(opts_.slot_dir, TRICKLE_UP_FILE), content;
  if (read_file_string(path.c_str(), content) != 0) {
    protocol_error(TRICKLE_UP_FILE, "", "trickle-up notice without trickle_up.xml");
    return;
  }
  // Deleted before it is parsed, so a malformed file isn't met again at the next notice. Its text
  // is already in content for the error line.
  zivra_delete_file(path.c_str());
  std::string variety, body, error;
  if (!read_trickle_file(content, variety, body, error)) {
    protocol_error(TRICKLE_UP_FILE, content, error);
    return;
  }
  totals_.trickles++;
  record("trickle", JSON_FIELDS().text("variety", variety).text("text", body));
}

void CLIENT_SESSION::answer_uploads() {
  std::vector<std::string> names = upload_requests(opts_.slot_dir);
  if (names.empty()) {
    protocol_error("trickle_up", "", "upload notice without a zivra_ufr_ file");
    return;
  }
  for (const std::string& name : names) answer_upload(name);
  // One message covers all the requests, and it is queued after their status files are written:
  // three requests give three files and one message. It leaves through send_pending() once the
  // channel is free.
  trickle_down_queue_.push_back("<upload_file_status/>");
}

// A file that is not there cannot have been uploaded: it is answered with
// ERR_FILE_MISSING unless a status was chosen for that very name.
int CLIENT_SESSION::upload_status_for(const std::string& name, bool exists) const {
  // A status chosen by name wins over the check for the file: a name set to 0 is answered with 0
  // even if the file is missing.
  auto chosen = opts_.upload_status_for.find(name);
  if (chosen != opts_.upload_status_for.end()) return chosen->second;
  return exists ? opts_.upload_status : ERR_FILE_MISSING;
}

void CLIENT_SESSION::answer_upload(const std::string& name) {
  std::string path = slot_path(opts_.slot_dir, name);
  // Stays 0 in the record when the file isn't there.
  double size = 0;
  bool exists = file_size(path.c_str(), size) == 0;
  int status = upload_status_for(name, exists);
  int retval = write_upload_status(opts_.slot_dir, name, status);
  // The request file is removed once its answer has been written, so the next notice doesn't bring
  // the same name up again.
  zivra_delete_file(slot_path(opts_.slot_dir, UPLOAD_REQUEST_PREFIX + name).c_str());
  totals_.uploads++;
  // Any nonzero status counts as refused, including the one for a missing file.
  if (status != 0) totals_.refused_uploads++;
  JSON_FIELDS f;
  f.text("name", name).boolean("exists", exists).number("size", size).integer("status", status);
  if (retval) f.text("error", "can't write the status file");
  record("upload", f);
}
