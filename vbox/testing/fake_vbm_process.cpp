/*
 * Stands in for VBoxManage by looking up canned replies instead of starting a process. Both run
 * methods end in run_limited, which records the call, takes the reply of the first matching rule
 * or else of the fallback handler, and turns it into the output, exit status and report. The
 * counting and joining methods read the same record and skip the same leading arguments as the
 * matching does.
 */
#include "vbox/testing/fake_vbm_process.h"

namespace vbox_testing {

namespace {

// Arguments after the program name and its "-q".
size_t first_operand(const std::vector<std::string>& arguments) {
  // An empty list gives 0 rather than 1, so the result never exceeds the list's size and the
  // unsigned subtraction in arguments_begin_with cannot wrap.
  size_t i = arguments.empty() ? 0 : 1;
  if (i < arguments.size() && arguments[i] == "-q") ++i;
  return i;
}

}  // namespace

bool arguments_begin_with(const std::vector<std::string>& arguments,
                          const std::vector<std::string>& prefix) {
  size_t start = first_operand(arguments);
  if (arguments.size() - start < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (arguments[start + i] != prefix[i]) return false;
  }
  return true;
}

void FAKE_VBM_PROCESS::on(const std::vector<std::string>& prefix,
                          const std::vector<FAKE_REPLY>& replies) {
  rules_.push_back(RULE{prefix, replies, 0});
}

void FAKE_VBM_PROCESS::on(const std::vector<std::string>& prefix, const std::string& output,
                          int exit_status) {
  FAKE_REPLY reply;
  reply.output = output;
  reply.exit_status = exit_status;
  on(prefix, std::vector<FAKE_REPLY>{reply});
}

void FAKE_VBM_PROCESS::otherwise(
    std::function<FAKE_REPLY(const std::vector<std::string>&)> handler) {
  otherwise_ = std::move(handler);
}

int FAKE_VBM_PROCESS::run(const std::vector<std::string>& arguments, std::string& output,
                          int& exit_status) {
  VBM_RUN_REPORT report;
  return run_limited(arguments, VBM_RUN_LIMITS(), output, exit_status, report);
}

int FAKE_VBM_PROCESS::run_limited(const std::vector<std::string>& arguments,
                                  const VBM_RUN_LIMITS& limits, std::string& output,
                                  int& exit_status, VBM_RUN_REPORT& report) {
  calls_.push_back(arguments);
  report = VBM_RUN_REPORT();
  FAKE_REPLY reply;
  bool matched = false;
  for (RULE& rule : rules_) {
    // A rule without replies is passed over, which keeps the index below valid and lets later
    // rules match.
    if (rule.replies.empty() || !arguments_begin_with(arguments, rule.prefix)) continue;
    reply = rule.replies[rule.next];
    // With two replies, next goes from 0 to 1 and stays there, so the second answers each further
    // match.
    if (rule.next + 1 < rule.replies.size()) ++rule.next;
    matched = true;
    break;
  }
  if (!matched && otherwise_) reply = otherwise_(arguments);
  // A failed start leaves no output and a default report, but the call has already been recorded.
  if (reply.start_error != 0) {
    output.clear();
    exit_status = -1;
    return reply.start_error;
  }
  output = reply.output;
  exit_status = reply.exit_status;
  if (reply.no_answer) {
    // The check is asked once and nothing waits; the report just states the matching limit as the
    // time taken.
    const bool gave_up = limits.give_up && limits.give_up();
    report.end = gave_up ? VBM_RUN_END::GAVE_UP : VBM_RUN_END::DEADLINE;
    report.seconds = gave_up ? limits.patience : limits.deadline;
    // Replaces the reply's own exit status with 143, while the return value stays 0 because the
    // start itself worked.
    exit_status = 128 + 15;  // SIGTERM
  }
  return 0;
}

int FAKE_VBM_PROCESS::count(const std::vector<std::string>& prefix) const {
  int n = 0;
  for (const auto& call : calls_) {
    if (arguments_begin_with(call, prefix)) ++n;
  }
  return n;
}

std::vector<std::string> FAKE_VBM_PROCESS::joined_calls() const {
  std::vector<std::string> joined;
  for (const auto& call : calls_) {
    std::string line;
    for (size_t i = first_operand(call); i < call.size(); ++i) {
      if (!line.empty()) line += ' ';
      line += call[i];
    }
    joined.push_back(line);
  }
  return joined;
}

}  // namespace vbox_testing
