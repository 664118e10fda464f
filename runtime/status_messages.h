// Status messages to the client on the app_status channel.
#ifndef KAVLOR_RUNTIME_STATUS_MESSAGES_H
#define KAVLOR_RUNTIME_STATUS_MESSAGES_H

#include <cstddef>

// Size of a status message text.
constexpr size_t STATUS_MSG_SIZE = 1024;

// The timer thread's status message for CPU time `cpu_time` and checkpoint
// CPU time `checkpoint_cpu_time`, with want_network, the progress mapped onto
// the init data's range and the byte counts where set, into buf (len bytes,
// cut by bounded appends).
void format_timer_status_message(char* buf, size_t len, double cpu_time,
                                 double checkpoint_cpu_time);

// Sends that message unless standalone; a full channel drops it.
void send_timer_status_message(double cpu_time, double checkpoint_cpu_time);

// The message of zivra_report_app_status, the values as given.
void format_app_status_message(char* buf, size_t len, double cpu_time,
                               double checkpoint_cpu_time, double fraction_done,
                               int other_pid, double bytes_sent,
                               double bytes_received);

#endif  // KAVLOR_RUNTIME_STATUS_MESSAGES_H
