/*
 * Turns an element tree into indented XML text and back. Writing is a recursive walk that appends
 * to one string; reading is recursive descent over the text, where the parsing steps share one
 * position and move it past what they accept. A step that meets malformed input returns false,
 * which passes up unchanged until the top turns it into ERR_XML_PARSE. Both directions keep text
 * only for elements without children, so the indentation between child elements never becomes
 * data.
 */
#include "tools/vboxmanage/xml_tree.h"

#include <cctype>
#include <cstdlib>

#include "lib/error_numbers.h"

namespace vboxsim {

std::string XML_NODE::attr(const std::string& key, const std::string& fallback) const {
  for (const auto& a : attrs) {
    if (a.first == key) return a.second;
  }
  return fallback;
}

long long XML_NODE::attr_int(const std::string& key, long long fallback) const {
  std::string v = attr(key);
  if (v.empty()) return fallback;
  return strtoll(v.c_str(), nullptr, 10);
}

// Only the exact text "true" is true; fallback serves absent or empty values, so "1" gives false
// even when fallback is true.
bool XML_NODE::attr_bool(const std::string& key, bool fallback) const {
  std::string v = attr(key);
  if (v.empty()) return fallback;
  return v == "true";
}

void XML_NODE::set(const std::string& key, const std::string& value) {
  for (auto& a : attrs) {
    if (a.first == key) {
      a.second = value;
      return;
    }
  }
  attrs.emplace_back(key, value);
}

void XML_NODE::set(const std::string& key, long long value) { set(key, std::to_string(value)); }

// As a bool overload of set() this would also catch string literals, because pointer to bool ranks
// above the conversion to std::string.
void XML_NODE::set_bool(const std::string& key, bool value) { set(key, value ? "true" : "false"); }

// The reference points into children: another add() on the same node may reallocate the vector and
// leave it dangling.
XML_NODE& XML_NODE::add(const std::string& child_name) {
  children.emplace_back();
  children.back().name = child_name;
  return children.back();
}

const XML_NODE* XML_NODE::child(const std::string& child_name) const {
  for (const XML_NODE& c : children) {
    if (c.name == child_name) return &c;
  }
  return nullptr;
}

std::string xml_escape_text(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\n': out += "&#10;"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {

void write_node(const XML_NODE& n, int depth, std::string& out) {
  std::string indent(static_cast<size_t>(depth) * 2, ' ');
  out += indent + "<" + n.name;
  for (const auto& a : n.attrs) out += " " + a.first + "=\"" + xml_escape_text(a.second) + "\"";
  if (n.children.empty() && n.text.empty()) {
    out += "/>\n";
    return;
  }
  out += ">";
  // Leaf text sits directly between its tags, since an added line break or indent would be read
  // back as part of it.
  if (n.children.empty()) {
    out += xml_escape_text(n.text) + "</" + n.name + ">\n";
    return;
  }
  out += "\n";
  for (const XML_NODE& c : n.children) write_node(c, depth + 1, out);
  out += indent + "</" + n.name + ">\n";
}

// Works in one pass, so decoded output is not decoded again: "&amp;lt;" gives "&lt;", not "<".
std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    size_t semi = s.find(';', i);
    if (semi == std::string::npos) {
      out += s[i];
      continue;
    }
    std::string ent = s.substr(i + 1, semi - i - 1);
    if (ent == "amp") out += '&';
    else if (ent == "lt") out += '<';
    else if (ent == "gt") out += '>';
    else if (ent == "quot") out += '"';
    else if (ent == "apos") out += '\'';
    else if (!ent.empty() && ent[0] == '#') out += static_cast<char>(atoi(ent.c_str() + 1));
    else out += "&" + ent + ";";
    i = semi;
  }
  return out;
}

// Keeps a reference to the text, which must outlive it. p_ may reach t_.size() but not pass it, as
// compare() and substr() throw beyond that.
class READER {
 public:
  explicit READER(const std::string& t) : t_(t) {}

