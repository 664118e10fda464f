/*
 * Feeds small documents to XML_PARSER and checks the items it hands out, its typed readers and its
 * element skipper, then checks TEXT_IO by itself. A test wraps its document in an XmlSource, moves
 * the parser onto an item with next_token, calls the reader under test and often drains the
 * remainder through rest() to see how far the source advanced. Mind the opposite result
 * conventions: next_token returns false when it has an item, while expect_root and the parse_
 * readers return true on success. The readers check the tag already in token, so their tests read
 * the start tag first.
 */
#include "lib/xml_parser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/testing/text_file.h"

namespace {

// A parser over an in-memory document, closed whatever the test does.
class XmlSource {
 public:
  explicit XmlSource(std::string text) : file_(std::move(text)), io_(file_.get()), parser_(&io_) {}

  XML_PARSER& parser() { return parser_; }
  // Lends the handle to tests that read without the parser; file_ keeps ownership, so callers must
  // not close it.
  FILE* file() { return file_.get(); }

  // The items left, tags marked with <>, so a test can see where the
  // source stands.
  std::string rest() {
    std::string items;
    // The loop ends alike at the end of input and at a broken item, so the result shows only what
    // came before the stop. No attribute buffer is passed, which is why an XML declaration comes
    // out as its bare name.
    while (!parser_.next_token()) {
      items += parser_.token_is_tag ? "<" + std::string(parser_.token) + ">" : parser_.token;
    }
    return items;
  }

