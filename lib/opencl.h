// OpenCL properties of one device, and of one OpenCL CPU platform, as the
// client reports them inside its host description.
#ifndef KAVLOR_LIB_OPENCL_H
#define KAVLOR_LIB_OPENCL_H

#include <cstdint>

struct TEXT_IO;
struct XML_PARSER;

struct OPENCL_DEVICE {
  void* device_id;  // opaque handle of the OpenCL library; never serialised
  char name[256];
  char vendor[256];
  uint32_t vendor_id;
  uint32_t available;      // written as 0 or 1
  uint64_t half_fp_config;
  uint64_t single_fp_config;
  uint64_t double_fp_config;
  uint32_t endian_little;  // written as 0 or 1
  uint64_t execution_capabilities;
  char extensions[1024];
  uint64_t global_mem_size;
  uint64_t local_mem_size;
  uint32_t max_clock_frequency;  // MHz
  uint32_t max_compute_units;
  uint32_t nv_compute_capability_major;
  uint32_t nv_compute_capability_minor;
  uint32_t amd_simd_per_compute_unit;
  uint32_t amd_simd_width;
  uint32_t amd_simd_instruction_width;
  char opencl_platform_version[64];
  char opencl_device_version[64];
  int32_t opencl_device_version_int;  // derived: "OpenCL 1.2" gives 102
  int32_t opencl_driver_revision;     // derived: "... (1214.3)" gives 121430
  char opencl_driver_version[32];
  int32_t device_num;
  double peak_flops;
  double opencl_available_ram;
  int32_t opencl_device_index;
  bool warn_bad_cuda;

  OPENCL_DEVICE() { clear(); }
  void clear();  // everything 0 or empty

  // Reads the device's elements up to `end_tag` ("/coproc_opencl" or
  // "/opencl_cpu_info"), where the two derived values are computed.
  // Returns 0 at the end tag, ERR_XML_PARSE at end of input.
  int parse(XML_PARSER& xp, const char* end_tag);

  // Writes the block as element `tag`; `with_details` adds the device
  // number, peak flops, available RAM, device index and CUDA warning.
  void write(TEXT_IO& out, const char* tag, bool with_details) const;

  // Fills the two derived values from `opencl_device_version`.
  void derive_versions();
};

// One OpenCL CPU platform.
struct OPENCL_CPU_PROP {
  char platform_vendor[256];
  OPENCL_DEVICE opencl_prop;  // element `opencl_cpu_info`

  OPENCL_CPU_PROP() { clear(); }
  void clear();

  // Reads the inside of `opencl_cpu_prop`. Returns 0 at its end tag when
  // `platform_vendor` was given; ERR_XML_PARSE when it was not, at end of
  // input, or when the device block fails.
  int parse(XML_PARSER& xp);

  // Writes the `opencl_cpu_prop` block (device block without details).
  void write(TEXT_IO& out) const;
};

#endif  // KAVLOR_LIB_OPENCL_H
