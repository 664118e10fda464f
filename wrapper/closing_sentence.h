// The one plain sentence that closes every run's log: how the job ended,
// why, and what the volunteer or the project can do. The place that ends the
// job says why (note_ending); the runtime prints the sentence last, after its
// own lines, as the process exits.
#ifndef KAVLOR_WRAPPER_CLOSING_SENTENCE_H
#define KAVLOR_WRAPPER_CLOSING_SENTENCE_H

#include <string>

struct RUN_ENDING {
  bool temporary = false;  // a temporary exit: the client restarts the job later
  int value = 0;           // the finish status, or the delay of a temporary exit
  std::string why;         // what happened ("" = said by the status alone)
  std::string advice;      // what someone can do ("" = from the status)
};

// A status in words: "0", "194", "-108 (fopen() failed)", and VirtualBox's
// codes in hex with their names, "0x80BB0004 VBOX_E_FILE_ERROR".
std::string status_text(int status);

// "The job finished successfully: ... Nothing needs doing." and the like.
std::string closing_sentence(const RUN_ENDING& ending);

// Remembers why the job is ending, for the sentence of the next way out;
// a later note replaces an earlier one.
void note_ending(const std::string& why, const std::string& advice = "");

// The noted cause and advice (empty when none), taken once: the next way out
// starts without a cause.
void take_noted_ending(std::string& why, std::string& advice);

// The sentence for a way out taken now: the noted cause (taken), else
// `reason` (a temporary exit's reason, may be null), else the status's own.
std::string closing_sentence_now(bool temporary, int value, const char* reason);

#endif  // KAVLOR_WRAPPER_CLOSING_SENTENCE_H
