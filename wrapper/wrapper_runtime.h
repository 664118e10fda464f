// What the driver asks of the application runtime: the ways out, the status
// reports, checkpoints, trickles, uploads, the addresses for the client, the
// init data and the client's requests.
#ifndef KAVLOR_WRAPPER_WRAPPER_RUNTIME_H
#define KAVLOR_WRAPPER_WRAPPER_RUNTIME_H

#include <string>

#include "runtime/zivra_api.h"

struct APP_INIT_DATA;

class WRAPPER_RUNTIME {
 public:
  virtual ~WRAPPER_RUNTIME() = default;

  // The client's requests as last seen (zivra_status).
  virtual ZIVRA_STATUS& status() = 0;
  // True when no client is attached.
  virtual bool is_standalone() = 0;
  // When the runtime's 0.1 s interval timer was armed, on the clock of
  // real_clock(); its SIGALRMs fall on this plus whole multiples of 0.1 s.
  // 0 when there is none.
  virtual double alarm_origin() = 0;
  // Reloads "init_data.xml" and copies it into `out` (the defaults when it
  // cannot be read). 0, or the failure of the open or the parse.
  virtual int reload_init_data(APP_INIT_DATA& out) = 0;

  // The ways out. In the product none of them returns once the job has been
  // handed back: `finish` ends the process, and `temporary_exit` returns
  // only a non-zero status, when its marker file cannot be created (the
  // driver then carries on). A runtime that does return (a test's) has ended
  // the job all the same: `finish` always, `temporary_exit` when it returns 0.
  virtual void finish(int status) = 0;
  virtual void finish_message(int status, const char* message, bool is_notice) = 0;
  virtual int temporary_exit(int delay, const char* reason, bool is_notice) = 0;
  // Ends the process with `status` through the runtime's common exit path
  // (the slot lock released), leaving no marker file. In the product it
  // does not return.
  virtual void exit_without_marker(int status) = 0;

  // Status messages; 0 when the client took the status.
  virtual int report_app_status(double cpu_time, double checkpoint_cpu_time,
                                double fraction_done, int other_pid, double bytes_sent,
                                double bytes_received) = 0;
  virtual int report_app_status_simple(double cpu_time, double checkpoint_cpu_time,
                                       double fraction_done) = 0;
  virtual void write_graphics_status(double cpu_time, double elapsed_time,
                                     double fraction_done) = 0;

  // True when the client's checkpoint period has run out.
  virtual bool time_to_checkpoint() = 0;
  virtual void checkpoint_completed() = 0;

  // 0 or an error code.
  virtual int send_trickle_up(const char* variety, const char* text) = 0;
  // True while the trickle-up file of the last trickle sent by this process
  // is still there, not yet collected by the client. A trickle sent meanwhile
  // would replace it, and the client would never see the first one.
  virtual bool trickle_up_uncollected() = 0;
  virtual int upload_file(const std::string& name) = 0;
  // 0 once the client reports the upload done; ERR_NOT_FOUND before.
  virtual int upload_status(const std::string& name) = 0;

  virtual void set_web_graphics_url(const char* url) = 0;
  virtual void set_remote_desktop_addr(const char* addr) = 0;
};

// The process's runtime (runtime/zivra_api.h).
WRAPPER_RUNTIME& real_wrapper_runtime();

#endif  // KAVLOR_WRAPPER_WRAPPER_RUNTIME_H
