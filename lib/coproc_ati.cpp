// The ATI/AMD record of the coprocessor list.
#include <cerrno>
#include <cstdlib>

#include "lib/coproc.h"
#include "lib/error_numbers.h"
#include "lib/str_util.h"
#include "lib/xml_parser.h"

// Turns the inside of a `coproc_ati` element into a COPROC_ATI record and writes such a record
// back out. clear() resets the base part first and then sets `type`, so the vendor name is in
// place afterwards. parse() offers each tag to the shared readers, then to the table-driven
// parse_own(), then to the OpenCL reader, and derives missing figures at the end tag. It does not
// clear the record itself, so a reused record needs clear() before parse().
void COPROC_ATI::clear() {
  COPROC::clear();
  strlcpy(type, "ATI", sizeof(type));
  name[0] = '\0';
  CALVersion[0] = '\0';
  version_num = 0;
  atirt_detected = false;
  amdrt_detected = false;
  target = 0;
  localRAM = 0;
  uncachedRemoteRAM = 0;
  cachedRemoteRAM = 0;
  engineClock = 0;
  memoryClock = 0;
  wavefrontSize = 0;
  numberOfSIMD = 0;
  doublePrecision = false;
  pitch_alignment = 0;
  surface_alignment = 0;
  maxResource1DWidth = 0;
  maxResource2DWidth = 0;
  maxResource2DHeight = 0;
}

namespace {

// Pairs an element name with the member it fills. A new int32_t element needs a row here, a reset
// in clear() and a line in write(); `engineClock` is absent because it is unsigned.
struct INT_ELEMENT {
  const char* name;
  int32_t COPROC_ATI::*field;
};

const INT_ELEMENT int_elements[] = {
    {"target", &COPROC_ATI::target},
    {"localRAM", &COPROC_ATI::localRAM},
    {"uncachedRemoteRAM", &COPROC_ATI::uncachedRemoteRAM},
    {"cachedRemoteRAM", &COPROC_ATI::cachedRemoteRAM},
    {"memoryClock", &COPROC_ATI::memoryClock},
    {"wavefrontSize", &COPROC_ATI::wavefrontSize},
    {"numberOfSIMD", &COPROC_ATI::numberOfSIMD},
    {"pitch_alignment", &COPROC_ATI::pitch_alignment},
    {"surface_alignment", &COPROC_ATI::surface_alignment},
    {"maxResource1DWidth", &COPROC_ATI::maxResource1DWidth},
    {"maxResource2DWidth", &COPROC_ATI::maxResource2DWidth},
    {"maxResource2DHeight", &COPROC_ATI::maxResource2DHeight},
};

// "major.minor.release" read the way sscanf reads "%d.%d.%d".
bool read_cal_version(const char* text, long parts[3]) {
  const char* p = text;
  for (int i = 0; i < 3; i++) {
    char* end;
    // strtol reports an out-of-range number only through errno and never resets it, so an old
    // error would otherwise reject a good version.
    errno = 0;
    parts[i] = strtol(p, &end, 10);
    if (end == p || errno) return false;
    // Both dots are required, so "1.4" fails after its second number, while text after the third
    // number is ignored.
    if (i < 2 && *end != '.') return false;
    p = end + 1;
  }
  return true;
}

}  // namespace

bool COPROC_ATI::parse_own(XML_PARSER& xp) {
  if (xp.parse_str("name", name, sizeof(name))) return true;
  if (xp.parse_bool("have_cal", have_cal)) return true;
  if (xp.parse_str("CALVersion", CALVersion, sizeof(CALVersion))) return true;
  if (xp.parse_bool("amdrt_detected", amdrt_detected)) return true;
  if (xp.parse_bool("atirt_detected", atirt_detected)) return true;
  // The element holds a number rather than a flag; 2, for example, reads as true.
  int32_t precision;
  if (xp.parse_int("doublePrecision", precision)) {
    doublePrecision = precision != 0;
    return true;
  }
  if (xp.parse_ulong("engineClock", engineClock)) return true;
  // parse_int is tried with each name in turn and the loop stops at the first that takes the
  // current tag.
  for (const INT_ELEMENT& e : int_elements) {
    if (xp.parse_int(e.name, this->*e.field)) return true;
  }
  return false;
}

