// A picture of a run: the client's transcript and kavlor's log drawn as one
// self-contained SVG (no scripts, fonts or links from elsewhere), with the VM
// state bands (starting, running, suspended, stopped), progress and CPU time
// against elapsed time, checkpoints, trickles, uploads, the client's
// requests and the ending with its reason in words.
#ifndef KAVLOR_TOOLS_ZIVRA_CLIENT_TIMELINE_H
#define KAVLOR_TOOLS_ZIVRA_CLIENT_TIMELINE_H

#include <string>
#include <vector>

struct TIMELINE_POINT {
  double time = 0;
  double fraction = 0;
  double cpu = 0;
};

struct TIMELINE_EVENT {
  double time = 0;
  std::string kind;   // "checkpoint", "trickle", "upload", "request"
  std::string label;  // shown beside the mark
};

struct TIMELINE_BAND {
  double start = 0, end = 0;
  std::string state;  // "starting", "running", "suspended", "stopped"
};

struct TIMELINE {
  double end_time = 0;
  std::vector<TIMELINE_POINT> points;
  std::vector<TIMELINE_EVENT> events;
  std::vector<TIMELINE_BAND> bands;
  std::string ending;  // "finished, status 0", "temporary exit, restart in 600 s", ...
  std::string reason;  // kavlor's closing sentence, "" when none
};

// Reads the transcript's lines and the slot's "stderr.txt" text (either may
// be empty) into a timeline.
TIMELINE read_timeline(const std::string& transcript_text, const std::string& kavlor_log);

// The SVG document.
std::string timeline_svg(const TIMELINE& timeline);

// Draws the run of `transcript_path` and `<slot_dir>/stderr.txt` into
// `svg_path`. 0, or -1 when a file cannot be read or written.
int write_timeline(const std::string& transcript_path, const std::string& slot_dir,
                   const std::string& svg_path);

#endif  // KAVLOR_TOOLS_ZIVRA_CLIENT_TIMELINE_H
