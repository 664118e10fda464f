/*
 * Checks the proxy settings record in both directions: XML text parsed into it, and the record
 * written out as XML. The parse cases cover default ports, the derived `present` and missing end
 * tags; the write cases compare exact text, then parse that text again to show that nothing was
 * lost.
 */
#include "lib/proxy_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/error_numbers.h"
#include "lib/init_data_test_support.h"

namespace {

int parse_proxy(const std::string& inner, PROXY_INFO& pi) {
  TEXT_PARSER p("<proxy_info>" + inner + "</proxy_info>");
  return pi.parse(p.xp());
}

TEST(ProxyInfoTest, ClearAndParseStartDifferently) {
  PROXY_INFO pi;
  EXPECT_EQ(pi.http_server_port, 80);
  EXPECT_EQ(pi.socks_server_port, 80);
  // Even an empty element replaces the constructor's ports, so the same record goes from 80 to 0.
  ASSERT_EQ(parse_proxy("", pi), 0);
  EXPECT_EQ(pi.http_server_port, 0);
  EXPECT_EQ(pi.socks_server_port, 0);
  EXPECT_FALSE(pi.present);
}

TEST(ProxyInfoTest, PresentWhenAServerIsNamed) {
  // Either server name alone is enough; a flag, or a flag with a port, names no server and leaves
  // `present` false.
  struct Case {
    const char* inner;
    bool present;
  } cases[] = {
      {"<socks_server_name>socks.example</socks_server_name>", true},
      {"<http_server_name>proxy.example</http_server_name>", true},
      {"<use_http_proxy/>", false},
      {"<use_socks_proxy/><socks_server_port>1080</socks_server_port>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inner);
    PROXY_INFO pi;
    ASSERT_EQ(parse_proxy(c.inner, pi), 0);
    EXPECT_EQ(pi.present, c.present);
  }
}

TEST(ProxyInfoTest, EndOfInputFails) {
  // The flag is read, but the tokens run out before the end tag.
  TEXT_PARSER p("<proxy_info><use_http_proxy/>");
  PROXY_INFO pi;
  EXPECT_EQ(pi.parse(p.xp()), ERR_XML_PARSE);
}

TEST(ProxyInfoTest, RoundTripWithEscapedCredentials) {
  PROXY_INFO pi;
  pi.use_http_proxy = true;
  pi.use_socks_proxy = true;
  pi.use_http_auth = true;
  strcpy(pi.http_server_name, "proxy.example");
  pi.http_server_port = 3128;
  strcpy(pi.http_user_name, "ann&bob");
  // Of these special characters only '<' and '&' come out escaped; '>' and both quotes stand as
  // they are in the expected text.
  strcpy(pi.http_user_passwd, "p<w>\"d'&");
  strcpy(pi.socks_server_name, "socks.example");
  pi.socks_server_port = 1080;
  strcpy(pi.socks5_user_name, "carol");
  // Byte 0xe9 is 233, hence "&#233;" in the output.
  strcpy(pi.socks5_user_passwd, "s3cr\xe9t");
  strcpy(pi.noproxy_hosts, "localhost,example.org");
  std::string text = written_text([&](TEXT_IO& out) { pi.write(out); });
  EXPECT_EQ(text,
            "<proxy_info>\n    <use_http_proxy/>\n    <use_socks_proxy/>\n    <use_http_auth/>\n"
            "    <socks_server_name>socks.example</socks_server_name>\n"
            "    <socks_server_port>1080</socks_server_port>\n"
            "    <http_server_name>proxy.example</http_server_name>\n"
            "    <http_server_port>3128</http_server_port>\n"
            "    <socks5_user_name>carol</socks5_user_name>\n"
            "    <socks5_user_passwd>s3cr&#233;t</socks5_user_passwd>\n"
            "    <http_user_name>ann&amp;bob</http_user_name>\n"
            "    <http_user_passwd>p&lt;w>\"d'&amp;</http_user_passwd>\n"
            "    <no_proxy>localhost,example.org</no_proxy>\n</proxy_info>\n");

  TEXT_PARSER p(text);
  PROXY_INFO back;
  ASSERT_EQ(back.parse(p.xp()), 0);
  EXPECT_TRUE(back.present);
  // Writing the parsed record again compares all the written fields at once; the two passwords are
  // then compared unescaped as well.
  EXPECT_EQ(written_text([&](TEXT_IO& out) { back.write(out); }), text);
  EXPECT_STREQ(back.http_user_passwd, pi.http_user_passwd);
  EXPECT_STREQ(back.socks5_user_passwd, pi.socks5_user_passwd);
}

TEST(ProxyInfoTest, FlagsOffWriteNoFlagLines) {
  PROXY_INFO pi;
  std::string text = written_text([&](TEXT_IO& out) { pi.write(out); });
  // rfind from position 0 can match only at the start, so this is a prefix test: a flag line would
  // stand before the socks server name and break it.
  EXPECT_EQ(text.rfind("<proxy_info>\n    <socks_server_name></socks_server_name>\n", 0), 0u);
}

}  // namespace
