/*
 * Turns an outcome into its name and exit status and writes the closing summary. One table holds
 * name and status side by side, and both lookups scan it by outcome. summary_line formats the
 * fixed figures into a buffer, then appends what job_ending_words builds from the optional parts
 * of SESSION_TOTALS.
 */
#include "tools/zivra-client/outcome.h"

#include <cstdio>

namespace {

struct OUTCOME_INFO {
  OUTCOME outcome;
  const char* name;
  int exit_status;
};

// The row at index 6 must stay setup_error, because outcome_exit_status falls back to it for a
// value not in the table. Status 7 is skipped here: EXIT_PROTOCOL_ERRORS uses it.
const OUTCOME_INFO OUTCOMES[] = {
    {OUTCOME_FINISHED, "finished", 0},      {OUTCOME_FAILED, "failed", 1},
    {OUTCOME_TEMPORARY_EXIT, "temporary_exit", 2}, {OUTCOME_EXITED, "exited", 3},
    {OUTCOME_CRASHED, "crashed", 4},        {OUTCOME_TIMEOUT, "timeout", 5},
    {OUTCOME_SETUP_ERROR, "setup_error", 6}, {OUTCOME_INTERRUPTED, "interrupted", 8},
};

}  // namespace

const char* outcome_name(OUTCOME outcome) {
  for (const OUTCOME_INFO& o : OUTCOMES) {
    if (o.outcome == outcome) return o.name;
  }
  return "unknown";
}

int outcome_exit_status(OUTCOME outcome) {
  for (const OUTCOME_INFO& o : OUTCOMES) {
    if (o.outcome == outcome) return o.exit_status;
  }
  return OUTCOMES[6].exit_status;
}

namespace {

// The message's first line, quoted.
std::string quoted_first_line(const std::string& text) {
  // Cuts at CR or LF, whichever comes first, so that a message can't break the one-line summary.
  const size_t end = text.find_first_of("\r\n");
  return "\"" + (end == std::string::npos ? text : text.substr(0, end)) + "\"";
}

// How the application said the job ended, for the end of the summary.
std::string job_ending_words(const SESSION_TOTALS& t) {
  std::string words;
  if (t.has_job_status) {
    words += "; job status " + std::to_string(t.job_status);
    if (!t.job_message.empty()) words += " " + quoted_first_line(t.job_message);
  }
  if (t.has_restart_delay) {
    words += "; restart in " + std::to_string(t.restart_delay) + " s";
    if (!t.restart_reason.empty()) words += ": " + quoted_first_line(t.restart_reason);
  }
  if (t.refused_uploads > 0) words += "; uploads refused " + std::to_string(t.refused_uploads);
  return words;
}

}  // namespace

// The exit status is passed in and not looked up, since --strict can make it 7 whatever the
// outcome.
std::string summary_line(OUTCOME outcome, int exit_status, const SESSION_TOTALS& t) {
  char cpu[64] = "none";
  if (t.has_status) snprintf(cpu, sizeof cpu, "%.1f s", t.cpu_time);
  char line[512];
  snprintf(line, sizeof line,
           "zivra-client: %s, exit status %d, elapsed %.1f s, cpu %s, checkpoints %d, "
           "trickles %d, uploads %d, restarts %d, protocol errors %d",
           outcome_name(outcome), exit_status, t.elapsed, cpu, t.checkpoints, t.trickles,
           t.uploads, t.restarts, t.protocol_errors);
  // Joined as a std::string, so a long message is not cut at the size of the buffer.
  return line + job_ending_words(t);
}
