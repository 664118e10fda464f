/*
 * Parses a transcript file into checked records and answers queries from them. A load replaces the
 * held lines, and the queries read only those, so a file that is still growing must be loaded
 * again to show its new events.
 */
#include "tests/e2e/transcript.h"

#include "tests/e2e/scenario_dir.h"
#include "tests/e2e/stand_in.h"

namespace e2e {

bool TRANSCRIPT::load(const std::string& path, std::string& error) {
  lines_.clear();
  if (!file_exists(path)) {
    error = "no transcript at " + path;
    return false;
  }
  int number = 0;
  for (const std::string& raw : split_lines(read_text(path))) {
    number++;
    if (raw.empty()) continue;
    TRANSCRIPT_LINE line;
    line.raw = raw;
    std::string why;
    if (!parse_json(raw, line.fields, why) || line.fields.kind != JSON_VALUE::OBJECT) {
      error = "transcript line " + std::to_string(number) + " is no JSON object (" + why + "): " + raw;
      return false;
    }
    const JSON_VALUE* time = line.fields.get("time");
    const JSON_VALUE* run = line.fields.get("run");
    const JSON_VALUE* event = line.fields.get("event");
    if (!time || time->kind != JSON_VALUE::NUMBER || !run || run->kind != JSON_VALUE::NUMBER || !event ||
        event->kind != JSON_VALUE::STRING) {
      error = "transcript line " + std::to_string(number) + " lacks time, run or event: " + raw;
      return false;
    }
    line.time = time->number;
    line.run = static_cast<int>(run->number);
    line.event = event->text;
    lines_.push_back(line);
  }
  return true;
}

// The pointers lead into lines_, so they hold only until the next load or the end of this object.
std::vector<const TRANSCRIPT_LINE*> TRANSCRIPT::events(const std::string& event, int run) const {
  std::vector<const TRANSCRIPT_LINE*> found;
  for (const TRANSCRIPT_LINE& l : lines_) {
    if (l.event == event && (run == 0 || l.run == run)) found.push_back(&l);
  }
  return found;
}

// Stays 0 when no line is held.
int TRANSCRIPT::runs() const {
  int n = 0;
  for (const TRANSCRIPT_LINE& l : lines_) n = l.run > n ? l.run : n;
  return n;
}

std::string TRANSCRIPT::dump() const {
  std::string out;
  for (const TRANSCRIPT_LINE& l : lines_) out += l.raw + "\n";
  return out;
}

}  // namespace e2e
