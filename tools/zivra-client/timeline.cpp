/*
 * Turns the client's transcript and kavlor's log into one TIMELINE, then draws that as an SVG
 * picture. The transcript is read first, line by line, into a READING, which also keeps the run
 * starts and the last checkpoint. The log is read second, because its wall-clock stamps are
 * shifted onto the transcript's clock with those run starts. Drawing goes through CANVAS, whose
 * methods append to one string and share the same time-to-x scale. Missing or unreadable values
 * mostly leave something out of the picture instead of stopping it.
 */
#include "tools/zivra-client/timeline.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>

#include "lib/file_util.h"

namespace {

// ---- Reading the transcript (this client's own JSON lines) ----

bool number_field(const std::string& line, const char* key, double& value) {
  // The search is flat, so a key inside the nested "values" object is found as well. Text values
  // cannot imitate a key, since their quotes are written with a backslash in front.
  const std::string k = std::string("\"") + key + "\":";
  const size_t at = line.find(k);
  if (at == std::string::npos) return false;
  const char* start = line.c_str() + at + k.size();
  char* end = nullptr;
  value = strtod(start, &end);
  // A value of null moves strtod nowhere, so it counts as absent; `value` has become 0 by then.
  return end != start;
}

std::string text_field(const std::string& line, const char* key) {
  const std::string k = std::string("\"") + key + "\":\"";
  const size_t at = line.find(k);
  if (at == std::string::npos) return "";
  std::string out;
  for (size_t i = at + k.size(); i < line.size() && line[i] != '"'; ++i) {
    // A backslash takes the next character with it, so an escaped quote does not end the value.
    if (line[i] == '\\' && i + 1 < line.size()) {
      ++i;
      out += line[i] == 'n' ? '\n' : line[i];
    } else {
      out += line[i];
    }
  }
  return out;
}

// Strips the tag characters from a control message, so "<suspend/>" is labelled "suspend".
std::string request_name(const std::string& text) {
  std::string name;
  for (char c : text) {
    if (c != '<' && c != '/' && c != '>' && c != '\n') name += c;
  }
  return name;
}

// What must be remembered between lines: run_starts[n] is the transcript time of start n, counted
// from 0, and read_log matches it with the log's own start lines.
struct READING {
  TIMELINE t;
  std::vector<double> run_starts;
  bool have_checkpoint = false;
  double last_checkpoint_cpu = 0;
};

void read_transcript_line(const std::string& line, READING& r) {
  double time = 0;
  if (!number_field(line, "time", time)) return;
  const std::string event = text_field(line, "event");
  // Events that are not drawn, such as "summary", still stretch the time axis.
  if (time > r.t.end_time) r.t.end_time = time;
  if (event == "start") {
    r.run_starts.push_back(time);
  } else if (event == "status") {
    TIMELINE_POINT p;
    p.time = time;
    double checkpoint = 0;
    // A status without CPU time gives neither a point nor a checkpoint comparison, whereas a
    // missing fraction just stays 0.
    if (!number_field(line, "current_cpu_time", p.cpu)) return;
    number_field(line, "fraction_done", p.fraction);
    r.t.points.push_back(p);
    if (number_field(line, "checkpoint_cpu_time", checkpoint)) {
      // The first value seen is only a baseline. With 0, 2.5 and 2.5 in successive status lines,
      // one checkpoint is marked, at the time of the second line.
      if (r.have_checkpoint && checkpoint != r.last_checkpoint_cpu) {
        r.t.events.push_back({time, "checkpoint", "checkpoint"});
      }
      r.have_checkpoint = true;
      r.last_checkpoint_cpu = checkpoint;
    }
  } else if (event == "trickle") {
    r.t.events.push_back({time, "trickle", "trickle " + text_field(line, "variety")});
  } else if (event == "upload") {
    double status = 0;
    number_field(line, "status", status);
    std::string label = "upload " + text_field(line, "name");
    if (status != 0) label += " refused (" + std::to_string(static_cast<int>(status)) + ")";
    r.t.events.push_back({time, "upload", label});
  } else if (event == "sent" && text_field(line, "channel") == "control_request") {
    r.t.events.push_back({time, "request", request_name(text_field(line, "text"))});
  } else if (event == "finish") {
    double status = 0;
    number_field(line, "status", status);
    // Each ending replaces the one before, so after several runs the last one is shown.
    r.t.ending = "finished, status " + std::to_string(static_cast<int>(status));
  } else if (event == "temporary_exit") {
    double delay = 0;
    number_field(line, "delay", delay);
    r.t.ending = "temporary exit, restart in " + std::to_string(static_cast<long>(delay)) + " s";
  }
}

// ---- Reading kavlor's log ----

// Seconds since the epoch of a log line's "%Y-%m-%d %H:%M:%S" stamp.
bool log_time(const std::string& line, double& seconds) {
  struct tm tm {};
  // Lines without a full date are refused here: in "10:00:20 (42): ..." the year reads as 10 and
  // the dash after it is missing.
  if (line.size() < 19 || !strptime(line.c_str(), "%Y-%m-%d %H:%M:%S", &tm)) return false;
  // -1 lets mktime work out whether daylight saving applies to this local time.
  tm.tm_isdst = -1;
  seconds = static_cast<double>(mktime(&tm));
  return true;
}

std::string message_of(const std::string& line) {
  // The first "): " closes the process number, so "(42): kavlor (7.7.26184): starting" leaves
  // "kavlor (7.7.26184): starting".
  const size_t at = line.find("): ");
  return at == std::string::npos ? "" : line.substr(at + 3);
}

// Folds VirtualBox's state names into the four bands that band_colour knows. Any name not listed,
// "poweroff" among them, counts as stopped.
std::string band_state(const std::string& vbox_state) {
  if (vbox_state == "running" || vbox_state.find("snapshotting") != std::string::npos ||
      vbox_state == "stopping" || vbox_state == "saving") {
    return "running";
  }
  if (vbox_state == "paused") return "suspended";
  if (vbox_state == "starting" || vbox_state == "restoring") return "starting";
  return "stopped";
}

void read_log(const std::string& log, READING& r) {
  std::istringstream in(log);
  std::string line;
  int run = -1;
  double offset = 0;
  while (std::getline(in, line)) {
    double when = 0;
    if (!log_time(line, when)) continue;
    const std::string message = message_of(line);
    if (message.find("): starting") != std::string::npos && message.rfind("kavlor (", 0) == 0) {
      ++run;
      const double start = run < static_cast<int>(r.run_starts.size()) ? r.run_starts[run] : 0;
      // Maps log stamps to transcript seconds. If the run started at 0.001 and its log line says
      // 10:00:00, a change at 10:00:02 lands at 2.001. It is worked out anew for each run.
      offset = start - when;
      if (!r.t.bands.empty()) r.t.bands.back().end = start;
      r.t.bands.push_back({start, start, "starting"});
      continue;
    }
    // Without a start line there is no offset yet and no band to close; past this point
    // bands.back() always exists.
    if (run < 0) continue;
    // A later sentence of this form overwrites an earlier one.
    if (message.rfind("The job ", 0) == 0) r.t.reason = message;
    // kavlor's own power-off at the end is not a state change it polls.
    if (message == "Powering off VM." && r.t.bands.back().state != "stopped") {
      r.t.bands.back().end = when + offset;
      r.t.bands.push_back({when + offset, when + offset, "stopped"});
      continue;
    }
    const std::string change = "VM state change detected. (old = '";
    if (message.rfind(change, 0) != 0) continue;
    const size_t new_at = message.find("new = '");
    if (new_at == std::string::npos) continue;
    // The 7 is the length of "new = '", so this takes the text up to the closing quote.
    const std::string state = message.substr(new_at + 7, message.find('\'', new_at + 7) - new_at - 7);
    const double t = when + offset;
    r.t.bands.back().end = t;
    r.t.bands.push_back({t, t, band_state(state)});
  }
  // The last state has no successor to close it, so it is held until the last transcript event.
  if (!r.t.bands.empty() && r.t.bands.back().end < r.t.end_time) {
    r.t.bands.back().end = r.t.end_time;
  }
}

// ---- Drawing ----

constexpr double WIDTH = 960, LEFT = 80, RIGHT = 900;
constexpr double BAND_TOP = 50, BAND_HEIGHT = 24;
// The plot is 200 units high and y grows downwards: a fraction of 0.4 is drawn at 296 - 80 = 216.
constexpr double PLOT_TOP = 96, PLOT_BOTTOM = 296;

std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// One decimal is enough for SVG coordinates; the axis labels and the fixed width cut that decimal
// off again.
std::string num(double v) {
  char text[32];
  snprintf(text, sizeof text, "%.1f", v);
  return text;
}

const char* band_colour(const std::string& state) {
  if (state == "running") return "#5cb85c";
  if (state == "suspended") return "#5bc0de";
  if (state == "starting") return "#f0ad4e";
  return "#9e9e9e";
}

// Collects the SVG text. It holds only a reference to the timeline, which must outlive it.
struct CANVAS {
  const TIMELINE& t;
  std::string out;
  // Never 0, because x() divides by it even when the timeline is empty.
  double span() const { return t.end_time > 0 ? t.end_time : 1; }
  // With a span of 20 s, second 10 lies at 80 + 820 * 10 / 20 = 490.
  double x(double time) const { return LEFT + (RIGHT - LEFT) * time / span(); }

