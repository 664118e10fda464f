// The XML toolkit behind every file and message format of the system: a
// pull parser over a FILE, typed element readers, a skipper for unknown
// elements, escaping, and a few scanners that work on a text buffer.
//
// The dialect is small and flat: start tags, end tags, self-closing tags,
// comments, CDATA sections and character data. There is no tree and no
// attribute model beyond a raw attribute string. Every limit is a fixed-size
// buffer; an item that does not fit makes the read fail instead of overrunning.
//
// End of input, for every reading path here, is the end of the file or a NUL
// byte read from it. Bytes 0x80-0xFF are ordinary data.
#ifndef KAVLOR_LIB_XML_PARSER_H
#define KAVLOR_LIB_XML_PARSER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "lib/str_util.h"  // strip_whitespace, used with the parser's texts

// The text endpoint over an open FILE: read by the parser, written by the
// record writers. It owns nothing: the caller opens and closes the FILE.
struct TEXT_IO {
  FILE* file = nullptr;

  TEXT_IO() = default;
  explicit TEXT_IO(FILE* f) : file(f) {}

  void attach_file(FILE* f) { file = f; }

  // Formatted output to `file`; returns what vfprintf returns.
  int print(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // The next byte of `file` (0-255), or EOF at the end of the file or at a
  // NUL byte.
  int read_char();

  // Pushes `c` back so that the next read_char returns it (ungetc). EOF is
  // ignored.
  void unread_char(int c);
};

// The pull parser: hands out one item at a time, a tag or a piece of text.
// Its only position is the position of the FILE behind `source`.
struct XML_PARSER {
  static constexpr size_t TOKEN_SIZE = 4096;
  // next_token cuts longer tokens to this many characters.
  static constexpr size_t TOKEN_CUT = 246;
  // Size of the buffers the element readers and expect_root read items into:
  // a value or root tag may hold at most 255 characters.
  static constexpr size_t ITEM_SIZE = 256;
  // Size of the heap buffer of parse_string: at most 262,143 characters.
  static constexpr size_t STRING_SIZE = 262144;

  // The current item: a tag's name as written between '<' and the first
  // white space, every '/' kept ("/name" for an end tag, "name/" for a
  // self-closing one, "?xml" for the declaration), or a piece of text with
  // leading and trailing ASCII white space removed.
  char token[TOKEN_SIZE];
  bool token_is_tag;
  TEXT_IO* source;  // not owned

  explicit XML_PARSER(TEXT_IO* src);

  // Reads the next item into `token` and sets `token_is_tag`; comments are
  // skipped. Returns true when the caller must stop: end of input, or an item
  // that does not fit `token`. A token of 247-4095 characters is cut to 246.
  // With an attribute buffer, a tag's raw attribute string (the text after
  // the first white space, '/' excluded) is stored there, cut silently to
  // attr_len - 1 characters; the buffer is made empty for any other item.
  bool next_token(char* attrs = nullptr, size_t attr_len = 0);

  // `token` equals `name` exactly.
  bool token_is(const char* name) const;

  // Reads the first tag of a document, skipping one xml declaration, and
  // tells whether it is `name`. `token` is not changed.
  bool expect_root(const char* name);

  // Element readers. Each is called right after next_token produced a start
  // tag. When `token` is not the element asked for they return false at once,
  // consuming nothing; otherwise they read the value and the end tag and
  // return whether the element was well formed. They leave `token` alone but
  // set `token_is_tag` to the kind of the last item read. On failure the
  // destination is unchanged, except for parse_str (below).

  // Text element into buf (len bytes), XML escapes undone (CDATA kept as it
  // is). `<name/>` and `<name></name>` give "". A value longer than len - 1
  // characters fails, leaving its first len - 1 characters in buf.
  bool parse_str(const char* name, char* buf, size_t len);
  // The same into a string of at most 262,143 characters.
  bool parse_string(const char* name, std::string& out);

