/*
 * Runs tables of inputs through xml_escape and xml_unescape, first separately and then as a round
 * trip. The expected strings pin down which bytes are escaped, dropped or kept, where a short
 * buffer cuts the output, and how malformed references are read.
 */
#include <gtest/gtest.h>

#include <string>

#include "lib/xml_parser.h"

namespace {

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}

TEST(XmlEscape, EscapesMarkupControlAndHighBytes) {
  // The literals with control bytes are split because a hex escape would otherwise swallow a
  // following letter such as b.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a<b&c>d", "a&lt;b&amp;c>d"},
      {"'quoted' \"text\"", "'quoted' \"text\""},
      {"\t", "&#9;"},
      {"a\nb\r", "a&#10;b&#13;"},
      {"\xe9", "&#233;"},
      {"\x80\xff", "&#128;&#255;"},
      {"a\x01" "b\x1f" "c\x7f", "abc\x7f"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    char out[256];
    xml_escape(c.in, out, sizeof out);
    EXPECT_STREQ(out, c.out);
  }
}

TEST(XmlEscape, CutsOutputThatWouldNotFit) {
  // With length 10 the loop stops once n exceeds 2, so three letters come out. Ten "&#255;" need
  // 61 bytes with the NUL, yet length 61 stops after nine, since 54 exceeds 53.
  struct Case {
    std::string in;
    size_t len;
    std::string out;
  } cases[] = {
      // Stops once the output has grown past len - 8.
      {"aaaaaaaaaa", 10, "aaa"},
      {"<<<<", 12, "&lt;&lt;"},
      // A buffer shorter than 8 bytes still never overflows.
      {"<<", 4, ""},
      {"ab", 2, "a"},
      {"ab", 1, ""},
      // Six bytes per input byte and two more always suffice.
      {std::string(10, '\xff'), 62, repeat("&#255;", 10)},
      {std::string(10, '\xff'), 61, repeat("&#255;", 9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in + " into " + std::to_string(c.len));
    // The 16 extra '#' bytes must survive, which shows that nothing is written past len.
    std::string out(c.len + 16, '#');
    xml_escape(c.in.c_str(), &out[0], c.len);
    EXPECT_STREQ(out.c_str(), c.out.c_str());
    EXPECT_EQ(out.substr(c.len), std::string(16, '#'));
  }
}

TEST(XmlUnescape, UndoesEntitiesAndDecimalReferences) {
  // Numbers wrap modulo 256, so 321 gives 65, 'A'. A reference without digits gives a NUL, where
  // the comparison ends.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"&lt;&gt;&amp;&quot;&apos;&#65;&zz;", "<>&\"'A&zz;"},
      {"&amp;lt;", "&lt;"},
      {"a & b", "a & b"},
      {"tail&", "tail&"},
      {"&lt", "&lt"},
      {"&#321;", "A"},
      {"&#65 and more; rest", "A rest"},
      {"&#65", "A"},
      {"&#99999999999999999999;", "\xff"},
      {"x&#x41;y", "x"},
      {"x&#;y", "x"},
      {"caf&#233;", "caf\xe9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string buf = c.in;
    xml_unescape(&buf[0]);
    EXPECT_STREQ(buf.c_str(), c.out);
  }
}

TEST(XmlUnescape, UndoesWhatXmlEscapeDid) {
  std::string text;
  for (int c = 1; c < 256; c++) {
    // Other control bytes are left out because escaping drops them and they could not come back.
    if (c >= 32 || c == '\t' || c == '\n' || c == '\r') text += static_cast<char>(c);
  }
  std::string escaped(text.size() * 6 + 2, '\0');
  xml_escape(text.c_str(), &escaped[0], escaped.size());
  xml_unescape(&escaped[0]);
  EXPECT_STREQ(escaped.c_str(), text.c_str());
}

}  // namespace