  // `s` is escaped here, but `extra` goes into the tag as it stands and must be ready-made
  // attributes.
  void text(double px, double py, const std::string& s, const char* extra = "") {
    out += "<text x=\"" + num(px) + "\" y=\"" + num(py) + "\" " + extra + ">" + escaped(s) +
           "</text>\n";
  }

  void bands() {
    text(LEFT - 8, BAND_TOP + 16, "VM", "text-anchor=\"end\"");
    for (const TIMELINE_BAND& b : t.bands) {
      const double w = x(b.end) - x(b.start);
      // Two state changes within the same log second leave a band without width.
      if (w <= 0) continue;
      out += "<rect class=\"band " + b.state + "\" x=\"" + num(x(b.start)) + "\" y=\"" +
             num(BAND_TOP) + "\" width=\"" + num(w) + "\" height=\"" + num(BAND_HEIGHT) +
             "\" fill=\"" + band_colour(b.state) + "\"><title>" + b.state + "</title></rect>\n";
      // A rough estimate of the label's width, at 7.5 units a letter plus margin: "suspended"
      // needs more than 77.5 units. Narrower bands show their state only through the title.
      if (w > 7.5 * static_cast<double>(b.state.size()) + 10) {
        text(x(b.start) + 4, BAND_TOP + 16, b.state, "fill=\"#fff\"");
      }
    }
  }

