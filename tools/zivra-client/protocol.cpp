/*
 * Checks and decodes the texts an application sends or leaves in files: status messages, graphics
 * replies, trickle and upload notices, trickle files and the two marker files. The public readers
 * share one pattern: they return true with the outputs filled, or false with the reason in error.
 * A status message is split into elements first, then its elements are checked one at a time for
 * duplicates, number form and order. The marker files go through split_lines, whose success
 * guarantees a first line to read. Formats are matched strictly, so small deviations are reported
 * and not tolerated.
 */
#include "tools/zivra-client/protocol.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Returns false so that a caller can set the reason and leave in one statement.
bool fail(std::string& error, const std::string& why) {
  error = why;
  return false;
}

// Accepts text that is a finite number from its first to its last character. The leading space
// test is needed because strtod skips white space; isfinite refuses "inf" and "nan", which strtod
// accepts. A range error such as "1e999" shows up in errno, hence the reset before the call. The
// output may be changed even when the result is false.
bool whole_double(const std::string& text, double& out) {
  if (text.empty() || isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  errno = 0;
  out = strtod(text.c_str(), &end);
  return errno == 0 && *end == '\0' && std::isfinite(out);
}

// Parses into a long long first, so that a value like 2147483648 is seen to exceed INT_MAX instead
// of being narrowed. Unlike whole_double it leaves the output alone on failure.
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
  // Empty text passes with no elements; read_status_message then refuses it for lack of
  // current_cpu_time.
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) return fail(error, "last line has no line end");
    std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    size_t close = line.find('>');
    // A '>' at index 1 means an empty name, "<>".
    if (line.size() < 2 || line[0] != '<' || close == std::string::npos || close == 1) {
      return fail(error, "line \"" + line + "\" is not an element");
    }
    std::string name = line.substr(1, close - 1);
    std::string end_tag = "</" + name + ">";
    // The size test comes first: it keeps the two tags from overlapping and the subtractions here
    // and below from wrapping. For "<a>1</a>" the '>' is at 2 and the end tag takes 4 of the 8
    // characters, which leaves 8 - 4 - 2 - 1 = 1 for the value.
    if (line.size() < close + 1 + end_tag.size() ||
        line.compare(line.size() - end_tag.size(), end_tag.size(), end_tag) != 0) {
      return fail(error, "line \"" + line + "\" does not end with " + end_tag);
    }
    std::string value = line.substr(close + 1, line.size() - end_tag.size() - close - 1);
    // Also catches two elements on one line: "<a>1</a><a>2</a>" starts and ends correctly but has
    // the value "1</a><a>2".
    if (value.find('<') != std::string::npos) {
      return fail(error, "element " + name + " holds markup");
    }
    out.emplace_back(name, value);
  }
  return true;
}

// The printf forms the runtime writes numbers in, exactly: "%e"
// (-d.dddddde+dd, the exponent of two digits or more), "%f" (-d...d.dddddd)
// and "%d" (-d...d, no leading zero). Hex floats, "inf", "nan", other
// precisions and white space are none of them.
bool digits(const std::string& s, size_t& i, size_t at_least, size_t at_most) {
  // Moves i past at most at_most digits and tells whether there were enough. A surplus digit is
  // left at i, where the caller's next test trips over it.
  size_t start = i;
  while (i < s.size() && isdigit(static_cast<unsigned char>(s[i])) && i - start < at_most) i++;
  return i - start >= at_least;
}

// For "1.500000e+02" this passes one digit, the point, six digits, 'e', the sign and two digits,
// ending at the size. The bounds tests before s[i++] matter because the text may stop anywhere.
bool is_e_form(const std::string& s) {
  size_t i = s.compare(0, 1, "-") == 0 ? 1 : 0;
  if (!digits(s, i, 1, 1) || i >= s.size() || s[i++] != '.' || !digits(s, i, 6, 6)) return false;
  if (i >= s.size() || s[i++] != 'e' || i >= s.size() || (s[i] != '+' && s[i] != '-')) return false;
  i++;
  return digits(s, i, 2, s.size()) && i == s.size();
}