 private:
  // Declaration order matters: members are initialised in this order, io_ takes the handle from
  // file_, and parser_ takes the address of io_. Destruction runs in reverse, so the file outlives
  // both of its users.
  TEXT_FILE file_;
  TEXT_IO io_;
  XML_PARSER parser_;
};

// A slash goes to the token even when it stands among the attributes: in the row with x/y the
// token becomes v/ and the attribute text loses the slash. Comments and CDATA sections may end in
// a longer run of dashes or brackets, where only the last ones close them. The 0xa0 bytes must
// survive trimming, as they are data here and not white space.
TEST(XmlParser, TokensKeepTheSlashesAndDropTheAttributes) {
  struct Case {
    const char* xml;
    const char* token;
    bool is_tag;
    const char* attrs;
  } cases[] = {
      {"<proxy_info>", "proxy_info", true, ""},
      {"</proxy_info>", "/proxy_info", true, ""},
      {"<use_socks_proxy/>", "use_socks_proxy/", true, ""},
      {"<use_socks_proxy />", "use_socks_proxy/", true, ""},
      {"<venue name=\"home\">", "venue", true, "name=\"home\""},
      {"<a b=\"1\"  c='2'>", "a", true, "b=\"1\"  c='2'"},
      {"<?xml version=\"1.0\"?>", "?xml", true, "version=\"1.0\"?"},
      {"<v n=\"x/y\">", "v/", true, "n=\"xy\""},
      {"  \n\t<a>", "a", true, ""},
      {"  some text  <a>", "some text", false, ""},
      {"<![CDATA[  a < b ]]>", "a < b", false, ""},
      {"<![CDATA[]]]>", "]", false, ""},
      {"<!-- note --><a>", "a", true, ""},
      {"<!---->x<", "x", false, ""},
      {"<!-- a -- b --->x<", "x", false, ""},
      {"\xc3\xa9t\xc3\xa9<", "\xc3\xa9t\xc3\xa9", false, ""},
      {"\xa0x\xa0<", "\xa0x\xa0", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    XmlSource src(c.xml);
    // Filled beforehand so that rows expecting an empty string prove that next_token clears the
    // buffer for text and for tags without attributes.
    char attrs[64] = "stale";
    ASSERT_FALSE(src.parser().next_token(attrs, sizeof attrs));
    EXPECT_STREQ(src.parser().token, c.token);
    EXPECT_EQ(src.parser().token_is_tag, c.is_tag);
    EXPECT_STREQ(attrs, c.attrs);
  }
}

// Five bytes hold four characters and the terminator, so the attribute text is cut to its first
// four. Losing the remainder is no error, and the tag is still read to its end, as the x that
// follows shows.
TEST(XmlParser, AttributesBeyondTheirBufferAreDropped) {
  XmlSource src("<venue name=\"home\">x<");
  char attrs[5];
  ASSERT_FALSE(src.parser().next_token(attrs, sizeof attrs));
  EXPECT_STREQ(src.parser().token, "venue");
  EXPECT_STREQ(attrs, "name");
  EXPECT_EQ(src.rest(), "x");
}

// The slashes after the space are added to the token, not to the attributes: one letter and 4095
// slashes make 4096 characters, one more than the token takes. The call fails, yet the attribute
// text gathered so far must be a terminated string.
TEST(XmlParser, AttributesStayTerminatedWhenTheTagOverflows) {
  XmlSource src("<a bc" + std::string(4095, '/') + ">");
  char attrs[16];
  // With no zero byte left in the buffer, the string comparison below can pass only if the parser
  // wrote the terminator.
  std::memset(attrs, 'z', sizeof attrs);
  EXPECT_TRUE(src.parser().next_token(attrs, sizeof attrs));
  EXPECT_STREQ(attrs, "bc");
}

TEST(XmlParser, ReadsADocumentItemByItem) {
  XmlSource src("<?xml version=\"1.0\"?>\n<r>\n  <a>  hello world \n</a>\n<b/>\n</r>\n");
  EXPECT_EQ(src.rest(), "<?xml><r><a>hello world</a><b/></r>");
}

// Each broken row starts with a good tag, so the expected items show that the failure hits the
// second item and that the parser did not resume at a later tag. Text counts as an item only when
// another tag opens after it, hence the lost tail in the third row.
TEST(XmlParser, StopsAtTheEndAndAtBrokenItems) {
  const std::string long_name(4096, 'n');
  const std::string long_cdata = "<![CDATA[" + std::string(5000, 'c') + "]]>";
  struct Case {
    const char* what;
    // A std::string with an explicit length, as a plain C string would end at the NUL byte: three
    // characters, the NUL and three more make 7.
    std::string xml;
    std::string items;  // what next_token hands out before it stops
  } cases[] = {
      {"empty", "", ""},
      {"white space only", " \n\t ", ""},
      {"text without a following tag", "<a>tail", "<a>"},
      {"tag cut by the end", "<a><b", "<a>"},
      {"comment cut by the end", "<a><!-- never closed", "<a>"},
      {"CDATA cut by the end", "<a><![CDATA[ x ]]", "<a>"},
      {"tag name of 4096 characters", "<a><" + long_name + "><b>", "<a>"},
      {"CDATA longer than the token", "<a>" + long_cdata + "<b>", "<a>"},
      {"NUL byte", std::string("<a>\0<b>", 7), "<a>"},
      {"NUL byte inside a tag", std::string("<a><b\0>", 7), "<a>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XmlSource src(c.xml);
    EXPECT_EQ(src.rest(), c.items);
  }
}

// Two limits apply. Text of up to 4095 characters is accepted but handed out cut to 246, with the
// excess consumed, so 300 characters give 246 and the next item is the tag. At 4096 characters the
// read fails and token keeps the first 4095.
TEST(XmlParser, LongTextIsCutTo246AndOverlongTextFails) {
  struct Case {
    size_t length;
    bool fits;
  } cases[] = {{246, true}, {300, true}, {4095, true}, {4096, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string text(c.length, 'x');
    XmlSource src(text + "<a>");
    EXPECT_EQ(src.parser().next_token(), !c.fits);
    if (c.fits) {
      EXPECT_EQ(std::string(src.parser().token), text.substr(0, 246));
      EXPECT_EQ(src.rest(), "<a>");
    } else {
      EXPECT_EQ(std::string(src.parser().token), text.substr(0, 4095));
    }
  }
}

// Both comments are far longer than the 4095 characters a token can take, so they must be skipped
// without being stored. The second is a long run of dashes followed by spaces, which must not
// count as its end.
TEST(XmlParser, CommentsOfAnyLengthAreInvisible) {
  std::string body(200000, '-');
  body[0] = ' ';
  XmlSource src("<!--" + std::string(100000, 'c') + "--><a><!--" + body + "  -->5</a>");
  EXPECT_EQ(src.rest(), "<a>5</a>");
}

// Comments may stand before and after the declaration, but a second declaration, text or another
// tag in front of the root makes the call fail. A self-closing root is refused too.
TEST(XmlParser, ExpectRootSkipsOneDeclaration) {
  struct Case {
    const char* xml;
    bool ok;
  } cases[] = {
      {"<root>", true},
      {"<?xml version=\"1.0\"?>\n<root>", true},
      {"<!-- made by hand -->\n<?xml version=\"1.0\"?><!-- x --><root>", true},
      {"<root/>", false},
      {"<other>", false},
      {"<?xml version=\"1.0\"?><?xml version=\"1.0\"?><root>", false},
      {"<?xml version=\"1.0\"?>", false},
      {"<?xml version=\"1.0\"?>text<root>", false},
      {"text<root>", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    XmlSource src(c.xml);
    EXPECT_EQ(src.parser().expect_root("root"), c.ok);
    // The token is empty after success and failure alike, so a caller can't read the root's name
    // from it.
    EXPECT_STREQ(src.parser().token, "");
  }
}

// The name matches, so only its length can cause the refusal. At 300 characters it is far below
// the 4096 at which next_token fails, which means expect_root has a tighter limit of its own.
TEST(XmlParser, ExpectRootRejectsARootTagThatDoesNotFit) {
  std::string name(300, 'r');
  XmlSource src("<" + name + ">");
  EXPECT_FALSE(src.parser().expect_root(name.c_str()));
}

// Runs a numeric reader on a document whose first item is the element.
template <typename T>
struct NumberCase {
  std::string xml;
  bool ok;
  // Compared only when ok is true; the zeros in failing rows are placeholders.
  T value;
};

// Passing the reader as a member pointer lets one loop serve the four numeric types. The untouched
// value must differ from the results expected of successful rows, or a reader that stored nothing
// would go unnoticed.
template <typename T>
void check_reader(const std::vector<NumberCase<T>>& cases,
                  bool (XML_PARSER::*reader)(const char*, T&), T untouched) {
  for (const NumberCase<T>& c : cases) {
    SCOPED_TRACE(c.xml);
    XmlSource src(c.xml);
    // Moves onto the start tag, which the reader then compares with the name it is given; the row
    // that opens with b fails for that reason.
    ASSERT_FALSE(src.parser().next_token());
    T value = untouched;
    EXPECT_EQ((src.parser().*reader)("a", value), c.ok);
    EXPECT_EQ(value, c.ok ? c.value : untouched);
  }
}

// The base follows the prefix: 010 is octal 8, 0x1F is 31, and 08 fails because 8 is no octal
// digit. An empty element gives 0, but the self-closing form is refused. The rows of zeros mark
// the length limit: 254 zeros and a 1 make 255 characters and pass, one more zero fails although
// the value is still 1.
TEST(XmlParser, ParseIntTakesWholeSigned32BitValues) {
  check_reader<int32_t>(
      {
          {"<a>  12  </a>", true, 12},
          {"<a>\n-7\n</a >", true, -7},
          {"<a>010</a>", true, 8},
          {"<a>0x1F</a>", true, 31},
          {"<a>+3</a>", true, 3},
          {"<a></a>", true, 0},
          {"<a><!-- note -->5<!-- more --></a>", true, 5},
          {"<a><![CDATA[ 9 ]]></a>", true, 9},
          {"<a>2147483647</a>", true, INT32_MAX},
          {"<a>-2147483648</a>", true, INT32_MIN},
          {"<a>2147483648</a>", false, 0},
          {"<a>-2147483649</a>", false, 0},
          {"<a>99999999999999999999</a>", false, 0},
          {"<a>12x</a>", false, 0},
          {"<a>08</a>", false, 0},
          {"<a>0x</a>", false, 0},
          {"<a>1 2</a>", false, 0},
          {"<a>x</a>", false, 0},
          {"<a/>", false, 0},
          {"<a />", false, 0},
          {"<a>5</b>", false, 0},
          {"<a>5<b/></a>", false, 0},
          {"<a><b/>5</a>", false, 0},
          {"<a>5", false, 0},
          {"<a>", false, 0},
          {"<a>" + std::string(254, '0') + "1</a>", true, 1},
          {"<a>" + std::string(255, '0') + "1</a>", false, 0},
          {"<b>5</b>", false, 0},
      },
      &XML_PARSER::parse_int, int32_t{-99});
}

// A minus sign wraps modulo 2 to the 32nd, so -1 reads as 4294967295, but a magnitude of
// 4294967296 is out of range with either sign.
TEST(XmlParser, ParseUlongTakesUnsigned32BitValues) {
  check_reader<uint32_t>(
      {
          {"<a>4294967295</a>", true, UINT32_MAX},
          {"<a>0x10</a>", true, 16},
          {"<a></a>", true, 0},
          {"<a>-1</a>", true, UINT32_MAX},
          {"<a>4294967296</a>", false, 0},
          {"<a>-4294967296</a>", false, 0},
          {"<a>1.5</a>", false, 0},
      },
      &XML_PARSER::parse_ulong, uint32_t{7});
}

// The row with 4294967296 would come out as 0 if the value passed through 32 bits on its way.
TEST(XmlParser, ParseUlonglongTakesUnsigned64BitValues) {
  check_reader<uint64_t>(
      {
          {"<a>18446744073709551615</a>", true, UINT64_MAX},
          {"<a>4294967296</a>", true, 4294967296ULL},
          {"<a></a>", true, 0},
          {"<a>18446744073709551616</a>", false, 0},
          {"<a>12 kB</a>", false, 0},
      },
      &XML_PARSER::parse_ulonglong, uint64_t{7});
}

// The expected values are exactly representable in binary, so plain equality is enough. 1e999
// exceeds the range of a double and fails instead of giving infinity.
TEST(XmlParser, ParseDoubleTakesWholeFloatingPointValues) {
  check_reader<double>(
      {
          {"<a>1.5</a>", true, 1.5},
          {"<a>  -2e3 </a>", true, -2000.0},
          {"<a>7</a>", true, 7.0},
          {"<a></a>", true, 0.0},
          {"<a>1e999</a>", false, 0.0},
          {"<a>1.5x</a>", false, 0.0},
          {"<a>1,5</a>", false, 0.0},
      },
      &XML_PARSER::parse_double, -1.25);
}

// Differs from parse_int in three ways: the self-closing form means true, an empty element fails,
// and a number too large for an integer type still counts as nonzero.
TEST(XmlParser, ParseBoolWantsANumberOrTheSelfClosingForm) {
  struct Case {
    const char* xml;
    bool ok;
    bool value;
  } cases[] = {
      {"<b/>", true, true},
      {"<b />", true, true},
      {"<b>1</b>", true, true},
      {"<b>7</b>", true, true},
      {"<b>0</b>", true, false},
      {"<b>0x0</b>", true, false},
      {"<b>99999999999999999999</b>", true, true},
      {"<b>yes</b>", false, false},
      {"<b>1x</b>", false, false},
      {"<b></b>", false, false},
      {"<b>1</c>", false, false},
      {"<c/>", false, false},
  };
  // A bool has no spare value to mark it as unwritten, so the rows run over both starting values;
  // a failing read must preserve each.
  for (bool untouched : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.xml) + (untouched ? " over true" : " over false"));
      XmlSource src(c.xml);
      ASSERT_FALSE(src.parser().next_token());
      bool value = untouched;
      EXPECT_EQ(src.parser().parse_bool("b", value), c.ok);
      EXPECT_EQ(value, c.ok ? c.value : untouched);
    }
  }
}

// The self-closing form has no end tag to wait for; reading one item further would swallow the
// start of the next element.
TEST(XmlParser, SelfClosingBoolReadsNothingMore) {
  XmlSource src("<b/><c>1</c>");
  ASSERT_FALSE(src.parser().next_token());
  bool value = false;
  ASSERT_TRUE(src.parser().parse_bool("b", value));
  EXPECT_EQ(src.rest(), "<c>1</c>");
}

// References are decoded in plain text and kept literally in CDATA. Reference 233 becomes the
// single byte 0xe9, not a UTF-8 pair. A length of 4 leaves room for three characters: abcd fails,
// but its first three are still stored.
TEST(XmlParser, ParseStrUnescapesTextButNotCdata) {
  struct Case {
    const char* xml;
    size_t len;
    bool ok;
    // Null means that the buffer's content after the failure is not checked.
    const char* value;
  } cases[] = {
      {"<s>x &lt; y</s>", 64, true, "x < y"},
      {"<s>  hello  world \n</s>", 64, true, "hello  world"},
      {"<s><![CDATA[ x < y & z ]]></s>", 64, true, "x < y & z"},
      {"<s><![CDATA[&lt;]]></s>", 64, true, "&lt;"},
      {"<s>caf&#233;</s>", 64, true, "caf\xe9"},
      {"<s></s>", 64, true, ""},
      {"<s/>", 64, true, ""},
      {"<s />", 64, true, ""},
      {"<s>abc</s>", 4, true, "abc"},
      {"<s>abcd</s>", 4, false, "abc"},
      {"<s>a<b/>c</s>", 64, false, nullptr},
      {"<s><b/></s>", 64, false, nullptr},
      {"<s>x</t>", 64, false, nullptr},
      {"<s>x", 64, false, nullptr},
      {"<t>x</t>", 64, false, "untouched"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    XmlSource src(c.xml);
    ASSERT_FALSE(src.parser().next_token());
    char buf[64] = "untouched";
    EXPECT_EQ(src.parser().parse_str("s", buf, c.len), c.ok);
    if (c.value) {
      EXPECT_STREQ(buf, c.value);
    }
  }
}

// One character over the limit fails and leaves the string as it was, unlike parse_str, which
// stores the part that fits.
TEST(XmlParser, ParseStringHoldsUpTo262143Characters) {
  struct Case {
    size_t length;
    bool ok;
  } cases[] = {{262143, true}, {262144, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string value(c.length, 'v');
    XmlSource src("<s>" + value + "</s>");
    ASSERT_FALSE(src.parser().next_token());
    std::string out = "untouched";
    EXPECT_EQ(src.parser().parse_string("s", out), c.ok);
    EXPECT_EQ(out, c.ok ? value : "untouched");
  }
}

TEST(XmlParser, ParseStringFormsOfEmptyAndEscapedValues) {
  struct Case {
    const char* xml;
    bool ok;
    const char* value;
  } cases[] = {
      {"<s>a &amp; b</s>", true, "a & b"},
      {"<s/>", true, ""},
      {"<s></s>", true, ""},
      {"<t>x</t>", false, "untouched"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    XmlSource src(c.xml);
    ASSERT_FALSE(src.parser().next_token());
    std::string out = "untouched";
    EXPECT_EQ(src.parser().parse_string("s", out), c.ok);
    EXPECT_EQ(out, c.value);
  }
}

// The end tag is the last item read, so token_is_tag must turn true again, while token still names
// the start tag. Callers can therefore use token after a reader returns.
TEST(XmlParser, ReadersLeaveTokenAndSetTheKindOfTheLastItem) {
  XmlSource src("<a>5</a>");
  ASSERT_FALSE(src.parser().next_token());
  src.parser().token_is_tag = false;
  int32_t value = 0;
  ASSERT_TRUE(src.parser().parse_int("a", value));
  EXPECT_STREQ(src.parser().token, "a");
  EXPECT_TRUE(src.parser().token_is_tag);
}

// The text has been consumed when the conversion fails, but the end tag has not. Skipping by the
// name still in token then uses up that end tag and stops before the next element.
TEST(XmlParser, FailedConversionLeavesTheEndTagForTheSkipper) {
  XmlSource src("<a>12x</a><b>1</b>");
  ASSERT_FALSE(src.parser().next_token());
  int32_t value = 0;
  ASSERT_FALSE(src.parser().parse_int("a", value));
  src.parser().skip_element(src.parser().token, false, "test");
  EXPECT_EQ(src.rest(), "<b>1</b>");
}

// Elements of the same name nest, so the inner end tag does not stop the skip, and end tags inside
// comments or CDATA do not count. A stray end tag is ignored, but an inner element that is never
// closed carries the skip to the end of input.
TEST(XmlParser, SkipElementLeavesTheSourceAfterTheEndTag) {
  struct Case {
    std::string xml;
    std::string rest;
  } cases[] = {
      {"<x><y>1</y><z/></x>after<", "after"},
      {"<x/>after<", "after"},
      {"<x><x>in</x>still in</x>after<", "after"},
      {"<x><!-- </x> --></x>after<", "after"},
      {"<x><![CDATA[ </x> ]]></x>after<", "after"},
      {"<x><" + std::string(300, 'q') + "></x>after<", "after"},
      {"<x></y></x>after<", "after"},
      {"<x><y>1</x>never closed<", ""},
      {"<x>1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    XmlSource src(c.xml);
    ASSERT_FALSE(src.parser().next_token());
    // The name passed is the parser's own token, so the skip must work without a separate copy
    // from the caller.
    src.parser().skip_element(src.parser().token, false, "test");
    EXPECT_EQ(src.rest(), c.rest);
  }
}

// Guards against a skip whose stack use grows with each of the 200000 open levels. None is closed,
// so the skip runs to the end and next_token then finds nothing.
TEST(XmlParser, SkipElementSurvivesDeepNesting) {
  std::string xml;
  for (int i = 0; i < 200000; i++) xml += "<a>";
  XmlSource src("<x>" + xml);
  ASSERT_FALSE(src.parser().next_token());
  src.parser().skip_element("x", false, "test");
  EXPECT_TRUE(src.parser().next_token());
}

TEST(XmlParser, SkipElementReportsWhenVerbose) {
  XmlSource src("<x>1</x>");
  ASSERT_FALSE(src.parser().next_token());
  testing::internal::CaptureStderr();
  src.parser().skip_element("x", true, "init_data.xml");
  std::string message = testing::internal::GetCapturedStderr();
  // Searched for as a substring because the message has a prefix before the colon that this test
  // leaves open.
  EXPECT_NE(message.find(": Unrecognized XML tag '<x>' in init_data.xml; skipping\n"),
            std::string::npos)
      << message;
}

TEST(TextIo, PrintWritesFormattedText) {
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  TEXT_IO out(f);
  // Nine characters and the newline: print returns the number written, as printf does.
  EXPECT_EQ(out.print("<%s>%d</%s>\n", "a", 42, "a"), 10);
  // A stream must be repositioned between writing and reading; rewind does that and flushes the
  // output.
  std::rewind(f);
  char line[32] = "";
  ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
  EXPECT_STREQ(line, "<a>42</a>\n");
  std::fclose(f);
}

// Byte 0xff must arrive as 255, since a signed char would turn it into -1, the usual value of EOF.
// The NUL reads as EOF although a z follows it.
TEST(TextIo, NulByteEndsTheInputAndHighBytesAreData) {
  std::string text("\xff\x01\0z", 4);
  XmlSource src(text);
  TEXT_IO io(src.file());
  EXPECT_EQ(io.read_char(), 0xff);
  io.unread_char(0xff);
  EXPECT_EQ(io.read_char(), 0xff);
  EXPECT_EQ(io.read_char(), 0x01);
  EXPECT_EQ(io.read_char(), EOF);
}

}  // namespace
