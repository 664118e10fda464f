/*
 * Calls append their arguments to public vectors or bump counters, and those with a result return
 * one the test set beforehand. The ending calls return to their caller, so a job that ends twice
 * leaves two entries in `endings`.
 */
#include "wrapper/testing/fake_runtime.h"

#include "lib/error_numbers.h"

namespace wrapper_testing {

int FAKE_RUNTIME::reload_init_data(APP_INIT_DATA& out) {
  ++reloads;
  // Filled even when reload_result reports failure.
  out = init_data;
  return reload_result;
}

void FAKE_RUNTIME::finish(int status) {
  endings.push_back({ENDING_KIND::FINISH, status, false, "", false});
}

void FAKE_RUNTIME::finish_message(int status, const char* message, bool is_notice) {
  // Null and "" both store empty text; only has_message tells them apart.
  endings.push_back(
      {ENDING_KIND::FINISH, status, message != nullptr, message ? message : "", is_notice});
}

int FAKE_RUNTIME::temporary_exit(int delay, const char* reason, bool is_notice) {
  // A nonzero result means the exit failed, so no ending is recorded.
  if (temporary_exit_result == 0) {
    endings.push_back(
        {ENDING_KIND::TEMPORARY_EXIT, delay, reason != nullptr, reason ? reason : "", is_notice});
  }
  return temporary_exit_result;
}

void FAKE_RUNTIME::exit_without_marker(int status) {
  endings.push_back({ENDING_KIND::EXIT_WITHOUT_MARKER, status, false, "", false});
}

int FAKE_RUNTIME::report_app_status(double cpu_time, double checkpoint_cpu_time,
                                    double fraction_done, int other_pid, double bytes_sent,
                                    double bytes_received) {
  reports.push_back({cpu_time, checkpoint_cpu_time, fraction_done, other_pid, bytes_sent,
                     bytes_received, false});
  return report_result;
}

int FAKE_RUNTIME::report_app_status_simple(double cpu_time, double checkpoint_cpu_time,
                                           double fraction_done) {
  // The zeros are placeholders; the final true marks them as not reported.
  reports.push_back({cpu_time, checkpoint_cpu_time, fraction_done, 0, 0, 0, true});
  return report_result;
}

void FAKE_RUNTIME::checkpoint_completed() {
  ++checkpoints_completed;
  // time_to_checkpoint() now gives false until the test sets this again.
  checkpoint_due = false;
}

int FAKE_RUNTIME::send_trickle_up(const char* variety, const char* text) {
  trickles.emplace_back(variety, text);
  return trickle_result;
}

int FAKE_RUNTIME::upload_file(const std::string& name) {
  uploads.push_back(name);
  return upload_result;
}

int FAKE_RUNTIME::upload_status(const std::string& name) {
  // Unlike operator[], find adds no zero entry for an unknown name.
  auto it = upload_statuses.find(name);
  return it == upload_statuses.end() ? ERR_NOT_FOUND : it->second;
}

}  // namespace wrapper_testing
