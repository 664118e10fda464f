// The Intel GPU record of the coprocessor list.
#include "lib/coproc.h"
#include "lib/error_numbers.h"
#include "lib/str_util.h"
#include "lib/xml_parser.h"

// Reads, completes and writes the `coproc_intel_gpu` record, whose speed and memory figures come
// from its OpenCL block when the element does not give them. parse() collects fields until the end
// tag and only then fills the gaps; it does not reset the record, so clear() has to come first.
void COPROC_INTEL_GPU::clear() {
  COPROC::clear();
  strlcpy(type, "intel_gpu", sizeof(type));
  name[0] = '\0';
  version[0] = '\0';
}

int COPROC_INTEL_GPU::parse(XML_PARSER& xp) {
  while (!xp.next_token()) {
    if (xp.token_is("/coproc_intel_gpu")) {
      if (peak_flops == 0) peak_flops = estimate_peak_flops();
      // A nonzero value from the input is kept. Without an OpenCL memory size the result stays 0.
      if (available_ram == 0) {
        available_ram = static_cast<double>(opencl_prop.global_mem_size);
      }
      return 0;
    }
    if (parse_common(xp)) continue;
    if (xp.parse_str("name", name, sizeof(name))) continue;
    if (xp.parse_str("version", version, sizeof(version))) continue;
    int status;
    if (parse_opencl(xp, status) && status) return status;
  }
  return ERR_XML_PARSE;
}

double COPROC_INTEL_GPU::estimate_peak_flops() const {
  const double fallback = 4.5e10;
  double flops = fallback;
  // 24 units at 1100 MHz give 24 * 1100 * 8 * 1e6 = 2.112e11; a zero clock makes the product 0 and
  // selects the fallback.
  if (opencl_prop.max_compute_units) {
    flops = static_cast<double>(opencl_prop.max_compute_units) *
            opencl_prop.max_clock_frequency * 8 * 1e6;
  }
  return flops > 0 ? flops : fallback;
}

void COPROC_INTEL_GPU::write(TEXT_IO& out, bool scheduler_request) const {
  out.print("<coproc_intel_gpu>\n"
            "   <count>%d</count>\n"
            "   <name>%s</name>\n"
            "   <available_ram>%f</available_ram>\n"
            "   <have_opencl>%d</have_opencl>\n",
            count, name, available_ram, have_opencl ? 1 : 0);
  write_request(out, scheduler_request);
  out.print("   <peak_flops>%f</peak_flops>\n"
            "   <version>%s</version>\n",
            peak_flops, version);
  // The final false leaves the extra per-device details, such as the device number, out of the
  // block.
  if (have_opencl) opencl_prop.write(out, "coproc_opencl", false);
  out.print("</coproc_intel_gpu>\n");
}
