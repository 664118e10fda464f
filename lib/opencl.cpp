/*
 * Reads an OpenCL device block from XML, derives two numbers from its version text and writes the
 * block back. The parse loop offers each token to the text elements and then to the numeric ones,
 * most of which come from tables pairing an element name with a member pointer. The derived
 * numbers wait for the end tag, because elements may come in any order. The CPU platform record
 * wraps one device block and hands its own parser down to it, so both loops share one position in
 * the input.
 */
#include "lib/opencl.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "lib/error_numbers.h"
#include "lib/xml_parser.h"

// The constructor runs this, so a new field needs a line here to start with a defined value. parse
// does not call it: an element missing from the input leaves its field as it was.
void OPENCL_DEVICE::clear() {
  device_id = nullptr;
  name[0] = '\0';
  vendor[0] = '\0';
  vendor_id = 0;
  available = 0;
  half_fp_config = 0;
  single_fp_config = 0;
  double_fp_config = 0;
  endian_little = 0;
  execution_capabilities = 0;
  extensions[0] = '\0';
  global_mem_size = 0;
  local_mem_size = 0;
  max_clock_frequency = 0;
  max_compute_units = 0;
  nv_compute_capability_major = 0;
  nv_compute_capability_minor = 0;
  amd_simd_per_compute_unit = 0;
  amd_simd_width = 0;
  amd_simd_instruction_width = 0;
  opencl_platform_version[0] = '\0';
  opencl_device_version[0] = '\0';
  opencl_device_version_int = 0;
  opencl_driver_revision = 0;
  opencl_driver_version[0] = '\0';
  device_num = 0;
  peak_flops = 0;
  opencl_available_ram = 0;
  opencl_device_index = 0;
  warn_bad_cuda = false;
}

namespace {

// The file gives these as signed numbers; the record keeps them unsigned.
bool parse_uint_as_int(XML_PARSER& xp, const char* name, uint32_t& out) {
  int32_t value;
  if (!xp.parse_int(name, value)) return false;
  // The conversion wraps, so -1 in the file is stored as 4294967295.
  out = static_cast<uint32_t>(value);
  return true;
}

// Ties an element name to the 32-bit field it fills, so that one loop in parse_device_number can
// serve all of them.
struct UINT_ELEMENT {
  const char* name;
  uint32_t OPENCL_DEVICE::*field;
};

// An entry here is enough for a field to be read; writing it takes a separate line in
// OPENCL_DEVICE::write.
const UINT_ELEMENT uint_elements[] = {
    {"available", &OPENCL_DEVICE::available},
    {"endian_little", &OPENCL_DEVICE::endian_little},
    {"max_clock_frequency", &OPENCL_DEVICE::max_clock_frequency},
    {"max_compute_units", &OPENCL_DEVICE::max_compute_units},
    {"nv_compute_capability_major", &OPENCL_DEVICE::nv_compute_capability_major},
    {"nv_compute_capability_minor", &OPENCL_DEVICE::nv_compute_capability_minor},
    {"amd_simd_per_compute_unit", &OPENCL_DEVICE::amd_simd_per_compute_unit},
    {"amd_simd_width", &OPENCL_DEVICE::amd_simd_width},
    {"amd_simd_instruction_width", &OPENCL_DEVICE::amd_simd_instruction_width},
};

// Separate from the 32-bit table because the type of a member pointer includes the type of the
// field.
struct U64_ELEMENT {
  const char* name;
  uint64_t OPENCL_DEVICE::*field;
};

const U64_ELEMENT u64_elements[] = {
    {"half_fp_config", &OPENCL_DEVICE::half_fp_config},
    {"single_fp_config", &OPENCL_DEVICE::single_fp_config},
    {"double_fp_config", &OPENCL_DEVICE::double_fp_config},
    {"execution_capabilities", &OPENCL_DEVICE::execution_capabilities},
    {"global_mem_size", &OPENCL_DEVICE::global_mem_size},
    {"local_mem_size", &OPENCL_DEVICE::local_mem_size},
};

// The chain stops at the first element that matches, so one token fills at most one field. Each
// buffer is passed with its own size, as they range from 32 to 1024 bytes.
bool parse_device_text(XML_PARSER& xp, OPENCL_DEVICE& d) {
  return xp.parse_str("name", d.name, sizeof(d.name)) ||
         xp.parse_str("vendor", d.vendor, sizeof(d.vendor)) ||
         xp.parse_str("extensions", d.extensions, sizeof(d.extensions)) ||
         xp.parse_str("opencl_platform_version", d.opencl_platform_version,
                      sizeof(d.opencl_platform_version)) ||
         xp.parse_str("opencl_device_version", d.opencl_device_version,
                      sizeof(d.opencl_device_version)) ||
         xp.parse_str("opencl_driver_version", d.opencl_driver_version,
                      sizeof(d.opencl_driver_version));
}

bool parse_device_number(XML_PARSER& xp, OPENCL_DEVICE& d) {
  uint64_t vendor_id;
  if (xp.parse_ulonglong("vendor_id", vendor_id)) {
    // Only the low 32 bits are kept: 4294967297 would be stored as 1.
    d.vendor_id = static_cast<uint32_t>(vendor_id);
    return true;
  }
  for (const UINT_ELEMENT& e : uint_elements) {
    if (parse_uint_as_int(xp, e.name, d.*e.field)) return true;
  }
  for (const U64_ELEMENT& e : u64_elements) {
    if (xp.parse_ulonglong(e.name, d.*e.field)) return true;
  }
  return xp.parse_int("device_num", d.device_num) ||
         xp.parse_double("peak_flops", d.peak_flops) ||
         xp.parse_double("opencl_available_ram", d.opencl_available_ram) ||
         xp.parse_int("opencl_device_index", d.opencl_device_index) ||
         xp.parse_bool("warn_bad_cuda", d.warn_bad_cuda);
}

// "OpenCL <major>.<minor>" at the start of text, read the way sscanf reads
// "OpenCL %d.%d"; false when it is not there or a number does not fit.
bool read_opencl_version(const char* text, long& major, long& minor) {
  static const char prefix[] = "OpenCL";
  if (strncmp(text, prefix, sizeof(prefix) - 1) != 0) return false;
  const char* p = text + sizeof(prefix) - 1;
  char* end;
  // strtol reports overflow through errno and does not reset it on success, so an old value would
  // look like a failure here.
  errno = 0;
  major = strtol(p, &end, 10);
  // end == p means that no digits were found. strtol skips leading blanks itself, so the space
  // after the prefix needs no step of its own.
  if (end == p || *end != '.' || errno) return false;
  p = end + 1;
  minor = strtol(p, &end, 10);
  // Text after the minor number is ignored: "OpenCL 1.2 CUDA" gives 1 and 2.
  return end != p && !errno;
}

}  // namespace