int COPROC_ATI::parse(XML_PARSER& xp) {
  while (!xp.next_token()) {
    // The derivations wait for the end tag because the elements they draw on may come in any
    // order.
    if (xp.token_is("/coproc_ati")) {
      long v[3];
      if (CALVersion[0] && read_cal_version(CALVersion, v)) {
        // Four decimal digits are left for the release and three for the minor number: "1.4.1598"
        // gives 10000000 + 40000 + 1598 = 10041598.
        long long num = v[0] * 10000000LL + v[1] * 10000LL + v[2];
        // A version beyond 32 bits is no real driver's: it stays 0.
        if (num >= INT32_MIN && num <= INT32_MAX) version_num = static_cast<int32_t>(num);
      }
      if (peak_flops == 0) peak_flops = estimate_peak_flops();
      // The product is taken in double, since 2048 MiB already exceeds a 32-bit byte count. With
      // `localRAM` 512 the result is 536870912.
      if (available_ram == 0) available_ram = localRAM * 1048576.0;
      return 0;
    }
    if (parse_common(xp) || parse_own(xp)) continue;
    int status;
    // `status` is looked at only after parse_opencl() has taken the tag. Tags that no reader takes
    // fall through here and are passed over.
    if (parse_opencl(xp, status) && status) return status;
  }
  return ERR_XML_PARSE;
}

double COPROC_ATI::estimate_peak_flops() const {
  const double fallback = 5e10;
  const OPENCL_DEVICE& cl = opencl_prop;
  double flops = fallback;
  // The record's own SIMD count wins over the OpenCL figures: 10 SIMDs, wavefront 64 and 800 MHz
  // give 10 * 64 * 5 * 800 * 1e6 = 2.56e12. Once this branch is chosen, a zero wavefront or clock
  // leads to the fallback, not to the OpenCL branches.
  if (numberOfSIMD) {
    flops = static_cast<double>(numberOfSIMD) * wavefrontSize * 5 * engineClock * 1e6;
  } else if (cl.amd_simd_per_compute_unit) {
    flops = static_cast<double>(cl.amd_simd_per_compute_unit) * cl.max_compute_units * 2 *
            cl.amd_simd_width * cl.amd_simd_instruction_width * cl.max_clock_frequency * 1e6;
  } else if (cl.max_compute_units) {
    flops = static_cast<double>(cl.max_compute_units) * cl.max_clock_frequency * 80 * 1e6;
  }
  return flops > 0 ? flops : fallback;
}

void COPROC_ATI::write(TEXT_IO& out, bool scheduler_request) const {
  // `version_num` is not written, because parse() derives it again from `CALVersion`.
  out.print("<coproc_ati>\n"
            "   <count>%d</count>\n"
            "   <name>%s</name>\n"
            "   <available_ram>%f</available_ram>\n"
            "   <have_cal>%d</have_cal>\n"
            "   <have_opencl>%d</have_opencl>\n",
            count, name, available_ram, have_cal ? 1 : 0, have_opencl ? 1 : 0);
  write_request(out, scheduler_request);
  out.print("   <peak_flops>%f</peak_flops>\n"
            "   <CALVersion>%s</CALVersion>\n"
            "   <target>%d</target>\n"
            "   <localRAM>%d</localRAM>\n"
            "   <uncachedRemoteRAM>%d</uncachedRemoteRAM>\n"
            "   <cachedRemoteRAM>%d</cachedRemoteRAM>\n"
            "   <engineClock>%u</engineClock>\n"
            "   <memoryClock>%d</memoryClock>\n"
            "   <wavefrontSize>%d</wavefrontSize>\n"
            "   <numberOfSIMD>%d</numberOfSIMD>\n"
            "   <doublePrecision>%d</doublePrecision>\n"
            "   <pitch_alignment>%d</pitch_alignment>\n"
            "   <surface_alignment>%d</surface_alignment>\n"
            "   <maxResource1DWidth>%d</maxResource1DWidth>\n"
            "   <maxResource2DWidth>%d</maxResource2DWidth>\n"
            "   <maxResource2DHeight>%d</maxResource2DHeight>\n",
            peak_flops, CALVersion, target, localRAM, uncachedRemoteRAM, cachedRemoteRAM,
            static_cast<unsigned>(engineClock), memoryClock, wavefrontSize, numberOfSIMD,
            doublePrecision ? 1 : 0, pitch_alignment, surface_alignment, maxResource1DWidth,
            maxResource2DWidth, maxResource2DHeight);
  // These two are empty elements whose presence means true, so nothing is written for false.
  if (atirt_detected) out.print("    <atirt_detected/>\n");
  if (amdrt_detected) out.print("    <amdrt_detected/>\n");
  if (have_opencl) opencl_prop.write(out, "coproc_opencl", false);
  out.print("</coproc_ati>\n");
}
