// The client's proxy settings, the `proxy_info` element of its init data.
// The user names and passwords are the user's own: they are written back only
// by the init-data writer and never appear in a log line or message.
#ifndef KAVLOR_LIB_PROXY_INFO_H
#define KAVLOR_LIB_PROXY_INFO_H

#include <cstdint>

struct TEXT_IO;
struct XML_PARSER;

struct PROXY_INFO {
  bool present;  // derived: a proxy server name was given
  bool use_http_proxy;
  bool use_http_auth;
  char http_server_name[256];
  int32_t http_server_port;  // 80 after clear()
  char http_user_name[256];
  char http_user_passwd[256];
  bool use_socks_proxy;
  char socks_server_name[256];
  int32_t socks_server_port;  // 80 after clear()
  char socks5_user_name[256];
  char socks5_user_passwd[256];
  char noproxy_hosts[256];  // element `no_proxy`

  PROXY_INFO() { clear(); }
  void clear();

  // Reads the inside of `proxy_info`, the parser after its start tag, into a
  // record set to all zeros (both ports 0 unless given). At "</proxy_info>"
  // `present` is set when a server name was given and the result is 0;
  // ERR_XML_PARSE at end of input.
  int parse(XML_PARSER& xp);

  // Writes the `proxy_info` block, names and passwords XML-escaped. Returns 0.
  int write(TEXT_IO& out) const;

 private:
  bool parse_element(XML_PARSER& xp);
};

#endif  // KAVLOR_LIB_PROXY_INFO_H
