// The NVIDIA (CUDA) record of the coprocessor list.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/coproc.h"
#include "lib/error_numbers.h"
#include "lib/str_util.h"
#include "lib/xml_parser.h"

// Reads and writes the `coproc_cuda` record, and estimates its speed when the host description
// gives none. parse() sends each tag through the shared readers, the two member tables and the
// triple reader of parse_own(), then the OpenCL and PCI readers; at the end tag it fills the gaps
// from what was collected. clear() must have run before parse(), which adds to the record as it
// stands. The base reset comes before `type` is set, so that the vendor name remains.
void COPROC_CUDA::clear() {
  COPROC::clear();
  strlcpy(type, "NVIDIA", sizeof(type));
  cudaVersion = 0;
  drvVersion = 0;
  name[0] = '\0';
  totalGlobalMem = 0;
  sharedMemPerBlock = 0;
  regsPerBlock = 0;
  warpSize = 0;
  memPitch = 0;
  maxThreadsPerBlock = 0;
  for (int i = 0; i < 3; i++) {
    maxThreadsDim[i] = 0;
    maxGridSize[i] = 0;
  }
  clockRate = 0;
  totalConstMem = 0;
  major = 0;
  minor = 0;
  textureAlignment = 0;
  deviceOverlap = 0;
  multiProcessorCount = 0;
}

