// What the client sends: the schedule's entries, control and trickle-down
// messages when their channels are free, and the heartbeat.
#include <cstdio>

#include "lib/error_string.h"
#include "tools/zivra-client/session.h"
#include "tools/zivra-client/slot.h"

void CLIENT_SESSION::run_due_entries() {
  const std::vector<SCHEDULE_ENTRY>& entries = opts_.schedule;
  while (next_entry_ < entries.size() && entries[next_entry_].at <= elapsed()) {
    carry_out(entries[next_entry_++]);
  }
}

void CLIENT_SESSION::carry_out(const SCHEDULE_ENTRY& entry) {
  std::string settings = "{";
  for (size_t i = 0; i < entry.settings.size(); i++) {
    settings += (i ? "," : "") + json_string(entry.settings[i].first) + ":" +
                json_string(entry.settings[i].second);
  }
  record("schedule", JSON_FIELDS().number("at", entry.at).text("action", action_name(entry.action))
                         .raw("settings", settings + "}"));
  switch (entry.action) {
    case ACTION_REREAD_APP_INFO:
      reread_app_info(entry);
      break;
    case ACTION_NETWORK_OFF:
    case ACTION_NETWORK_ON:
      network_off_ = entry.action == ACTION_NETWORK_OFF;
      send_network_state();
      break;
    case ACTION_HEARTBEATS_OFF:
    case ACTION_HEARTBEATS_ON:
      heartbeats_on_ = entry.action == ACTION_HEARTBEATS_ON;
      break;
    case ACTION_KILL:
      app_.kill_app(false);
      break;
    default:
      control_queue_.push_back(action_control_message(entry.action));
      if (entry.action == ACTION_SUSPEND) state_ = "suspended";
      if (entry.action == ACTION_RESUME) state_ = "running";
      break;
  }
}

// The new preferences are in place before the application is told to read
// them again.
void CLIENT_SESSION::reread_app_info(const SCHEDULE_ENTRY& entry) {
  std::string error;
  int retval = apply_settings(aid_, entry.settings, error);
  if (!retval) retval = write_slot_init_data(opts_.slot_dir, aid_);
  if (retval) {
    if (error.empty()) error = std::string("can't write init_data.xml: ") + zivra_error_string(retval);
    record("error", JSON_FIELDS().text("reason", error));
    return;
  }
  control_queue_.push_back(action_control_message(entry.action));
}

// A channel is written only while its flag is clear; a message waits in its
// queue until then, one per tick.
void CLIENT_SESSION::send_pending() {
  if (!region_.attached()) return;
  struct { std::deque<std::string>* queue; CLIENT_CHANNEL channel; } queues[] = {
      {&control_queue_, CH_CONTROL_REQUEST},
      {&trickle_down_queue_, CH_TRICKLE_DOWN},
      {&heartbeat_queue_, CH_HEARTBEAT},
  };
  for (auto& q : queues) {
    if (q.queue->empty() || !channel_send(region_.base(), q.channel, q.queue->front())) continue;
    record("sent", JSON_FIELDS().text("channel", channel_name(q.channel))
                       .text("text", q.queue->front()));
    q.queue->pop_front();
  }
}

std::string CLIENT_SESSION::heartbeat_text() const {
  std::string text = "<heartbeat/>";
  char buf[128];
  if (opts_.has_wss) {
    snprintf(buf, sizeof buf, "<wss>%f</wss>", opts_.wss);
    text += buf;
  }
  if (opts_.has_max_wss) {
    snprintf(buf, sizeof buf, "<max_wss>%f</max_wss>", opts_.max_wss);
    text += buf;
  }
  if (network_off_) text += "<suspend_network/>";
  return text;
}

// Once a second unless heartbeats are off or the client gave its process
// id. A heartbeat that finds the channel still full is skipped, as the next
// one follows a second later. The transcript gets the first heartbeat and
// every change of its text, not each one.
void CLIENT_SESSION::send_heartbeat() {
  if (!region_.attached() || opts_.client_pid_mode || !heartbeats_on_) return;
  double now = elapsed();
  if (now - last_heartbeat_ < HEARTBEAT_PERIOD) return;
  last_heartbeat_ = now;
  std::string text = heartbeat_text();
  if (!channel_send(region_.base(), CH_HEARTBEAT, text)) return;
  if (text != last_heartbeat_recorded_) {
    record("sent", JSON_FIELDS().text("channel", "heartbeat").text("text", text));
    last_heartbeat_recorded_ = text;
  }
}

// Without heartbeats the network state goes alone on the heartbeat channel;
// with them the next heartbeat carries it.
void CLIENT_SESSION::send_network_state() {
  if (!opts_.client_pid_mode) return;
  heartbeat_queue_.push_back(network_off_ ? "<suspend_network/>"
                                          : "<suspend_network>0</suspend_network>");
}
