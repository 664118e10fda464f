/*
 * Resets the host description, reads it from XML and writes it back. parse() offers each token to
 * the benchmark fields, then to the descriptive ones, then to the two nested blocks; the first
 * match consumes it and anything else is passed over. It does not call clear() itself, so a reused
 * object keeps the values of elements absent from the new text unless it is cleared first. write()
 * emits the elements in a fixed order, leaving out some that are empty or not asked for.
 */
#include "lib/host_info.h"

#include <cctype>
#include <cmath>

#include "lib/error_numbers.h"
#include "lib/xml_parser.h"

// A text is emptied through its first byte only; the bytes behind it keep what they held, so the
// buffers are to be read as C strings.
void HOST_INFO::clear() {
  timezone = 0;
  domain_name[0] = '\0';
  ip_addr[0] = '\0';
  host_cpid[0] = '\0';
  p_ncpus = 0;
  p_vendor[0] = '\0';
  p_model[0] = '\0';
  p_features[0] = '\0';
  p_fpops = 0;
  p_iops = 0;
  p_membw = 0;
  p_calculated = 0;
  p_vm_extensions_disabled = false;
  m_nbytes = 0;
  m_cache = 0;
  m_swap = 0;
  d_total = 0;
  d_free = 0;
  os_name[0] = '\0';
  os_version[0] = '\0';
  product_name[0] = '\0';
  mac_address[0] = '\0';
  virtualbox_version[0] = '\0';
  // A reload of the init data must not keep the coprocessors of the file
  // before it when the new one has none.
  coprocs.clear();
  num_opencl_cpu_platforms = 0;
  for (OPENCL_CPU_PROP& p : opencl_cpu_prop) p.clear();
}

namespace {

// The sign is dropped only after a match, so -3e9 is stored as 3e9. True means that the token was
// consumed.
bool parse_benchmark(XML_PARSER& xp, const char* name, double& out) {
  if (!xp.parse_double(name, out)) return false;
  out = std::fabs(out);
  return true;
}

// Works in place and keeps the length. The cast matters because tolower() is undefined for
// negative values other than EOF, which bytes above 127 would be where char is signed.
void lower_case(char* text) {
  for (char* p = text; *p; p++) {
    *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
  }
}

// Pairs an element name with a member pointer, so that one loop can fill several fields; a further
// plain double needs just a row in the table.
struct DOUBLE_ELEMENT {
  const char* name;
  double HOST_INFO::*field;
};

const DOUBLE_ELEMENT figures[] = {
    {"m_nbytes", &HOST_INFO::m_nbytes}, {"m_cache", &HOST_INFO::m_cache},
    {"m_swap", &HOST_INFO::m_swap},     {"d_total", &HOST_INFO::d_total},
    {"d_free", &HOST_INFO::d_free},
};

}  // namespace

// The chain stops at the first parser that accepts the token, and true tells parse() to go on to
// the next one. p_calculated goes through the plain parser and keeps its sign, unlike the three
// figures before it.
bool HOST_INFO::parse_benchmarks(XML_PARSER& xp) {
  return parse_benchmark(xp, "p_fpops", p_fpops) || parse_benchmark(xp, "p_iops", p_iops) ||
         parse_benchmark(xp, "p_membw", p_membw) ||
         xp.parse_double("p_calculated", p_calculated) ||
         xp.parse_bool("p_vm_extensions_disabled", p_vm_extensions_disabled) ||
         xp.parse_str("host_cpid", host_cpid, sizeof(host_cpid));
}

bool HOST_INFO::parse_description(XML_PARSER& xp) {
  if (xp.parse_int("timezone", timezone) ||
      xp.parse_str("domain_name", domain_name, sizeof(domain_name)) ||
      xp.parse_str("ip_addr", ip_addr, sizeof(ip_addr)) || xp.parse_int("p_ncpus", p_ncpus) ||
      xp.parse_str("p_vendor", p_vendor, sizeof(p_vendor)) ||
      xp.parse_str("p_model", p_model, sizeof(p_model))) {
    return true;
  }
  // Kept out of the chain above because the stored text must still be lower-cased after the match.
  if (xp.parse_str("p_features", p_features, sizeof(p_features))) {
    lower_case(p_features);
    return true;
  }
  for (const DOUBLE_ELEMENT& e : figures) {
    if (xp.parse_double(e.name, this->*e.field)) return true;
  }
  return xp.parse_str("os_name", os_name, sizeof(os_name)) ||
         xp.parse_str("os_version", os_version, sizeof(os_version)) ||
         xp.parse_str("virtualbox_version", virtualbox_version, sizeof(virtualbox_version));
}