namespace {

// Ties an element name to an int32_t member, so that parse_own() can read these elements in one
// loop. A new one also needs its reset in clear() and its place in write().
struct INT_ELEMENT {
  const char* name;
  int32_t COPROC_CUDA::*field;
};

const INT_ELEMENT int_elements[] = {
    {"cudaVersion", &COPROC_CUDA::cudaVersion},
    {"drvVersion", &COPROC_CUDA::drvVersion},
    {"regsPerBlock", &COPROC_CUDA::regsPerBlock},
    {"warpSize", &COPROC_CUDA::warpSize},
    {"maxThreadsPerBlock", &COPROC_CUDA::maxThreadsPerBlock},
    {"clockRate", &COPROC_CUDA::clockRate},
    {"major", &COPROC_CUDA::major},
    {"minor", &COPROC_CUDA::minor},
    {"deviceOverlap", &COPROC_CUDA::deviceOverlap},
    {"multiProcessorCount", &COPROC_CUDA::multiProcessorCount},
};

// The same pairing for the members kept as double, which hold sizes that may pass 32 bits.
struct DOUBLE_ELEMENT {
  const char* name;
  double COPROC_CUDA::*field;
};

const DOUBLE_ELEMENT double_elements[] = {
    {"totalGlobalMem", &COPROC_CUDA::totalGlobalMem},
    {"sharedMemPerBlock", &COPROC_CUDA::sharedMemPerBlock},
    {"memPitch", &COPROC_CUDA::memPitch},
    {"totalConstMem", &COPROC_CUDA::totalConstMem},
    {"textureAlignment", &COPROC_CUDA::textureAlignment},
};

// A number the way atoi reads one, kept within 32 bits.
int32_t leading_int(const char* text) {
  errno = 0;
  long n = strtol(text, nullptr, 10);
  // Where long has 64 bits, a number such as 99999999999 gets this far and is held at the limit
  // instead of being cut to its low bits.
  if (n > INT32_MAX) return INT32_MAX;
  if (n < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(n);
}

// "x y z": the first number is the text itself, the others follow the next
// spaces; a missing number leaves its entry as it was.
void parse_triple(const char* text, int32_t* out) {
  // For "1024 512 64" this takes 1024 and stops at the space; the searches below then find 512 and
  // 64. For "65535" the second and third entries keep the zeros from clear().
  out[0] = leading_int(text);
  const char* p = strchr(text, ' ');
  if (!p) return;
  out[1] = leading_int(p + 1);
  p = strchr(p + 1, ' ');
  if (!p) return;
  out[2] = leading_int(p + 1);
}

bool parse_triple_element(XML_PARSER& xp, const char* name, int32_t* out) {
  char text[256];
  // False means the current tag is a different element, and `out` is then untouched.
  if (!xp.parse_str(name, text, sizeof(text))) return false;
  parse_triple(text, out);
  return true;
}

}  // namespace

bool COPROC_CUDA::parse_own(XML_PARSER& xp) {
  if (xp.parse_str("name", name, sizeof(name))) return true;
  if (xp.parse_bool("have_cuda", have_cuda)) return true;
  for (const INT_ELEMENT& e : int_elements) {
    if (xp.parse_int(e.name, this->*e.field)) return true;
  }
  for (const DOUBLE_ELEMENT& e : double_elements) {
    if (xp.parse_double(e.name, this->*e.field)) return true;
  }
  // The second name is tried only when the first did not match, and false tells parse() that the
  // tag is still unread.
  return parse_triple_element(xp, "maxThreadsDim", maxThreadsDim) ||
         parse_triple_element(xp, "maxGridSize", maxGridSize);
}

int COPROC_CUDA::parse(XML_PARSER& xp) {
  // Counts the entries stored so far. They fill the slots in order of appearance, whatever `count`
  // says.
  int npci = 0;
  while (!xp.next_token()) {
    if (xp.token_is("/coproc_cuda")) {
      // A nonzero figure from the input is kept; the estimate needs the clock, the capability and
      // the OpenCL block, which are complete only at the end tag.
      if (peak_flops == 0) peak_flops = estimate_peak_flops();
      if (available_ram == 0) available_ram = totalGlobalMem;
      return 0;
    }
    if (parse_common(xp) || parse_own(xp)) continue;
    int status;
    if (parse_opencl(xp, status)) {
      // A failed device block ends the whole record with an error, leaving the fields read so far
      // for the caller to deal with.
      if (status) return status;
      continue;
    }
    if (xp.token_is("pci_info")) {
      // Entries beyond the instance arrays are read and dropped.
      PCI_INFO pci;
      // The entry is parsed before the limit is checked, so that a surplus element is still
      // consumed. One that fails to parse takes no slot.
      if (pci.parse(xp) == 0 && npci < MAX_COPROC_INSTANCES) pci_infos[npci++] = pci;
    }
  }
  return ERR_XML_PARSE;
}

double COPROC_CUDA::estimate_peak_flops() const {
  const double fallback = 5e10;
  // Major and minor fall back to the OpenCL values separately, so a zero minor is replaced even
  // when the record has its own major.
  double cc_major = major ? major : opencl_prop.nv_compute_capability_major;
  double cc_minor = minor ? minor : opencl_prop.nv_compute_capability_minor;
  // These values hold for any major other than 1, 2 or 3, including an unknown 0.
  double cores_per_proc = 128, flops_per_clock = 2;
  if (cc_major == 1) {
    cores_per_proc = 8;
    flops_per_clock = 3;
  } else if (cc_major == 2) {
    cores_per_proc = cc_minor ? 48 : 32;
  } else if (cc_major == 3) {
    cores_per_proc = 192;
  }
  double flops = fallback;
  // `clockRate` is in kHz, hence the 1000: 1000000 kHz, 10 processors and major 3 give 1e9 * 10 *
  // 192 * 2 = 3.84e12.
  if (clockRate) {
    flops = static_cast<double>(clockRate) * 1000 * multiProcessorCount * cores_per_proc *
            flops_per_clock;
  } else if (opencl_prop.nv_compute_capability_major) {
    flops = cores_per_proc * flops_per_clock * opencl_prop.max_compute_units *
            opencl_prop.max_clock_frequency * 1e6;
  } else if (opencl_prop.max_compute_units) {
    flops = static_cast<double>(opencl_prop.max_compute_units) *
            opencl_prop.max_clock_frequency * 96 * 1e6;
  }
  return flops > 0 ? flops : fallback;
}

void COPROC_CUDA::write(TEXT_IO& out, bool scheduler_request) const {
  out.print("<coproc_cuda>\n"
            "   <count>%d</count>\n"
            "   <name>%s</name>\n"
            "   <available_ram>%f</available_ram>\n"
            "   <have_cuda>%d</have_cuda>\n"
            "   <have_opencl>%d</have_opencl>\n",
            count, name, available_ram, have_cuda ? 1 : 0, have_opencl ? 1 : 0);
  write_request(out, scheduler_request);
  out.print("   <peak_flops>%f</peak_flops>\n"
            "   <cudaVersion>%d</cudaVersion>\n"
            "   <drvVersion>%d</drvVersion>\n"
            "   <totalGlobalMem>%f</totalGlobalMem>\n"
            "   <sharedMemPerBlock>%f</sharedMemPerBlock>\n"
            "   <regsPerBlock>%d</regsPerBlock>\n"
            "   <warpSize>%d</warpSize>\n"
            "   <memPitch>%f</memPitch>\n"
            "   <maxThreadsPerBlock>%d</maxThreadsPerBlock>\n"
            "   <maxThreadsDim>%d %d %d</maxThreadsDim>\n"
            "   <maxGridSize>%d %d %d</maxGridSize>\n"
            "   <clockRate>%d</clockRate>\n"
            "   <totalConstMem>%f</totalConstMem>\n"
            "   <major>%d</major>\n"
            "   <minor>%d</minor>\n"
            "   <textureAlignment>%f</textureAlignment>\n"
            "   <deviceOverlap>%d</deviceOverlap>\n"
            "   <multiProcessorCount>%d</multiProcessorCount>\n",
            peak_flops, cudaVersion, drvVersion, totalGlobalMem, sharedMemPerBlock,
            regsPerBlock, warpSize, memPitch, maxThreadsPerBlock, maxThreadsDim[0],
            maxThreadsDim[1], maxThreadsDim[2], maxGridSize[0], maxGridSize[1],
            maxGridSize[2], clockRate, totalConstMem, major, minor, textureAlignment,
            deviceOverlap, multiProcessorCount);
  if (have_opencl) opencl_prop.write(out, "coproc_opencl", false);
  // PCI entries are left out of scheduler requests. instances() keeps the loop inside the array
  // when `count` is larger than MAX_COPROC_INSTANCES.
  if (!scheduler_request) {
    for (int i = 0; i < instances(); i++) pci_infos[i].write(out);
  }
  out.print("</coproc_cuda>\n");
}
