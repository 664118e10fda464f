// A small element tree for the stand-in's own XML files ("VirtualBox.xml",
// the machines' ".vbox" files): elements with attributes, children and text.
// It reads what it writes; it is not a general XML parser (no DTDs, no CDATA).
#ifndef KAVLOR_TOOLS_VBOXMANAGE_XML_TREE_H
#define KAVLOR_TOOLS_VBOXMANAGE_XML_TREE_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vboxsim {

struct XML_NODE {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attrs;
  std::vector<XML_NODE> children;
  std::string text;

  // The attribute's value, or fallback when it is absent.
  std::string attr(const std::string& key, const std::string& fallback = "") const;
  long long attr_int(const std::string& key, long long fallback) const;
  bool attr_bool(const std::string& key, bool fallback) const;
  void set(const std::string& key, const std::string& value);
  void set(const std::string& key, long long value);
  void set_bool(const std::string& key, bool value);
  XML_NODE& add(const std::string& child_name);
  // First child of that name, or null.
  const XML_NODE* child(const std::string& child_name) const;
};

// Indented XML with an "<?xml ...?>" declaration.
std::string xml_write(const XML_NODE& root);
// Parses a document into root; ERR_XML_PARSE on malformed input.
int xml_read(const std::string& text, XML_NODE& root);

std::string xml_escape_text(const std::string& s);

}  // namespace vboxsim

#endif
