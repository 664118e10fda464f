// A test double of the runtime: records how the job ended instead of ending
// the process, and every status, trickle and upload request.
#ifndef KAVLOR_WRAPPER_TESTING_FAKE_RUNTIME_H
#define KAVLOR_WRAPPER_TESTING_FAKE_RUNTIME_H

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "lib/clock.h"
#include "lib/init_data.h"
#include "wrapper/wrapper_runtime.h"

namespace wrapper_testing {

enum class ENDING_KIND { FINISH, TEMPORARY_EXIT, EXIT_WITHOUT_MARKER };

struct ENDING {
  ENDING_KIND kind;
  int status;          // finish, exit: the status; temporary exit: the delay
  bool has_message;    // a message (finish) or a reason (temporary exit) was given
  std::string message;
  bool is_notice;
  // The marker file the runtime writes for this ending.
  const char* marker_file() const {
    if (kind == ENDING_KIND::EXIT_WITHOUT_MARKER) return "";
    return kind == ENDING_KIND::FINISH ? "zivra_finish_called" : "zivra_temporary_exit";
  }
};

struct STATUS_REPORT {
  double cpu_time;
  double checkpoint_cpu_time;
  double fraction_done;
  int other_pid;
  double bytes_sent;
  double bytes_received;
  bool simple;
};

class FAKE_RUNTIME : public WRAPPER_RUNTIME {
 public:
  ZIVRA_STATUS client {};
  bool standalone = false;
  double alarm_origin_at = 0;    // what alarm_origin gives: 0, no interval timer
  APP_INIT_DATA init_data;       // what reload_init_data gives
  int reload_result = 0;         // what reload_init_data returns
  int temporary_exit_result = 0; // 0: the exit is made; else its failure
  int report_result = 0;
  bool checkpoint_due = false;
  int trickle_result = 0;
  bool trickle_uncollected = false;  // the client has not taken the last trickle
  int upload_result = 0;
  std::map<std::string, int> upload_statuses;  // absent: ERR_NOT_FOUND

  std::vector<ENDING> endings;
  std::vector<STATUS_REPORT> reports;
  int reloads = 0;
  int checkpoints_completed = 0;
  int graphics_writes = 0;
  std::vector<std::pair<std::string, std::string>> trickles;
  std::vector<std::string> uploads;
  std::vector<std::string> web_urls;
  std::vector<std::string> desktop_addresses;

  ZIVRA_STATUS& status() override { return client; }
  bool is_standalone() override { return standalone; }
  double alarm_origin() override { return alarm_origin_at; }
  int reload_init_data(APP_INIT_DATA& out) override;
  void finish(int status) override;
  void finish_message(int status, const char* message, bool is_notice) override;
  int temporary_exit(int delay, const char* reason, bool is_notice) override;
  void exit_without_marker(int status) override;
  int report_app_status(double cpu_time, double checkpoint_cpu_time, double fraction_done,
                        int other_pid, double bytes_sent, double bytes_received) override;
  int report_app_status_simple(double cpu_time, double checkpoint_cpu_time,
                               double fraction_done) override;
  void write_graphics_status(double, double, double) override { ++graphics_writes; }
  bool time_to_checkpoint() override { return checkpoint_due; }
  void checkpoint_completed() override;
  int send_trickle_up(const char* variety, const char* text) override;
  bool trickle_up_uncollected() override { return trickle_uncollected; }
  int upload_file(const std::string& name) override;
  int upload_status(const std::string& name) override;
  void set_web_graphics_url(const char* url) override { web_urls.push_back(url); }
  void set_remote_desktop_addr(const char* addr) override {
    desktop_addresses.push_back(addr);
  }
};

// Simulated time: now() starts at `t`, sleep moves it on and is recorded.
class FAKE_CLOCK : public CLOCK {
 public:
  double t = 100000.0;
  std::vector<double> sleeps;
  double now() override { return t; }
  void sleep(double seconds) override {
    sleeps.push_back(seconds);
    if (seconds > 0) t += seconds;
  }
};

}  // namespace wrapper_testing

#endif  // KAVLOR_WRAPPER_TESTING_FAKE_RUNTIME_H
