// The protocol checker: what the client accepts from the application. Each
// reader takes one message or file text, returns true with its values, or
// false with a reason that the transcript records as a protocol error. The
// readers accept exactly the texts the application's formats produce.
#ifndef KAVLOR_TOOLS_ZIVRA_CLIENT_PROTOCOL_H
#define KAVLOR_TOOLS_ZIVRA_CLIENT_PROTOCOL_H

#include <string>
#include <utility>
#include <vector>

// A status message on the app_status channel: one element per line,
// "<current_cpu_time>" and "<checkpoint_cpu_time>" required, then any of
// "<want_network>", "<fraction_done>", "<other_pid>", "<bytes_sent>",
// "<bytes_received>", each at most once and in that order.
struct STATUS_VALUES {
  double current_cpu_time = 0;
  double checkpoint_cpu_time = 0;
  bool has_fraction_done = false;
  double fraction_done = 0;
  bool want_network = false;
  int other_pid = 0;
  double bytes_sent = 0;
  double bytes_received = 0;
  // The elements in the order they came, with their values as written.
  std::vector<std::pair<std::string, std::string>> elements;
};
// CPU times and the fraction must be written as "%e" writes them, byte
// counts as "%f" does, other_pid as "%d" (not 0), want_network as 1; any
// value those forms hold is accepted.
bool read_status_message(const std::string& text, STATUS_VALUES& out, std::string& error);

// A message on the graphics_reply channel: exactly one
// "<web_graphics_url>...</web_graphics_url>" or
// "<remote_desktop_addr>...</remote_desktop_addr>". `kind` gets the element
// name, `value` its text.
bool read_graphics_reply(const std::string& text, std::string& kind, std::string& value,
                         std::string& error);

// A message on the trickle_up channel: "<have_new_trickle_up/>\n",
// "<have_new_upload_file/>\n", or both lines in that order.
bool read_trickle_notice(const std::string& text, bool& trickle, bool& upload,
                         std::string& error);

// "trickle_up.xml": "<variety>V</variety>\n" then the message text as is.
bool read_trickle_file(const std::string& content, std::string& variety, std::string& body,
                       std::string& error);

// "zivra_finish_called": the status line; optionally the message (which may
// span lines) and a last line "notice" or empty.
struct FINISH_INFO {
  int status = 0;
  bool has_message = false;
  std::string message;
  bool notice = false;
};
bool read_finish_file(const std::string& content, FINISH_INFO& out, std::string& error);

// "zivra_temporary_exit": the delay line (seconds); optionally the reason
// (which may span lines) and a last line "notice".
struct TEMPORARY_EXIT_INFO {
  int delay = 0;
  bool has_reason = false;
  std::string reason;
  bool notice = false;
};
bool read_temporary_exit_file(const std::string& content, TEMPORARY_EXIT_INFO& out,
                              std::string& error);

#endif  // KAVLOR_TOOLS_ZIVRA_CLIENT_PROTOCOL_H
