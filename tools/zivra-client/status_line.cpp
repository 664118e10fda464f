#include "tools/zivra-client/status_line.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int BAR_CELLS = 20;
constexpr double PLAIN_INTERVAL = 10;

}  // namespace

std::string format_duration(double seconds) {
  if (!(seconds > 0)) seconds = 0;
  long long s = static_cast<long long>(seconds);
  char buf[64];
  snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  return buf;
}

std::string format_status_line(const STATUS_VIEW& v) {
  double f = v.has_fraction ? std::min(1.0, std::max(0.0, v.fraction)) : 0;
  int filled = static_cast<int>(std::floor(f * BAR_CELLS + 1e-9));
  std::string bar = std::string(filled, '#') + std::string(BAR_CELLS - filled, '-');
  char percent[16] = "   -  ";
  if (v.has_fraction) snprintf(percent, sizeof percent, "%5.1f%%", f * 100);
  char line[256];
  // Fixed widths, so that the columns stay where they are as the values grow
  // (a cpu of "-" before the first status, times past ten hours).
  snprintf(line, sizeof line, "%-10s [%s] %s  elapsed %8s  cpu %8s  checkpoints %3d",
           v.state.c_str(), bar.c_str(), percent, format_duration(v.elapsed).c_str(),
           v.has_cpu ? format_duration(v.cpu).c_str() : "-", v.checkpoints);
  return line;
}

STATUS_DISPLAY::STATUS_DISPLAY(FILE* out, bool enabled, bool terminal)
    : out_(out), enabled_(enabled), terminal_(terminal) {}

void STATUS_DISPLAY::update(const STATUS_VIEW& view) {
  if (!enabled_) return;
  std::string line = format_status_line(view);
  latest_line_ = line;
  if (terminal_) {
    if (line == last_line_) return;
    fprintf(out_, "\r%s\033[K", line.c_str());
    drawn_ = true;
  } else {
    bool state_changed = view.state != last_state_;
    if (!state_changed && (line == last_line_ || view.elapsed - last_plain_ < PLAIN_INTERVAL)) {
      return;
    }
    fprintf(out_, "%s\n", line.c_str());
    last_plain_ = view.elapsed;
  }
  fflush(out_);
  last_line_ = line;
  last_state_ = view.state;
}

void STATUS_DISPLAY::finish() {
  if (!enabled_) return;
  // The last values seen (the final progress above all) stay on the screen,
  // also when the plain lines' ten seconds had not passed.
  if (!latest_line_.empty() && latest_line_ != last_line_) {
    if (terminal_) {
      fprintf(out_, "\r%s\033[K", latest_line_.c_str());
      drawn_ = true;
    } else {
      fprintf(out_, "%s\n", latest_line_.c_str());
    }
    last_line_ = latest_line_;
  }
  if (terminal_ && drawn_) fprintf(out_, "\n");
  fflush(out_);
  drawn_ = false;
}
