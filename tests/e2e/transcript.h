// The client stand-in's transcript as a scenario reads it: one JSON object
// per line, each with the time (seconds since the client started), the run
// (1 for the first start of the application, one more per restart), the
// event and the event's own fields.
#ifndef KAVLOR_TESTS_E2E_TRANSCRIPT_H
#define KAVLOR_TESTS_E2E_TRANSCRIPT_H

#include <string>
#include <vector>

#include "tests/e2e/json.h"

namespace e2e {

struct TRANSCRIPT_LINE {
  double time = 0;
  int run = 0;
  std::string event;
  JSON_VALUE fields;  // the whole object
  std::string raw;    // the line as written, for failure messages
};

class TRANSCRIPT {
 public:
  // Reads the file. False with `error` naming the line when a line is not a
  // JSON object with time, run and event; the lines before it are kept.
  bool load(const std::string& path, std::string& error);

  const std::vector<TRANSCRIPT_LINE>& lines() const { return lines_; }
  // The lines of that event, of one run (0: of every run), in order.
  std::vector<const TRANSCRIPT_LINE*> events(const std::string& event, int run = 0) const;
  // The highest run number seen.
  int runs() const;
  // The whole transcript, for failure messages.
  std::string dump() const;

 private:
  std::vector<TRANSCRIPT_LINE> lines_;
};

}  // namespace e2e

#endif
