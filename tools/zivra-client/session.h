// One client session: the job's slot is prepared, the application started
// and watched until it ends, restarted after a temporary exit or a crash
// while restarts are left, and everything it says recorded in the
// transcript.
#ifndef KAVLOR_TOOLS_ZIVRA_CLIENT_SESSION_H
#define KAVLOR_TOOLS_ZIVRA_CLIENT_SESSION_H

#include <signal.h>

#include <deque>
#include <string>

#include "lib/init_data.h"
#include "tools/zivra-client/app_process.h"
#include "tools/zivra-client/client_clock.h"
#include "tools/zivra-client/options.h"
#include "tools/zivra-client/outcome.h"
#include "tools/zivra-client/region.h"
#include "tools/zivra-client/status_line.h"
#include "tools/zivra-client/transcript.h"

class CLIENT_SESSION {
 public:
  // Tick of the loop: channels are read this often.
  static constexpr double TICK = 0.1;
  // Heartbeats are sent this often.
  static constexpr double HEARTBEAT_PERIOD = 1.0;

  // `stop`, when not null, is polled every tick; once nonzero the
  // application is killed and the session ends as interrupted.
  CLIENT_SESSION(const CLIENT_OPTIONS& opts, APP_RUNNER& app, CLIENT_CLOCK& clock,
                 TRANSCRIPT& transcript, STATUS_DISPLAY& display,
                 const volatile sig_atomic_t* stop = nullptr);

  // Runs the whole session and returns how it ended.
  OUTCOME run();

  // The figures for the summary (elapsed time up to date after run()).
  const SESSION_TOTALS& totals() const { return totals_; }

  // Adds the summary line to the transcript.
  void record_summary(OUTCOME outcome, int exit_status);

 private:
  enum RUN_END { RUN_APP_ENDED, RUN_TIMEOUT, RUN_INTERRUPTED };

  // Supervision (session.cpp).
  int prepare_init_data();
  int start_app();
  RUN_END supervise(APP_EXIT& exit);
  bool tick_bounds(RUN_END& end);
  void end_app_now();
  bool wait_for_restart(double delay, RUN_END& end);
  void update_display();
  double elapsed();
  void record(const char* event, const JSON_FIELDS& fields = JSON_FIELDS());
  void protocol_error(const std::string& where, const std::string& text,
                      const std::string& reason);

  // Messages of the application (session_messages.cpp).
  void take_messages();
  void take_status(const CHANNEL_MESSAGE& msg);
  void take_graphics(const CHANNEL_MESSAGE& msg);
  void take_notice(const CHANNEL_MESSAGE& msg);
  void collect_trickle();
  void answer_uploads();
  void answer_upload(const std::string& name);
  int upload_status_for(const std::string& name, bool exists) const;

  // What the client sends (session_schedule.cpp).
  void run_due_entries();
  void carry_out(const SCHEDULE_ENTRY& entry);
  void reread_app_info(const SCHEDULE_ENTRY& entry);
  void send_pending();
  void send_heartbeat();
  std::string heartbeat_text() const;
  void send_network_state();

  // The end of a run (session_exit.cpp).
  bool read_markers(const APP_EXIT& exit, bool& finished, int& finish_status,
                    bool& temporary, int& delay);
  void record_exit(const APP_EXIT& exit);
  bool decide(const APP_EXIT& exit, OUTCOME& outcome, double& restart_delay);

  const CLIENT_OPTIONS& opts_;
  APP_RUNNER& app_;
  CLIENT_CLOCK& clock_;
  TRANSCRIPT& transcript_;
  STATUS_DISPLAY& display_;
  const volatile sig_atomic_t* stop_;

  APP_INIT_DATA aid_;
  CLIENT_REGION region_;
  SESSION_TOTALS totals_;
  double start_time_ = 0;
  int run_ = 0;
  std::string state_ = "starting";

  size_t next_entry_ = 0;
  std::deque<std::string> control_queue_, trickle_down_queue_, heartbeat_queue_;
  bool heartbeats_on_ = true, network_off_ = false;
  double last_heartbeat_ = -1e9;
  std::string last_heartbeat_recorded_;

  bool has_checkpoint_ = false;
  double last_checkpoint_cpu_ = 0;
  double run_started_ = 0;            // elapsed() when this run started
  double earlier_runs_time_ = 0;      // seconds the application ran before this run
  double elapsed_at_checkpoint_ = 0;  // run time of the job at its last checkpoint
};

#endif  // KAVLOR_TOOLS_ZIVRA_CLIENT_SESSION_H
