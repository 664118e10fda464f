/*
 * Checks the message lookup on sample codes and then over a whole range, where the fallback text
 * "Error <code>" tells a gap from a code with a message.
 */
#include "lib/error_string.h"

#include <string>

#include <gtest/gtest.h>

#include "lib/error_numbers.h"

TEST(ErrorString, KnownAndUnknownCodes) {
  struct Case {
    int code;
    const char* text;
  } const cases[] = {
      {0, "Success"},
      {ERR_XML_PARSE, "unexpected XML tag or syntax"},
      {ERR_FOPEN, "fopen() failed"},
      {ERR_GETS, "gets()/fgets() failedj"},
      {ERR_STAT, "stat() failed"},
      {HTTP_NOT_FOUND, "HTTP file not found"},
      {HTTP_GATEWAY_TIMEOUT, "HTTP gateway timeout"},
      {-141, "Error -141"},
      {-177, "Error -177"},
      {-1, "Error -1"},
      {-241, "Error -241"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Building a std::string makes this compare characters, not pointers.
    EXPECT_EQ(std::string(c.text), zivra_error_string(c.code));
  }
}

TEST(ErrorString, EveryNamedCodeHasItsOwnText) {
  // Every code from -100 to -240 either has a text of its own or is one of the
  // gaps the table leaves open.
  const int gaps[] = {-141, -142, -177, -221, -228, -233, -234};
  int named = 0;
  for (int code = -100; code >= -240; --code) {
    bool gap = false;
    for (int g : gaps) gap = gap || g == code;
    std::string text = zivra_error_string(code);
    // This fails in both directions: when a gap gains a text and when a named code loses its own.
    EXPECT_EQ(gap, text == "Error " + std::to_string(code)) << code;
    if (!gap) ++named;
  }
  // From -100 to -240 there are 141 codes; without the 7 gaps, 134 remain.
  EXPECT_EQ(134, named);
}
