#include "tools/zivra-client/protocol.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

bool fail(std::string& error, const std::string& why) {
  error = why;
  return false;
}

bool whole_double(const std::string& text, double& out) {
  if (text.empty() || isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  errno = 0;
  out = strtod(text.c_str(), &end);
  return errno == 0 && *end == '\0' && std::isfinite(out);
}

bool whole_int(const std::string& text, int& out) {
  if (text.empty() || isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  errno = 0;
  long long v = strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < INT_MIN || v > INT_MAX) return false;
  out = static_cast<int>(v);
  return true;
}

// Splits "<name>value</name>\n<name2>..." into its elements; false when the
// text is not such a sequence of lines.
bool split_element_lines(const std::string& text,
                         std::vector<std::pair<std::string, std::string>>& out,
                         std::string& error) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) return fail(error, "last line has no line end");
    std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    size_t close = line.find('>');
    if (line.size() < 2 || line[0] != '<' || close == std::string::npos || close == 1) {
      return fail(error, "line \"" + line + "\" is not an element");
    }
    std::string name = line.substr(1, close - 1);
    std::string end_tag = "</" + name + ">";
    if (line.size() < close + 1 + end_tag.size() ||
        line.compare(line.size() - end_tag.size(), end_tag.size(), end_tag) != 0) {
      return fail(error, "line \"" + line + "\" does not end with " + end_tag);
    }
    std::string value = line.substr(close + 1, line.size() - end_tag.size() - close - 1);
    if (value.find('<') != std::string::npos) {
      return fail(error, "element " + name + " holds markup");
    }
    out.emplace_back(name, value);
  }
  return true;
}

bool status_number(const std::string& name, const std::string& value, double& out,
                   std::string& error) {
  if (!whole_double(value, out)) return fail(error, name + " is not a number: \"" + value + "\"");
  if (out < 0) return fail(error, name + " is negative");
  if (name == "fraction_done" && out > 1) return fail(error, "fraction_done is above 1");
  return true;
}

bool status_element(const std::string& name, const std::string& value, STATUS_VALUES& out,
                    std::string& error) {
  if (name == "current_cpu_time") return status_number(name, value, out.current_cpu_time, error);
  if (name == "checkpoint_cpu_time") {
    return status_number(name, value, out.checkpoint_cpu_time, error);
  }
  if (name == "fraction_done") {
    out.has_fraction_done = true;
    return status_number(name, value, out.fraction_done, error);
  }
  if (name == "bytes_sent") return status_number(name, value, out.bytes_sent, error);
  if (name == "bytes_received") return status_number(name, value, out.bytes_received, error);
  if (name == "want_network") {
    if (value != "1") return fail(error, "want_network is \"" + value + "\", not 1");
    out.want_network = true;
    return true;
  }
  if (name == "other_pid") {
    if (!whole_int(value, out.other_pid) || out.other_pid <= 0) {
      return fail(error, "other_pid is not a process id: \"" + value + "\"");
    }
    return true;
  }
  return fail(error, "unknown element " + name);
}

bool has_element(const STATUS_VALUES& v, const char* name) {
  for (const auto& e : v.elements) {
    if (e.first == name) return true;
  }
  return false;
}

// Lines of a marker file; false when it does not end with a line end.
bool split_lines(const std::string& content, std::vector<std::string>& lines,
                 std::string& error) {
  if (content.empty()) return fail(error, "file is empty");
  if (content.back() != '\n') return fail(error, "last line has no line end");
  size_t pos = 0;
  while (pos < content.size()) {
    size_t eol = content.find('\n', pos);
    lines.push_back(content.substr(pos, eol - pos));
    pos = eol + 1;
  }
  return true;
}

std::string join_lines(const std::vector<std::string>& lines, size_t from, size_t to) {
  std::string text;
  for (size_t i = from; i < to; i++) {
    if (i > from) text += '\n';
    text += lines[i];
  }
  return text;
}

}  // namespace