  // Numeric elements: the value is converted whole with base 0 (0x is
  // hexadecimal, a leading 0 octal), surrounding white space allowed; out of
  // range or trailing characters fail. `<name></name>` gives 0.
  bool parse_int(const char* name, int32_t& out);
  bool parse_ulong(const char* name, uint32_t& out);
  bool parse_ulonglong(const char* name, uint64_t& out);
  bool parse_double(const char* name, double& out);

  // `<name/>` gives true without reading anything; `<name>n</name>` gives
  // n != 0 for an integer n; `<name></name>` and non-numbers fail.
  bool parse_bool(const char* name, bool& out);

  // Skips the element whose start tag `name` was just read, with everything
  // nested in it, leaving the source right after its end tag (or at the end
  // of input). Returns at once when `name` holds a '/'. When `verbose`, first
  // writes "<time>: Unrecognized XML tag '<name>' in <where>; skipping" to
  // standard error.
  void skip_element(const char* name, bool verbose, const char* where);

 private:
  enum { VALUE_BAD, VALUE_EMPTY, VALUE_TEXT };
  // One item (comments skipped) into buf; sets token_is_tag for a tag, text
  // or CDATA and returns the scanner's item kind.
  int read_item(char* buf, size_t len, char* attr = nullptr, size_t attr_len = 0);
  // The item after the start tag of `name`, into value (ITEM_SIZE bytes).
  int read_value(const char* name, char* value);
  bool read_end_tag(const char* name);
  template <typename T>
  bool parse_number(const char* name, T& out);
};

// Escapes `in` for an XML element into out (len bytes): '<' and '&' as
// entities, tab, newline, carriage return and bytes 128-255 as "&#N;", other
// control bytes dropped. Stops once the output has grown past len - 8 bytes
// (or would not fit); the output is always NUL-terminated when len > 0. A
// buffer of six bytes per input byte and two more holds any text whole.
void xml_escape(const char* in, char* out, size_t len);

// Undoes &lt; &gt; &quot; &apos; &amp; and decimal "&#N;" references in place.
// A numeric reference gives the low 8 bits of N (0, which ends the text, when
// there are no digits); any other '&' stays as it is.
void xml_unescape(char* buf);

// Finds `tag` (given with its brackets, e.g. "<soft_link>") anywhere in text
// and copies what lies between the tag's '>' and the next '<' into out,
// cut to len - 1 characters, stripped and unescaped. False when the tag or
// either bracket is missing.
bool scan_str(const char* text, const char* tag, char* out, size_t len);
// The same into a string, at most 1023 characters.
bool scan_string(const char* text, const char* tag, std::string& out);

// Boolean element `name` (given bare) anywhere in text: "<name/>" or
// "<name />" is true; "<name>n" gives n != 0 for an integer n (trailing text
// allowed). False, with `out` unchanged, when the element is absent or the
// number out of range.
bool scan_bool(const char* text, const char* name, bool& out);

// The double-quoted value that follows the first occurrence of `attr` in
// text, cut to len - 1 characters; "" when there is none.
void scan_attr(const char* text, const char* attr, char* out, size_t len);

// Copies the element `name`, whose start tag has just been read from f, line
// by line (lines of up to 255 bytes) into a new malloc'ed string that begins
// with "<name>\n" and ends with "</name>\n" (text before the end tag on its
// line is dropped). Returns 0 and sets out, ERR_XML_PARSE at end of input
// before the end tag, ERR_MALLOC when memory runs out; on failure out is
// not touched. The caller frees the string.
int read_element_copy(FILE* f, const char* name, char*& out);

// Appends `text` to the malloc'ed string `str` (null counts as ""), growing it
// with realloc. Returns 0, or ERR_MALLOC with `str` unchanged.
int append_realloc(char*& str, const char* text);

#endif  // KAVLOR_LIB_XML_PARSER_H