// Both values come from one string, the first from its start and the second from the number after
// its last parenthesis. "OpenCL 2.0 (1800.5)" gives 200 and 180050.
void OPENCL_DEVICE::derive_versions() {
  long major, minor;
  if (read_opencl_version(opencl_device_version, major, minor)) {
    // Where long has 32 bits the product could overflow it: a major number of 30000000 gives
    // 3000000000, which the range check then turns away.
    long long version = static_cast<long long>(major) * 100 + minor;
    // A version beyond 32 bits is no real device's; it stays 0 like text
    // that does not read as a version.
    if (version >= INT32_MIN && version <= INT32_MAX) {
      opencl_device_version_int = static_cast<int32_t>(version);
    }
  }
  opencl_driver_revision = 0;
  const char* paren = strrchr(opencl_device_version, '(');
  // Without a parenthesis the revision stays at the 0 set above.
  if (!paren) return;
  char* end;
  // strtod stops at the first character that is not part of the number, so the closing parenthesis
  // needs no handling.
  double revision = strtod(paren + 1, &end);
  // The bound keeps the rounded product within 32 bits; no driver reports a
  // revision of twenty million.
  if (end != paren + 1 && std::isfinite(revision) && std::fabs(revision) < 2.0e7) {
    // Rounded rather than cast, since a product that lands just below 121430 would otherwise be
    // cut to 121429.
    opencl_driver_revision = static_cast<int32_t>(std::lround(revision * 100));
  }
}

// The caller names the end tag because the same block appears under different elements. If the
// input ends first, the fields read so far stay set but the derived values are not computed.
int OPENCL_DEVICE::parse(XML_PARSER& xp, const char* end_tag) {
  while (!xp.next_token()) {
    if (xp.token_is(end_tag)) {
      derive_versions();
      return 0;
    }
    if (parse_device_text(xp, *this)) continue;
    if (parse_device_number(xp, *this)) continue;
  }
  return ERR_XML_PARSE;
}