void HOST_INFO::parse_opencl_cpu_prop(XML_PARSER& xp) {
  if (num_opencl_cpu_platforms < 0 || num_opencl_cpu_platforms >= MAX_OPENCL_CPU_PLATFORMS) {
    // No host has more platforms than the array holds; read and drop.
    OPENCL_CPU_PROP extra;
    extra.parse(xp);
    return;
  }
  OPENCL_CPU_PROP& p = opencl_cpu_prop[num_opencl_cpu_platforms];
  // The entry is parsed straight into the next slot and counted only on success, so a rejected one
  // leaves its slot to its successor.
  if (p.parse(xp) == 0) num_opencl_cpu_platforms++;
}

int HOST_INFO::parse(XML_PARSER& xp, bool benchmarks_only) {
  while (!xp.next_token()) {
    if (xp.token_is("/host_info")) return 0;
    if (parse_benchmarks(xp)) continue;
    // Skips the nested blocks as well: their inner tokens then pass through this loop one by one
    // and are tried as benchmark fields only.
    if (benchmarks_only) continue;
    if (parse_description(xp)) continue;
    if (xp.token_is("coprocs")) {
      coprocs.parse(xp);
    } else if (xp.token_is("opencl_cpu_prop")) {
      parse_opencl_cpu_prop(xp);
    }
  }
  return ERR_XML_PARSE;
}

// Free texts are escaped first, because a '<' or '&' in them would break the XML. The arguments
// must follow the order of the format. %f writes no exponent and six decimals, so 4e9 becomes
// 4000000000.000000.
void HOST_INFO::write_description(TEXT_IO& out) const {
  char vendor[265], model[256], features[1024], os[256], version[256];
  xml_escape(p_vendor, vendor, sizeof(vendor));
  xml_escape(p_model, model, sizeof(model));
  xml_escape(p_features, features, sizeof(features));
  xml_escape(os_name, os, sizeof(os));
  xml_escape(os_version, version, sizeof(version));
  out.print("    <host_cpid>%s</host_cpid>\n"
            "    <p_ncpus>%d</p_ncpus>\n"
            "    <p_vendor>%s</p_vendor>\n"
            "    <p_model>%s</p_model>\n"
            "    <p_features>%s</p_features>\n"
            "    <p_fpops>%f</p_fpops>\n"
            "    <p_iops>%f</p_iops>\n"
            "    <p_membw>%f</p_membw>\n"
            "    <p_calculated>%f</p_calculated>\n"
            "    <p_vm_extensions_disabled>%d</p_vm_extensions_disabled>\n"
            "    <m_nbytes>%f</m_nbytes>\n"
            "    <m_cache>%f</m_cache>\n"
            "    <m_swap>%f</m_swap>\n"
            "    <d_total>%f</d_total>\n"
            "    <d_free>%f</d_free>\n"
            "    <os_name>%s</os_name>\n"
            "    <os_version>%s</os_version>\n",
            host_cpid, p_ncpus, vendor, model, features, p_fpops, p_iops, p_membw,
            p_calculated, p_vm_extensions_disabled ? 1 : 0, m_nbytes, m_cache, m_swap,
            d_total, d_free, os, version);
}

int HOST_INFO::write(TEXT_IO& out, bool include_net_info, bool include_coprocs) const {
  out.print("<host_info>\n"
            "    <timezone>%d</timezone>\n",
            timezone);
  if (include_net_info) {
    out.print("    <domain_name>%s</domain_name>\n"
              "    <ip_addr>%s</ip_addr>\n",
              domain_name, ip_addr);
  }
  write_description(out);
  char buf[256];
  if (product_name[0]) {
    xml_escape(product_name, buf, sizeof(buf));
    out.print("    <product_name>%s</product_name>\n", buf);
  }
  if (mac_address[0]) out.print("    <mac_address>%s</mac_address>\n", mac_address);
  if (virtualbox_version[0]) {
    xml_escape(virtualbox_version, buf, sizeof(buf));
    out.print("    <virtualbox_version>%s</virtualbox_version>\n", buf);
  }
  if (include_coprocs) coprocs.write(out, false);
  // The count is a public field, so it is limited to the array size before it is used as a loop
  // bound; a negative one writes nothing.
  int n = num_opencl_cpu_platforms > MAX_OPENCL_CPU_PLATFORMS ? MAX_OPENCL_CPU_PLATFORMS
                                                               : num_opencl_cpu_platforms;
  for (int i = 0; i < n; i++) opencl_cpu_prop[i].write(out);
  out.print("</host_info>\n");
  return 0;
}
