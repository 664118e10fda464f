// The host description of the client's init data: identity, processor,
// memory, disk, operating system, benchmarks and coprocessors.
#ifndef KAVLOR_LIB_HOST_INFO_H
#define KAVLOR_LIB_HOST_INFO_H

#include <cstdint>

#include "lib/coproc.h"
#include "lib/opencl.h"

struct TEXT_IO;
struct XML_PARSER;

constexpr int MAX_OPENCL_CPU_PLATFORMS = 4;

struct HOST_INFO {
  int32_t timezone;
  char domain_name[256];
  char ip_addr[256];
  char host_cpid[64];
  int32_t p_ncpus;
  char p_vendor[256];
  char p_model[256];
  char p_features[1024];  // lower-cased
  double p_fpops;
  double p_iops;
  double p_membw;
  double p_calculated;
  bool p_vm_extensions_disabled;
  double m_nbytes;
  double m_cache;
  double m_swap;
  double d_total;
  double d_free;
  char os_name[256];
  char os_version[256];
  char product_name[256];  // written, never read back
  char mac_address[256];   // written, never read back
  char virtualbox_version[256];
  COPROCS coprocs;
  int32_t num_opencl_cpu_platforms;  // entries used in `opencl_cpu_prop`
  OPENCL_CPU_PROP opencl_cpu_prop[MAX_OPENCL_CPU_PLATFORMS];

  HOST_INFO() { clear(); }
  // Every number 0, every text empty, no coprocessors, no OpenCL platforms.
  void clear();

  // Reads the inside of `host_info`, the parser after its start tag. With
  // `benchmarks_only` only the benchmark figures, `p_vm_extensions_disabled`
  // and `host_cpid` are read. Negative benchmark figures are stored as their
  // absolute value. Returns 0 at "</host_info>", ERR_XML_PARSE at end of input.
  int parse(XML_PARSER& xp, bool benchmarks_only);

  // Writes the `host_info` block; `include_net_info` adds the domain name and
  // address, `include_coprocs` the coprocessor list. Returns 0.
  int write(TEXT_IO& out, bool include_net_info, bool include_coprocs) const;

 private:
  bool parse_benchmarks(XML_PARSER& xp);
  bool parse_description(XML_PARSER& xp);
  void parse_opencl_cpu_prop(XML_PARSER& xp);
  void write_description(TEXT_IO& out) const;
};

#endif  // KAVLOR_LIB_HOST_INFO_H
