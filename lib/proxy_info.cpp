/*
 * Keeps proxy settings in fixed-size fields and moves them between memory and XML. The constructor
 * and parse() both start from clear(); parse() then offers one token after another to
 * parse_element() until the end tag. write() emits the element names that parse_element() accepts,
 * so a written block can be read back; `present` is not written but worked out again from the
 * server names.
 */
#include "lib/proxy_info.h"

#include "lib/error_numbers.h"
#include "lib/xml_parser.h"

void PROXY_INFO::clear() {
  present = false;
  use_http_proxy = false;
  use_http_auth = false;
  http_server_name[0] = '\0';
  http_server_port = 80;
  http_user_name[0] = '\0';
  http_user_passwd[0] = '\0';
  use_socks_proxy = false;
  socks_server_name[0] = '\0';
  socks_server_port = 80;
  socks5_user_name[0] = '\0';
  socks5_user_passwd[0] = '\0';
  noproxy_hosts[0] = '\0';
}

// The chain stops at the first call that returns true; false means no field took the token.
bool PROXY_INFO::parse_element(XML_PARSER& xp) {
  return xp.parse_bool("use_http_proxy", use_http_proxy) ||
         xp.parse_bool("use_socks_proxy", use_socks_proxy) ||
         xp.parse_bool("use_http_auth", use_http_auth) ||
         xp.parse_str("socks_server_name", socks_server_name, sizeof(socks_server_name)) ||
         xp.parse_int("socks_server_port", socks_server_port) ||
         xp.parse_str("http_server_name", http_server_name, sizeof(http_server_name)) ||
         xp.parse_int("http_server_port", http_server_port) ||
         xp.parse_str("socks5_user_name", socks5_user_name, sizeof(socks5_user_name)) ||
         xp.parse_str("socks5_user_passwd", socks5_user_passwd, sizeof(socks5_user_passwd)) ||
         xp.parse_str("http_user_name", http_user_name, sizeof(http_user_name)) ||
         xp.parse_str("http_user_passwd", http_user_passwd, sizeof(http_user_passwd)) ||
         xp.parse_str("no_proxy", noproxy_hosts, sizeof(noproxy_hosts));
}

int PROXY_INFO::parse(XML_PARSER& xp) {
  clear();
  // clear() left 80 in both ports; 0 shows that the element gave none.
  http_server_port = 0;
  socks_server_port = 0;
  while (!xp.next_token()) {
    if (xp.token_is("/proxy_info")) {
      // Set only at the end tag, so input that breaks off leaves it false.
      present = http_server_name[0] || socks_server_name[0];
      return 0;
    }
    // The result is not needed: a token no field takes is passed over.
    parse_element(xp);
  }
  return ERR_XML_PARSE;
}

int PROXY_INFO::write(TEXT_IO& out) const {
  // A field holds at most 255 characters; at six each, as in "&#233;", they take 1530 bytes and
  // fit.
  char s5un[2048], s5up[2048], hun[2048], hup[2048];
  xml_escape(socks5_user_name, s5un, sizeof(s5un));
  xml_escape(socks5_user_passwd, s5up, sizeof(s5up));
  xml_escape(http_user_name, hun, sizeof(hun));
  xml_escape(http_user_passwd, hup, sizeof(hup));
  out.print("<proxy_info>\n%s%s%s"
            "    <socks_server_name>%s</socks_server_name>\n"
            "    <socks_server_port>%d</socks_server_port>\n"
            "    <http_server_name>%s</http_server_name>\n"
            "    <http_server_port>%d</http_server_port>\n"
            "    <socks5_user_name>%s</socks5_user_name>\n"
            "    <socks5_user_passwd>%s</socks5_user_passwd>\n"
            "    <http_user_name>%s</http_user_name>\n"
            "    <http_user_passwd>%s</http_user_passwd>\n"
            "    <no_proxy>%s</no_proxy>\n",
            use_http_proxy ? "    <use_http_proxy/>\n" : "",
            use_socks_proxy ? "    <use_socks_proxy/>\n" : "",
            use_http_auth ? "    <use_http_auth/>\n" : "", socks_server_name,
            socks_server_port, http_server_name, http_server_port, s5un, s5up, hun, hup,
            noproxy_hosts);
  out.print("</proxy_info>\n");
  return 0;
}