// The integer part may have any length, as in "1024.000000". A seventh decimal is left over and
// fails the final comparison with the size.
bool is_f_form(const std::string& s) {
  size_t i = s.compare(0, 1, "-") == 0 ? 1 : 0;
  if (!digits(s, i, 1, s.size()) || i >= s.size() || s[i++] != '.') return false;
  return digits(s, i, 6, 6) && i == s.size();
}

// A leading zero is allowed when it is the sole digit: "0" passes, "007" does not.
bool is_d_form(const std::string& s) {
  size_t i = s.compare(0, 1, "-") == 0 ? 1 : 0;
  size_t first = i;
  if (!digits(s, i, 1, s.size()) || i != s.size()) return false;
  return s[first] != '0' || s.size() == first + 1;
}

enum class FORM { E, F };

// A number in its form. Any value the form can hold is accepted (a fraction
// a little above 1, a negative CPU time): the checker checks formats; what
// the values mean is for the transcript's reader to judge.
bool status_number(const std::string& name, const std::string& value, FORM form, double& out,
                   std::string& error) {
  // The form is tested apart from the conversion because strtod takes far more than printf writes,
  // such as "5" or hex. The conversion can still fail on a well-formed text: "1.000000e+999"
  // overflows.
  bool in_form = form == FORM::E ? is_e_form(value) : is_f_form(value);
  if (!in_form || !whole_double(value, out)) {
    return fail(error, name + " is not a number in " + (form == FORM::E ? "%e" : "%f") +
                           " form: \"" + value + "\"");
  }
  return true;
}

// Stores one element in the field its name selects. It may leave partial results in out on
// failure, so read_status_message hands it a local object. A new element needs a branch here and a
// place in STATUS_ORDER.
bool status_element(const std::string& name, const std::string& value, STATUS_VALUES& out,
                    std::string& error) {
  if (name == "current_cpu_time") {
    return status_number(name, value, FORM::E, out.current_cpu_time, error);
  }
  if (name == "checkpoint_cpu_time") {
    return status_number(name, value, FORM::E, out.checkpoint_cpu_time, error);
  }
  if (name == "fraction_done") {
    out.has_fraction_done = true;
    return status_number(name, value, FORM::E, out.fraction_done, error);
  }
  if (name == "bytes_sent") return status_number(name, value, FORM::F, out.bytes_sent, error);
  if (name == "bytes_received") {
    return status_number(name, value, FORM::F, out.bytes_received, error);
  }
  if (name == "want_network") {
    // The flag is told by the element's presence, so a value of "0" is an error and not a way to
    // say no.
    if (value != "1") return fail(error, "want_network is \"" + value + "\", not 1");
    out.want_network = true;
    return true;
  }
  if (name == "other_pid") {
    // is_d_form refuses "+5" and "007", which whole_int alone would accept.
    if (!is_d_form(value) || !whole_int(value, out.other_pid) || out.other_pid == 0) {
      return fail(error, "other_pid is not a process id: \"" + value + "\"");
    }
    return true;
  }
  return fail(error, "unknown element " + name);
}

// The elements of a status message in the one order both of the runtime's
// forms write them in (want_network comes only from the timer thread,
// other_pid only from zivra_report_app_status).
const char* const STATUS_ORDER[] = {"current_cpu_time", "checkpoint_cpu_time", "want_network",
                                    "fraction_done",    "other_pid",           "bytes_sent",
                                    "bytes_received"};

// The rank is the index in STATUS_ORDER, so want_network is 2 and fraction_done 3. Names that
// status_element accepted are all found; -1 is for others.
int status_rank(const std::string& name) {
  for (int i = 0; i < static_cast<int>(sizeof(STATUS_ORDER) / sizeof(STATUS_ORDER[0])); i++) {
    if (name == STATUS_ORDER[i]) return i;
  }
  return -1;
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
  // With empty content refused, success means at least one line, and the callers rely on that when
  // they read lines[0].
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

// Joins the half-open range from..to with line ends between the lines but none after the last; an
// empty range gives "".
std::string join_lines(const std::vector<std::string>& lines, size_t from, size_t to) {
  std::string text;
  for (size_t i = from; i < to; i++) {
    if (i > from) text += '\n';
    text += lines[i];
  }
  return text;
}

}  // namespace

