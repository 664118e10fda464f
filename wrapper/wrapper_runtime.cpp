/*
 * Connects the driver's runtime interface to the process-wide runtime functions, mostly by passing
 * each call straight on. Two things are added. The ways out that hand the job back first store a
 * closing note, which must happen before the runtime call because that call may not return. Sent
 * trickles are remembered in a flag, so that a trickle file still waiting can be told from one
 * left by an earlier run.
 */
#include "wrapper/wrapper_runtime.h"

#include "lib/file_util.h"
#include "lib/init_data.h"
#include "wrapper/closing_sentence.h"

namespace {

class REAL_WRAPPER_RUNTIME : public WRAPPER_RUNTIME {
 public:
  ZIVRA_STATUS& status() override { return zivra_status; }
  bool is_standalone() override { return zivra_is_standalone(); }
  double alarm_origin() override { return zivra_alarm_origin(); }
  int reload_init_data(APP_INIT_DATA& out) override {
    const int status = zivra_parse_init_data_file();
    // Copied even when the parse failed, so the caller has `out` filled in either case and learns
    // of the failure from the status alone.
    zivra_get_init_data(out);
    return status;
  }
  void finish(int status) override {
    // The first argument tells a final end (false) from a temporary one (true); the second is the
    // exit status in the first case and the delay in the other.
    zivra_set_closing_note(closing_sentence_now(false, status, nullptr));
    zivra_finish(status);
  }
  void finish_message(int status, const char* message, bool is_notice) override {
    zivra_set_closing_note(closing_sentence_now(false, status, nullptr));
    zivra_finish_message(status, message, is_notice);
  }
  int temporary_exit(int delay, const char* reason, bool is_notice) override {
    zivra_set_closing_note(closing_sentence_now(true, delay, reason));
    const int status = zivra_temporary_exit(delay, reason, is_notice);
    zivra_set_closing_note("");  // not ended: the driver carries on
    return status;
  }
  // Sets no closing note, unlike the other ways out.
  void exit_without_marker(int status) override { zivra_exit(status); }
  int report_app_status(double cpu_time, double checkpoint_cpu_time, double fraction_done,
                        int other_pid, double bytes_sent, double bytes_received) override {
    return zivra_report_app_status(cpu_time, checkpoint_cpu_time, fraction_done, other_pid,
                                   bytes_sent, bytes_received);
  }
  int report_app_status_simple(double cpu_time, double checkpoint_cpu_time,
                               double fraction_done) override {
    return zivra_report_app_status_simple(cpu_time, checkpoint_cpu_time, fraction_done);
  }
  void write_graphics_status(double cpu_time, double elapsed_time,
                             double fraction_done) override {
    zivra_write_graphics_status(cpu_time, elapsed_time, fraction_done);
  }
  bool time_to_checkpoint() override { return zivra_time_to_checkpoint(); }
  void checkpoint_completed() override { zivra_checkpoint_completed(); }
  int send_trickle_up(const char* variety, const char* text) override {
    const int status = zivra_send_trickle_up(variety, text);
    // Set only on success and never cleared: once the client has taken the file, the existence
    // check alone makes trickle_up_uncollected false again.
    if (status == 0) sent_trickle_ = true;
    return status;
  }
  // Only a file this process wrote counts: one left by an earlier run got no
  // notice and would otherwise hold every trickle back for good.
  bool trickle_up_uncollected() override {
    return sent_trickle_ && zivra_file_exists("trickle_up.xml");
  }
  int upload_file(const std::string& name) override { return zivra_upload_file(name); }
  int upload_status(const std::string& name) override { return zivra_upload_status(name); }
  void set_web_graphics_url(const char* url) override { zivra_set_web_graphics_url(url); }
  void set_remote_desktop_addr(const char* addr) override {
    zivra_set_remote_desktop_addr(addr);
  }

 private:
  bool sent_trickle_ = false;
};

}  // namespace

WRAPPER_RUNTIME& real_wrapper_runtime() {
  // One object for the whole process, created at the first call, so all callers share the
  // sent-trickle flag.
  static REAL_WRAPPER_RUNTIME runtime;
  return runtime;
}