void OPENCL_DEVICE::write(TEXT_IO& out, const char* tag, bool with_details) const {
  // The casts make the arguments fit the format on each platform, as the basic types behind
  // uint32_t and uint64_t differ. The two derived values are not written; parse works them out
  // again from opencl_device_version.
  out.print("   <%s>\n"
            "      <name>%s</name>\n"
            "      <vendor>%s</vendor>\n"
            "      <vendor_id>%lu</vendor_id>\n"
            "      <available>%d</available>\n"
            "      <half_fp_config>%llu</half_fp_config>\n"
            "      <single_fp_config>%llu</single_fp_config>\n"
            "      <double_fp_config>%llu</double_fp_config>\n"
            "      <endian_little>%d</endian_little>\n"
            "      <execution_capabilities>%llu</execution_capabilities>\n"
            "      <extensions>%s</extensions>\n"
            "      <global_mem_size>%llu</global_mem_size>\n"
            "      <local_mem_size>%llu</local_mem_size>\n",
            tag, name, vendor, static_cast<unsigned long>(vendor_id), available ? 1 : 0,
            static_cast<unsigned long long>(half_fp_config),
            static_cast<unsigned long long>(single_fp_config),
            static_cast<unsigned long long>(double_fp_config), endian_little ? 1 : 0,
            static_cast<unsigned long long>(execution_capabilities), extensions,
            static_cast<unsigned long long>(global_mem_size),
            static_cast<unsigned long long>(local_mem_size));
  out.print("      <max_clock_frequency>%lu</max_clock_frequency>\n"
            "      <max_compute_units>%lu</max_compute_units>\n"
            "      <nv_compute_capability_major>%lu</nv_compute_capability_major>\n"
            "      <nv_compute_capability_minor>%lu</nv_compute_capability_minor>\n"
            "      <amd_simd_per_compute_unit>%lu</amd_simd_per_compute_unit>\n"
            "      <amd_simd_width>%lu</amd_simd_width>\n"
            "      <amd_simd_instruction_width>%lu</amd_simd_instruction_width>\n"
            "      <opencl_platform_version>%s</opencl_platform_version>\n"
            "      <opencl_device_version>%s</opencl_device_version>\n"
            "      <opencl_driver_version>%s</opencl_driver_version>\n",
            static_cast<unsigned long>(max_clock_frequency),
            static_cast<unsigned long>(max_compute_units),
            static_cast<unsigned long>(nv_compute_capability_major),
            static_cast<unsigned long>(nv_compute_capability_minor),
            static_cast<unsigned long>(amd_simd_per_compute_unit),
            static_cast<unsigned long>(amd_simd_width),
            static_cast<unsigned long>(amd_simd_instruction_width), opencl_platform_version,
            opencl_device_version, opencl_driver_version);
  // The CPU platform block goes out without these, but parse accepts them in either kind of block.
  if (with_details) {
    out.print("      <device_num>%d</device_num>\n"
              "      <peak_flops>%f</peak_flops>\n"
              "      <opencl_available_ram>%f</opencl_available_ram>\n"
              "      <opencl_device_index>%d</opencl_device_index>\n"
              "      <warn_bad_cuda>%d</warn_bad_cuda>\n",
              device_num, peak_flops, opencl_available_ram, opencl_device_index,
              warn_bad_cuda ? 1 : 0);
  }
  out.print("   </%s>\n", tag);
}

void OPENCL_CPU_PROP::clear() {
  platform_vendor[0] = '\0';
  opencl_prop.clear();
}

// An empty platform_vendor stands for one that was not given. The record is not cleared here, so a
// reused one needs clear() first, or its old vendor would satisfy the check at the end tag.
int OPENCL_CPU_PROP::parse(XML_PARSER& xp) {
  while (!xp.next_token()) {
    if (xp.token_is("/opencl_cpu_prop")) {
      return platform_vendor[0] ? 0 : ERR_XML_PARSE;
    }
    if (xp.parse_str("platform_vendor", platform_vendor, sizeof(platform_vendor))) {
      continue;
    }
    if (xp.token_is("opencl_cpu_info")) {
      // The nested call consumes everything through its end tag, and this loop carries on just
      // after it. A second block would be read into the same record.
      int retval = opencl_prop.parse(xp, "/opencl_cpu_info");
      if (retval) return retval;
    }
  }
  return ERR_XML_PARSE;
}

void OPENCL_CPU_PROP::write(TEXT_IO& out) const {
  out.print("<opencl_cpu_prop>\n"
            "   <platform_vendor>%s</platform_vendor>\n",
            platform_vendor);
  // write takes the bare tag and adds the slash itself, while parse is given the end tag with its
  // slash.
  opencl_prop.write(out, "opencl_cpu_info", false);
  out.print("</opencl_cpu_prop>\n");
}
