// One input of the XML fuzzer, shared by the fuzzer and by the unit test that
// replays the committed corpus in every ordinary test run.
#ifndef KAVLOR_FUZZ_XML_FUZZ_INPUT_H
#define KAVLOR_FUZZ_XML_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>

// Feeds the bytes to the XML toolkit: the pull parser and every element
// reader, the skipper, the root check, the buffer scanners, escaping and the
// line-by-line element copy. Aborts when a result breaks a promise of the
// toolkit (a token longer than the cut, a reader that changed the token,
// unescaping that does not undo escaping, a copy without its start tag).
void fuzz_xml_input(const uint8_t* data, size_t size);

#endif  // KAVLOR_FUZZ_XML_FUZZ_INPUT_H
