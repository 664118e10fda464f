// Coprocessors of the host (GPUs and others) as the client describes them in
// the `coprocs` element of its host description.
#ifndef KAVLOR_LIB_COPROC_H
#define KAVLOR_LIB_COPROC_H

#include <cstdint>

#include "lib/opencl.h"
#include "lib/pci_info.h"

struct TEXT_IO;
struct XML_PARSER;

constexpr int MAX_COPROC_INSTANCES = 64;  // instances of one kind
constexpr int MAX_RSC = 8;                // kinds, the CPU pseudo-entry included

// One coprocessor kind. The vendor records below extend it.
struct COPROC {
  char type[256];
  int32_t count;  // number of instances
  bool non_gpu;
  double peak_flops;
  bool have_cuda;
  bool have_cal;
  bool have_opencl;
  double available_ram;  // bytes
  double req_secs;
  double req_instances;
  double estimated_delay;
  int32_t device_nums[MAX_COPROC_INSTANCES];
  double usage[MAX_COPROC_INSTANCES];
  double pending_usage[MAX_COPROC_INSTANCES];
  bool running_graphics_app[MAX_COPROC_INSTANCES];  // cleared to true
  OPENCL_DEVICE opencl_prop;                   // element `coproc_opencl`
  PCI_INFO pci_infos[MAX_COPROC_INSTANCES];    // elements `pci_info`

  COPROC() { clear(); }
  void clear();

  // Reads a generic `coproc` element, the parser after its start tag; the
  // record is cleared first. Returns 0 at "</coproc>" when `type` was
  // given, ERR_XML_PARSE when it was not or at end of input.
  int parse(XML_PARSER& xp);

  // Writes the generic `coproc` block.
  void write(TEXT_IO& out, bool scheduler_request) const;

  // The instances counted by `count`, limited to the per-instance arrays.
  int instances() const;

 protected:
  // Elements every vendor record reads; true when `xp` held one of them.
  bool parse_common(XML_PARSER& xp);
  // The request line of a scheduler request, when asked for.
  void write_request(TEXT_IO& out, bool scheduler_request) const;
  // Reads `coproc_opencl` into `opencl_prop` when that is the tag; sets
  // `status` to the device reader's result.
  bool parse_opencl(XML_PARSER& xp, int& status);
};

struct COPROC_CUDA : COPROC {
  int32_t cudaVersion;
  int32_t drvVersion;
  char name[256];
  double totalGlobalMem;
  double sharedMemPerBlock;
  int32_t regsPerBlock;
  int32_t warpSize;
  double memPitch;
  int32_t maxThreadsPerBlock;
  int32_t maxThreadsDim[3];
  int32_t maxGridSize[3];
  int32_t clockRate;  // kHz
  double totalConstMem;
  int32_t major;  // compute capability
  int32_t minor;
  double textureAlignment;
  int32_t deviceOverlap;
  int32_t multiProcessorCount;

  COPROC_CUDA() { clear(); }
  void clear();  // also sets `type` to "NVIDIA"

  // Reads `coproc_cuda` up to its end tag, then fills a missing peak-flops
  // figure with the estimate and a missing `available_ram` with
  // `totalGlobalMem`. Returns 0, or ERR_XML_PARSE (end of input, or a
  // failed `coproc_opencl` block).
  int parse(XML_PARSER& xp);
  void write(TEXT_IO& out, bool scheduler_request) const;

  // Floating-point operations per second from the device figures; 5e10
  // when they give nothing positive.
  double estimate_peak_flops() const;

 private:
  bool parse_own(XML_PARSER& xp);
};

struct COPROC_ATI : COPROC {
  char name[256];
  char CALVersion[50];
  int32_t version_num;  // derived from "major.minor.release"
  bool atirt_detected;
  bool amdrt_detected;
  int32_t target;
  int32_t localRAM;  // MiB
  int32_t uncachedRemoteRAM;
  int32_t cachedRemoteRAM;
  uint32_t engineClock;  // MHz
  int32_t memoryClock;
  int32_t wavefrontSize;
  int32_t numberOfSIMD;
  bool doublePrecision;
  int32_t pitch_alignment;
  int32_t surface_alignment;
  int32_t maxResource1DWidth;
  int32_t maxResource2DWidth;
  int32_t maxResource2DHeight;

  COPROC_ATI() { clear(); }
  void clear();  // also sets `type` to "ATI"

  // Reads `coproc_ati` up to its end tag, then derives `version_num`, a
  // missing peak-flops figure and a missing `available_ram` (from
  // `localRAM`). Returns 0, or ERR_XML_PARSE.
  int parse(XML_PARSER& xp);
  void write(TEXT_IO& out, bool scheduler_request) const;

  // Floating-point operations per second; 5e10 when nothing positive.
  double estimate_peak_flops() const;

 private:
  bool parse_own(XML_PARSER& xp);
};

struct COPROC_INTEL_GPU : COPROC {
  char name[256];
  char version[50];

  COPROC_INTEL_GPU() { clear(); }
  void clear();  // also sets `type` to "intel_gpu"

  // Reads `coproc_intel_gpu` up to its end tag, then fills a missing
  // peak-flops figure and a missing `available_ram` (from the OpenCL global
  // memory). Returns 0, or ERR_XML_PARSE.
  int parse(XML_PARSER& xp);
  void write(TEXT_IO& out, bool scheduler_request) const;

  // Floating-point operations per second; 4.5e10 when nothing positive.
  double estimate_peak_flops() const;
};

// The coprocessor list of the host.
struct COPROCS {
  int32_t n_rsc;              // entries used in `coprocs`
  COPROC coprocs[MAX_RSC];    // after a read, entry 0 is the "CPU" entry
  COPROC_CUDA nvidia;
  COPROC_ATI ati;
  COPROC_INTEL_GPU intel_gpu;

  COPROCS() { clear(); }
  void clear();  // no entries, vendor records cleared

  // Reads the inside of `coprocs`: resets the list to the "CPU" entry, then
  // appends each vendor or generic coprocessor that reads without error.
  // Returns 0 at "</coprocs>", ERR_XML_PARSE at end of input.
  int parse(XML_PARSER& xp);

  // Writes the `coprocs` block: every entry after the "CPU" entry, the
  // vendor kinds from their vendor records.
  void write(TEXT_IO& out, bool scheduler_request) const;

  // Appends a copy of `c`; false (and a message) when the list is full.
  bool add(const COPROC& c);
};

#endif  // KAVLOR_LIB_COPROC_H