  void axes() {
    out += "<rect x=\"" + num(LEFT) + "\" y=\"" + num(PLOT_TOP) + "\" width=\"" +
           num(RIGHT - LEFT) + "\" height=\"" + num(PLOT_BOTTOM - PLOT_TOP) +
           "\" fill=\"none\" stroke=\"#ccc\"/>\n";
    text(LEFT - 8, PLOT_TOP + 4, "100%", "text-anchor=\"end\" fill=\"#1f77b4\"");
    text(LEFT - 8, PLOT_BOTTOM, "0%", "text-anchor=\"end\" fill=\"#1f77b4\"");
    double step = 1;
    for (double s : {1.0, 2.0, 5.0, 10.0, 20.0, 30.0, 60.0, 120.0, 300.0, 600.0, 1800.0, 3600.0}) {
      step = s;
      // Takes the first step that gives at most 12 intervals: for 20 s, step 1 gives 20 and step 2
      // gives 10, so ticks come every 2 s. Spans too long for all of them keep 3600.
      if (span() / s <= 12) break;
    }
    // The small allowance keeps a tick that falls exactly on the end.
    for (double tick = 0; tick <= span() + 1e-9; tick += step) {
      out += "<line x1=\"" + num(x(tick)) + "\" y1=\"" + num(PLOT_BOTTOM) + "\" x2=\"" +
             num(x(tick)) + "\" y2=\"" + num(PLOT_BOTTOM + 4) + "\" stroke=\"#666\"/>\n";
      text(x(tick), PLOT_BOTTOM + 16, num(tick).substr(0, num(tick).size() - 2) + " s",
           "text-anchor=\"middle\" font-size=\"11\"");
    }
  }

  // Draws one curve with `top` at the upper edge of the plot. `value` is a plain function pointer,
  // so the lambdas passed in cannot capture anything.
  void line(const char* cls, const char* colour, double (*value)(const TIMELINE_POINT&),
            double top) {
    if (t.points.empty() || top <= 0) return;
    std::string points;
    for (const TIMELINE_POINT& p : t.points) {
      const double y = PLOT_BOTTOM - (PLOT_BOTTOM - PLOT_TOP) * value(p) / top;
      points += num(x(p.time)) + "," + num(y) + " ";
    }
    out += std::string("<polyline class=\"") + cls + "\" fill=\"none\" stroke=\"" + colour +
           "\" stroke-width=\"2\" points=\"" + points + "\"/>\n";
  }