  int document(XML_NODE& root) {
    skip_misc();
    if (!element(root, 0)) return ERR_XML_PARSE;
    skip_misc();
    return p_ == t_.size() ? 0 : ERR_XML_PARSE;
  }

 private:
  void skip_space() {
    while (p_ < t_.size() && isspace(static_cast<unsigned char>(t_[p_]))) p_++;
  }

  // Declarations and comments between elements.
  void skip_misc() {
    for (;;) {
      skip_space();
      if (t_.compare(p_, 2, "<?") == 0) {
        size_t e = t_.find("?>", p_);
        p_ = e == std::string::npos ? t_.size() : e + 2;
      } else if (t_.compare(p_, 4, "<!--") == 0) {
        size_t e = t_.find("-->", p_);
        p_ = e == std::string::npos ? t_.size() : e + 3;
      } else {
        return;
      }
    }
  }

  bool name(std::string& out) {
    size_t s = p_;
    while (p_ < t_.size() && (isalnum(static_cast<unsigned char>(t_[p_])) || t_[p_] == '_' ||
                              t_[p_] == ':' || t_[p_] == '-' || t_[p_] == '.')) {
      p_++;
    }
    out = t_.substr(s, p_ - s);
    return !out.empty();
  }

  // On success p_ rests on the '/' or '>' without consuming it, which lets element() read t_[p_]
  // with no bounds check.
  bool attributes(XML_NODE& n) {
    for (;;) {
      skip_space();
      if (p_ >= t_.size()) return false;
      if (t_[p_] == '/' || t_[p_] == '>') return true;
      std::string key;
      if (!name(key)) return false;
      skip_space();
      if (p_ >= t_.size() || t_[p_] != '=') return false;
      p_++;
      skip_space();
      if (p_ >= t_.size() || (t_[p_] != '"' && t_[p_] != '\'')) return false;
      char q = t_[p_++];
      size_t e = t_.find(q, p_);
      if (e == std::string::npos) return false;
      n.attrs.emplace_back(key, unescape(t_.substr(p_, e - p_)));
      p_ = e + 1;
    }
  }

  bool element(XML_NODE& n, int depth) {
    // Bounds the recursion, and so the stack: the root has depth 0, so 65 nested levels pass and
    // the 66th fails.
    if (depth > 64 || p_ >= t_.size() || t_[p_] != '<') return false;
    p_++;
    if (!name(n.name) || !attributes(n)) return false;
    if (t_[p_] == '/') {
      p_++;
      if (p_ >= t_.size() || t_[p_] != '>') return false;
      p_++;
      return true;
    }
    p_++;
    return content(n, depth);
  }

  bool content(XML_NODE& n, int depth) {
    std::string text;
    for (;;) {
      size_t lt = t_.find('<', p_);
      if (lt == std::string::npos) return false;
      text += t_.substr(p_, lt - p_);
      p_ = lt;
      if (t_.compare(p_, 4, "<!--") == 0) {
        skip_misc();
        continue;
      }
      if (t_.compare(p_, 2, "</") == 0) {
        p_ += 2;
        std::string end;
        if (!name(end) || end != n.name) return false;
        skip_space();
        if (p_ >= t_.size() || t_[p_] != '>') return false;
        p_++;
        if (n.children.empty()) n.text = unescape(text);
        return true;
      }
      // The child is parsed in place. Growing n.children may move n's earlier children but not n
      // itself, so the reference n stays valid through the recursion.
      n.children.emplace_back();
      if (!element(n.children.back(), depth + 1)) return false;
    }
  }

  const std::string& t_;
  size_t p_ = 0;
};

}  // namespace

std::string xml_write(const XML_NODE& root) {
  std::string out = "<?xml version=\"1.0\"?>\n";
  write_node(root, 0, out);
  return out;
}

int xml_read(const std::string& text, XML_NODE& root) {
  // Clears leftovers first, since parsing appends attributes and children. After a failure root
  // holds whatever was parsed up to that point.
  root = XML_NODE();
  READER r(text);
  return r.document(root);
}

}  // namespace vboxsim
