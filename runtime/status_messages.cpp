// Status messages, progress and the network calls of the application.
#include "runtime/status_messages.h"

#include <cstdarg>
#include <cstdio>

#include "lib/error_numbers.h"
#include "lib/str_util.h"
#include "runtime/runtime_state.h"

namespace {

// Appends one formatted line with a bounded append. The line may be as long
// as the whole message ("%f" of a huge count), so only the message cuts it.
void append_line(char* buf, size_t len, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void append_line(char* buf, size_t len, const char* format, ...) {
  char line[STATUS_MSG_SIZE];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  // strlcat takes the size of the whole buffer, not the space left, and needs buf to be terminated
  // already. A line that does not fit is cut and the text stays terminated.
  strlcat(buf, line, len);
}

// Writes from the start of buf and so begins the message. It must come before the appending
// helpers, which rely on the terminated text it leaves.
void append_cpu_times(char* buf, size_t len, double cpu_time, double checkpoint_cpu_time) {
  snprintf(buf, len,
           "<current_cpu_time>%e</current_cpu_time>\n"
           "<checkpoint_cpu_time>%e</checkpoint_cpu_time>\n",
           cpu_time, checkpoint_cpu_time);
}

// A count of 0 means not set and gets no line, so a message without traffic stays short.
void append_byte_counts(char* buf, size_t len, double sent, double received) {
  if (sent != 0) append_line(buf, len, "<bytes_sent>%f</bytes_sent>\n", sent);
  if (received != 0) append_line(buf, len, "<bytes_received>%f</bytes_received>\n", received);
}

// The values of one zivra_report_app_status.
struct APP_STATUS_VALUES {
  double cpu_time;
  double checkpoint_cpu_time;
  double fraction_done;
  int other_pid;
  double bytes_sent;
  double bytes_received;

  // Decides whether a cached text may be sent again. A value added to the struct and the message
  // must be compared here too, or a change in it alone would send the old text.
  bool operator==(const APP_STATUS_VALUES& o) const {
    return cpu_time == o.cpu_time && checkpoint_cpu_time == o.checkpoint_cpu_time &&
           fraction_done == o.fraction_done && other_pid == o.other_pid &&
           bytes_sent == o.bytes_sent && bytes_received == o.bytes_received;
  }
};

// The message for these values: formatted again only when they differ from
// the last ones. The driver reports every second, and its CPU time changes
// only every tenth time. Called by one thread at a time.
const char* app_status_text(const APP_STATUS_VALUES& values) {
  // Kept between calls, with the returned pointer aimed at this one buffer: the text holds until a
  // call with other values overwrites it. Two threads here at once could mix their messages.
  static APP_STATUS_VALUES last;
  static bool formatted = false;
  static char text[STATUS_MSG_SIZE];
  // The flag covers the first call: last starts out as zeros, so a first report of zeros would
  // otherwise match it and send an empty text.
  if (!formatted || !(values == last)) {
    format_app_status_message(text, sizeof(text), values.cpu_time, values.checkpoint_cpu_time,
                              values.fraction_done, values.other_pid, values.bytes_sent,
                              values.bytes_received);
    last = values;
    formatted = true;
  }
  return text;
}

}  // namespace

void format_timer_status_message(char* buf, size_t len, double cpu_time,
                                 double checkpoint_cpu_time) {
  append_cpu_times(buf, len, cpu_time, checkpoint_cpu_time);
  if (runtime.want_network) strlcat(buf, "<want_network>1</want_network>\n", len);
  // Read once, so the test and the calculation use the same value. A negative fraction means that
  // no progress has been set, and the line is left out.
  double fraction = runtime.fraction_done;
  if (fraction >= 0) {
    const INIT_DATA_SNAPSHOT& range = runtime.init_data;
    // Progress within this run is mapped linearly onto its share of the whole. With a range of 0.2
    // to 0.6, a fraction of 0.5 gives 0.2 + 0.5 * 0.4 = 0.4.
    double mapped = range.fraction_done_start +
                    fraction * (range.fraction_done_end - range.fraction_done_start);
    append_line(buf, len, "<fraction_done>%e</fraction_done>\n", mapped);
  }
  append_byte_counts(buf, len, runtime.bytes_sent, runtime.bytes_received);
}

void send_timer_status_message(double cpu_time, double checkpoint_cpu_time) {
  if (runtime.standalone || !runtime.client_shm) return;
  char msg[STATUS_MSG_SIZE];
  format_timer_status_message(msg, sizeof(msg), cpu_time, checkpoint_cpu_time);
  // The result is ignored: a message dropped by a full channel is made up for by a later one,
  // which is built from the values of that time.
  runtime.client_shm->app_status.send(msg);
}

// Unlike the timer's message, the fraction is written even when negative and is not mapped onto
// the range, and want_network is not included.
void format_app_status_message(char* buf, size_t len, double cpu_time,
                               double checkpoint_cpu_time, double fraction_done,
                               int other_pid, double bytes_sent,
                               double bytes_received) {
  append_cpu_times(buf, len, cpu_time, checkpoint_cpu_time);
  append_line(buf, len, "<fraction_done>%e</fraction_done>\n", fraction_done);
  if (other_pid != 0) {
    append_line(buf, len, "<other_pid>%d</other_pid>\n", other_pid);
  }
  append_byte_counts(buf, len, bytes_sent, bytes_received);
}

int zivra_report_app_status(double cpu_time, double checkpoint_cpu_time,
                            double fraction_done, int other_pid,
                            double bytes_sent, double bytes_received) {
  // Having no client counts as success, so an application can report in the same way when run
  // alone.
  if (runtime.standalone || !runtime.client_shm) return 0;
  const APP_STATUS_VALUES values = {cpu_time,  checkpoint_cpu_time, fraction_done,
                                    other_pid, bytes_sent,          bytes_received};
  return runtime.client_shm->app_status.send(app_status_text(values)) ? 0 : ERR_WRITE;
}

int zivra_report_app_status_simple(double cpu_time, double checkpoint_cpu_time,
                                   double fraction_done) {
  return zivra_report_app_status(cpu_time, checkpoint_cpu_time, fraction_done, 0, 0, 0);
}

int zivra_get_status(ZIVRA_STATUS* out) {
  *out = zivra_status;
  return 0;
}

int zivra_fraction_done(double f) {
  // Stored as given; the mapping is done only when the timer's message is built, so
  // zivra_get_fraction_done returns exactly this value.
  runtime.fraction_done = f;
  return 0;
}

double zivra_get_fraction_done() { return runtime.fraction_done; }

// The values replace the earlier ones and are not added up, so the caller passes totals.
void zivra_network_usage(double sent, double received) {
  runtime.bytes_sent = sent;
  runtime.bytes_received = received;
}

int zivra_wu_cpu_time(double* out) {
  *out = runtime.current_cpu_time;
  return 0;
}

// A tick counts as a tenth of a second: 25 ticks give 2.5.
double zivra_elapsed_time() { return runtime.running_tick_count * 0.1; }

void zivra_need_network() {
  runtime.want_network = true;
  // Forgets an earlier permission, so that zivra_network_poll gives 1 until the client sends a new
  // network_available.
  runtime.network_available = false;
}

int zivra_network_poll() { return runtime.network_available ? 0 : 1; }

// Only withdraws the request. network_available stays as it is, so a poll after this can still
// give 0.
void zivra_network_done() { runtime.want_network = false; }