  void curves() {
    line("progress", "#1f77b4", [](const TIMELINE_POINT& p) { return p.fraction; }, 1.0);
    double cpu = 0;
    // CPU time is scaled to its own peak: if that is 4 s, a point at 2.5 s is drawn at 296 - 125 =
    // 171. A peak of 0 draws no curve, as line() would divide by it.
    for (const TIMELINE_POINT& p : t.points) cpu = p.cpu > cpu ? p.cpu : cpu;
    line("cpu", "#d62728", [](const TIMELINE_POINT& p) { return p.cpu; }, cpu);
    text(RIGHT, PLOT_TOP - 8, "CPU time 100% = " + num(cpu) + " s",
         "text-anchor=\"end\" fill=\"#d62728\" font-size=\"11\"");
    text(LEFT, PLOT_TOP - 8, "progress", "fill=\"#1f77b4\" font-size=\"11\"");
    text(LEFT + 70, PLOT_TOP - 8, "CPU time", "fill=\"#d62728\" font-size=\"11\"");
  }

  void events() {
    for (const TIMELINE_EVENT& e : t.events) {
      const bool request = e.kind == "request";
      // Checkpoints, requests and the remaining kinds get a row each below the axis, so labels of
      // different rows do not overlap.
      const double row = e.kind == "checkpoint" ? 330 : request ? 366 : 348;
      const char* colour = e.kind == "checkpoint" ? "#2ca02c"
                           : request               ? "#9467bd"
                                                   : "#8c564b";
      out += "<line class=\"" + e.kind + "\" x1=\"" + num(x(e.time)) + "\" y1=\"" +
             num(PLOT_TOP) + "\" x2=\"" + num(x(e.time)) + "\" y2=\"" + num(row - 10) +
             "\" stroke=\"" + colour + "\" stroke-dasharray=\"3,3\"/>\n";
      text(x(e.time) + 2, row, e.label,
           (std::string("font-size=\"11\" fill=\"") + colour + "\"").c_str());
    }
  }

  void ending() {
    text(LEFT, 28, "Run of the job: " + (t.ending.empty() ? "no ending recorded" : t.ending),
         "font-size=\"16\" font-weight=\"bold\"");
    // The reason in words, wrapped.
    std::string rest = t.reason;
    double y = 394;
    while (!rest.empty()) {
      // Breaks at the last space at or before position 130, so a line holds at most 130 bytes.
      size_t cut = rest.size() <= 130 ? rest.size() : rest.rfind(' ', 130);
      if (cut == std::string::npos || cut == 0) cut = std::min<size_t>(rest.size(), 130);
      text(LEFT, y, rest.substr(0, cut), "class=\"reason\" font-size=\"12\"");
      rest = cut < rest.size() ? rest.substr(cut + 1) : "";
      y += 16;
    }
  }
};

}  // namespace

TIMELINE read_timeline(const std::string& transcript_text, const std::string& kavlor_log) {
  READING r;
  std::istringstream in(transcript_text);
  std::string line;
  while (std::getline(in, line)) read_transcript_line(line, r);
  // Must follow the transcript loop: read_log uses the run starts and the end time gathered there.
  read_log(kavlor_log, r);
  return r.t;
}

std::string timeline_svg(const TIMELINE& timeline) {
  CANVAS c{timeline, ""};
  c.out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
          "width=\"" + num(WIDTH).substr(0, 3) + "\" height=\"440\" viewBox=\"0 0 960 440\" "
          "font-family=\"sans-serif\" font-size=\"13\">\n"
          "<rect width=\"960\" height=\"440\" fill=\"#fff\"/>\n";
  // SVG paints in document order, so the event marks, added last, lie over the curves.
  c.ending();
  c.bands();
  c.axes();
  c.curves();
  c.events();
  c.out += "</svg>\n";
  return c.out;
}

int write_timeline(const std::string& transcript_path, const std::string& slot_dir,
                   const std::string& svg_path) {
  std::string transcript, log;
  if (read_file_string(transcript_path.c_str(), transcript) != 0) return -1;
  // The result is not checked: when the log cannot be read, the picture is still drawn from the
  // transcript.
  read_file_string((slot_dir + "/stderr.txt").c_str(), log);
  // The whole picture is built before the output is opened, so an unreadable transcript leaves an
  // existing SVG untouched.
  const std::string svg = timeline_svg(read_timeline(transcript, log));
  FILE* f = fopen(svg_path.c_str(), "we");
  if (!f) return -1;
  const bool ok = fwrite(svg.data(), 1, svg.size(), f) == svg.size();
  // fclose runs first in the condition, so the file is closed after a short write too, and an
  // error in the final flush is reported.
  return fclose(f) == 0 && ok ? 0 : -1;
}