// Works on a local copy and assigns out at the very end, so a refused message leaves the caller's
// values as they were.
bool read_status_message(const std::string& text, STATUS_VALUES& out, std::string& error) {
  STATUS_VALUES values;
  if (!split_element_lines(text, values.elements, error)) return false;
  int last_rank = -1;
  for (size_t i = 0; i < values.elements.size(); i++) {
    const auto& e = values.elements[i];
    // Checked before the rank, because a repeated element has an equal rank and would pass the
    // order test.
    for (size_t j = 0; j < i; j++) {
      if (values.elements[j].first == e.first) return fail(error, e.first + " appears twice");
    }
    if (!status_element(e.first, e.second, values, error)) return false;
    int rank = status_rank(e.first);
    // Optional elements may be missing, so ranks may skip but not fall: 0, 1, 3 is fine, 0, 3, 1
    // is not. The index i - 1 below is valid because the first element's rank can't be less than
    // -1.
    if (rank < last_rank) {
      return fail(error, e.first + " out of order (after " + values.elements[i - 1].first + ")");
    }
    last_rank = rank;
  }
  // These two are the required elements; the order test can't notice that they are absent.
  if (!has_element(values, "current_cpu_time")) return fail(error, "no current_cpu_time");
  if (!has_element(values, "checkpoint_cpu_time")) return fail(error, "no checkpoint_cpu_time");
  out = values;
  return true;
}

bool read_graphics_reply(const std::string& text, std::string& kind, std::string& value,
                         std::string& error) {
  for (const char* name : {"web_graphics_url", "remote_desktop_addr"}) {
    std::string start = std::string("<") + name + ">", end = std::string("</") + name + ">";
    // The start tag picks the kind. Once it matches, later errors are final and the other name is
    // not tried.
    if (text.compare(0, start.size(), start) != 0) continue;
    // The end tag must close the text, so even a line end after it is refused. The size test keeps
    // the length computed below from wrapping.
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
  // Three exact texts are allowed; with both notices the trickle comes first. The flags are set
  // together on success and left untouched otherwise.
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
  // The search includes the line end, so an end tag followed by other text on its line does not
  // count. For "<variety>v1</variety>\n<a/>" the variety is "v1" and the body "<a/>".
  size_t end = content.find(END, START.size());
  if (end == std::string::npos) return fail(error, "trickle_up.xml has no </variety> line end");
  variety = content.substr(START.size(), end - START.size());
  // The variety has to fit on the first line. It is already assigned when this test refuses it,
  // while body is not.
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
  // A message is followed by one more line, "notice" or an empty one, so a valid file has one line
  // or at least three.
  if (lines.size() == 2) return fail(error, "message line without its notice line");
  if (lines.size() >= 3) {
    const std::string& last = lines.back();
    if (last != "notice" && !last.empty()) {
      return fail(error, "last line \"" + last + "\" is neither \"notice\" nor empty");
    }
    info.has_message = true;
    // Leaves out the status and the closing line. "1\nbad input\nnotice\n" gives the message "bad
    // input" with notice set; an empty closing line gives the same message without it.
    info.message = join_lines(lines, 1, lines.size() - 1);
    info.notice = last == "notice";
  }
  out = info;
  return true;
}

// Differs from the finish file in that the closing "notice" line is optional: "600\nWaiting\n" is
// complete, with the reason "Waiting".
bool read_temporary_exit_file(const std::string& content, TEMPORARY_EXIT_INFO& out,
                              std::string& error) {
  std::vector<std::string> lines;
  if (!split_lines(content, lines, error)) return false;
  TEMPORARY_EXIT_INFO info;
  if (!whole_int(lines[0], info.delay)) {
    return fail(error, "delay line \"" + lines[0] + "\" is not an integer");
  }
  if (lines.size() >= 2) {
    // Needs three lines, so that in a file of two lines the word "notice" is taken as the reason
    // itself.
    info.notice = lines.size() >= 3 && lines.back() == "notice";
    info.has_reason = true;
    // The last line is dropped when it was the notice mark; otherwise it belongs to the reason.
    info.reason = join_lines(lines, 1, info.notice ? lines.size() - 1 : lines.size());
  }
  out = info;
  return true;
}
