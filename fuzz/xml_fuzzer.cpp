/*
 * Hands each input from libFuzzer to fuzz_xml_input and returns 0.
 */
#include <cstddef>
#include <cstdint>

#include "fuzz/xml_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_xml_input(data, size);
  return 0;
}