bool read_status_message(const std::string& text, STATUS_VALUES& out, std::string& error) {
  STATUS_VALUES values;
  if (!split_element_lines(text, values.elements, error)) return false;
  for (size_t i = 0; i < values.elements.size(); i++) {
    const auto& e = values.elements[i];
    for (size_t j = 0; j < i; j++) {
      if (values.elements[j].first == e.first) return fail(error, e.first + " appears twice");
    }
    if (!status_element(e.first, e.second, values, error)) return false;
  }
  if (!has_element(values, "current_cpu_time")) return fail(error, "no current_cpu_time");
  if (!has_element(values, "checkpoint_cpu_time")) return fail(error, "no checkpoint_cpu_time");
  out = values;
  return true;
}

bool read_graphics_reply(const std::string& text, std::string& kind, std::string& value,
                         std::string& error) {
  for (const char* name : {"web_graphics_url", "remote_desktop_addr"}) {
    std::string start = std::string("<") + name + ">", end = std::string("</") + name + ">";
    if (text.compare(0, start.size(), start) != 0) continue;
    if (text.size() < start.size() + end.size() ||
        text.compare(text.size() - end.size(), end.size(), end) != 0) {
      return fail(error, std::string(name) + " has no end tag at the end of the message");
    }
    std::string inner = text.substr(start.size(), text.size() - start.size() - end.size());
    if (inner.find('<') != std::string::npos) return fail(error, std::string(name) + " holds markup");
    kind = name;
    value = inner;
    return true;
  }
  return fail(error, "neither web_graphics_url nor remote_desktop_addr");
}

bool read_trickle_notice(const std::string& text, bool& trickle, bool& upload,
                         std::string& error) {
  static const std::string TRICKLE = "<have_new_trickle_up/>\n";
  static const std::string UPLOAD = "<have_new_upload_file/>\n";
  if (text == TRICKLE || text == UPLOAD || text == TRICKLE + UPLOAD) {
    trickle = text.compare(0, TRICKLE.size(), TRICKLE) == 0;
    upload = text.find(UPLOAD) != std::string::npos;
    return true;
  }
  return fail(error, "not a trickle-up or upload notice");
}

bool read_trickle_file(const std::string& content, std::string& variety, std::string& body,
                       std::string& error) {
  static const std::string START = "<variety>", END = "</variety>\n";
  if (content.compare(0, START.size(), START) != 0) {
    return fail(error, "trickle_up.xml does not start with <variety>");
  }
  size_t end = content.find(END, START.size());
  if (end == std::string::npos) return fail(error, "trickle_up.xml has no </variety> line end");
  variety = content.substr(START.size(), end - START.size());
  if (variety.find('\n') != std::string::npos || variety.find('<') != std::string::npos) {
    return fail(error, "trickle_up.xml has a broken variety");
  }
  body = content.substr(end + END.size());
  return true;
}

bool read_finish_file(const std::string& content, FINISH_INFO& out, std::string& error) {
  std::vector<std::string> lines;
  if (!split_lines(content, lines, error)) return false;
  FINISH_INFO info;
  if (!whole_int(lines[0], info.status)) {
    return fail(error, "status line \"" + lines[0] + "\" is not an integer");
  }
  if (lines.size() == 2) return fail(error, "message line without its notice line");
  if (lines.size() >= 3) {
    const std::string& last = lines.back();
    if (last != "notice" && !last.empty()) {
      return fail(error, "last line \"" + last + "\" is neither \"notice\" nor empty");
    }
    info.has_message = true;
    info.message = join_lines(lines, 1, lines.size() - 1);
    info.notice = last == "notice";
  }
  out = info;
  return true;
}

bool read_temporary_exit_file(const std::string& content, TEMPORARY_EXIT_INFO& out,
                              std::string& error) {
  std::vector<std::string> lines;
  if (!split_lines(content, lines, error)) return false;
  TEMPORARY_EXIT_INFO info;
  if (!whole_int(lines[0], info.delay)) {
    return fail(error, "delay line \"" + lines[0] + "\" is not an integer");
  }
  if (lines.size() >= 2) {
    info.notice = lines.size() >= 3 && lines.back() == "notice";
    info.has_reason = true;
    info.reason = join_lines(lines, 1, info.notice ? lines.size() - 1 : lines.size());
  }
  out = info;
  return true;
}
