/*
 * Checks how OpenCL device data and the coprocessor list are read from XML, completed with derived
 * values and written back. Most list tests pass a fragment through parse_coprocs() and look at
 * both the generic entries and the vendor records. The round-trip tests write a filled object,
 * read the text into a fresh one and compare the text of a second write, with sample_device() and
 * full_list() supplying the data. Tests of failed or dropped entries also capture stderr to check
 * the message.
 */
#include "lib/coproc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/error_numbers.h"
#include "lib/init_data_test_support.h"
#include "lib/opencl.h"
#include "lib/pci_info.h"

namespace {

// The version number is major * 100 + minor, so 1.2 gives 102, and the revision is the number in
// parentheses times 100, so 1214.3 gives 121430. The two are independent: "Vendor 3.0 (12)" has no
// OpenCL version but still gives revision 1200. Numbers too large for the result give 0.
TEST(OpenclDeviceTest, DerivedVersions) {
  struct Case {
    const char* version;
    int version_int, revision;
  } cases[] = {
      {"OpenCL 1.2 AMD-APP (1214.3)", 102, 121430},
      {"OpenCL 2.0 CUDA", 200, 0},
      {"OpenCL 1.1 (bad", 101, 0},
      {"Vendor 3.0 (12)", 0, 1200},
      {"OpenCL 99999999999.1", 0, 0},
      {"OpenCL 1.2 (1e300)", 102, 0},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    // Names the failing row in the test output, since the rows share the same assertions.
    SCOPED_TRACE(c.version);
    TEXT_PARSER p(std::string("<coproc_opencl><opencl_device_version>") + c.version +
                  "</opencl_device_version></coproc_opencl>");
    OPENCL_DEVICE d;
    ASSERT_EQ(d.parse(p.xp(), "/coproc_opencl"), 0);
    EXPECT_EQ(d.opencl_device_version_int, c.version_int);
    EXPECT_EQ(d.opencl_driver_revision, c.revision);
  }
}

// The field itself is complete; what is missing is the end tag, and without it the read must not
// count as a success.
TEST(OpenclDeviceTest, EndOfInputFails) {
  TEXT_PARSER p("<coproc_opencl><name>x</name>");
  OPENCL_DEVICE d;
  EXPECT_EQ(d.parse(p.xp(), "/coproc_opencl"), ERR_XML_PARSE);
}

// A device with distinct, nonzero values, so that a field lost or swapped in a round trip shows in
// the text. The derived version numbers are not set here; they appear when the text is read.
OPENCL_DEVICE sample_device() {
  OPENCL_DEVICE d;
  strcpy(d.name, "Device");
  strcpy(d.vendor, "Vendor");
  d.vendor_id = 4098;
  d.available = 1;
  d.half_fp_config = 1;
  d.single_fp_config = 2;
  d.double_fp_config = 63;
  d.endian_little = 1;
  d.execution_capabilities = 3;
  strcpy(d.extensions, "cl_khr_fp64 cl_khr_icd");
  d.global_mem_size = 8589934592ULL;  // beyond 32 bits
  d.local_mem_size = 65536;
  d.max_clock_frequency = 1500;
  d.max_compute_units = 36;
  d.nv_compute_capability_major = 7;
  d.nv_compute_capability_minor = 5;
  d.amd_simd_per_compute_unit = 4;
  d.amd_simd_width = 16;
  d.amd_simd_instruction_width = 1;
  strcpy(d.opencl_platform_version, "OpenCL 3.0");
  strcpy(d.opencl_device_version, "OpenCL 1.2 AMD-APP (1214.3)");
  strcpy(d.opencl_driver_version, "1214.3");
  return d;
}

// Covers both forms of the device block, the shorter one that the vendor records write and the one
// with the extra details.
TEST(OpenclDeviceTest, RoundTripWithAndWithoutDetails) {
  OPENCL_DEVICE d = sample_device();
  d.device_num = 2;
  d.peak_flops = 1e12;
  d.opencl_available_ram = 4e9;
  d.opencl_device_index = 1;
  d.warn_bad_cuda = true;
  for (bool details : {false, true}) {
    SCOPED_TRACE(details);
    std::string text = written_text([&](TEXT_IO& out) { d.write(out, "coproc_opencl", details); });
    // rfind with position 0 can match only at the start, so this is a test for a prefix.
    EXPECT_EQ(text.rfind("   <coproc_opencl>\n      <name>Device</name>\n", 0), 0u);
    EXPECT_NE(text.find("<global_mem_size>8589934592</global_mem_size>"), std::string::npos);
    TEXT_PARSER p(text);
    OPENCL_DEVICE back;
    ASSERT_EQ(back.parse(p.xp(), "/coproc_opencl"), 0);
    EXPECT_EQ(back.opencl_device_version_int, 102);
    EXPECT_EQ(back.opencl_driver_revision, 121430);
    // Comparing a second write with the first covers the written fields at once. It cannot reveal
    // a field that write() leaves out, which is why some members are checked directly.
    EXPECT_EQ(written_text([&](TEXT_IO& out) { back.write(out, "coproc_opencl", details); }),
              text);
    // Without details these members are not in the text, so the fresh object keeps its defaults.
    EXPECT_EQ(back.device_num, details ? 2 : 0);
    EXPECT_EQ(back.warn_bad_cuda, details);
  }
}

// The second row has a complete CPU block but no platform vendor, and the third ends inside the
// nested block; both must fail.
TEST(OpenclCpuPropTest, NeedsAPlatformVendor) {
  struct Case {
    const char* text;
    int status;
  } cases[] = {
      {"<opencl_cpu_prop><platform_vendor>Intel</platform_vendor>"
       "<opencl_cpu_info><name>cpu</name></opencl_cpu_info></opencl_cpu_prop>",
       0},
      {"<opencl_cpu_prop><opencl_cpu_info></opencl_cpu_info></opencl_cpu_prop>", ERR_XML_PARSE},
      {"<opencl_cpu_prop><platform_vendor>Intel</platform_vendor><opencl_cpu_info>",
       ERR_XML_PARSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TEXT_PARSER p(c.text);
    OPENCL_CPU_PROP prop;
    EXPECT_EQ(prop.parse(p.xp()), c.status);
  }
}

// Wraps `inner` in the list element and returns the status of the read. `list` is filled in place,
// so a caller can inspect it after a failure too.
int parse_coprocs(const std::string& inner, COPROCS& list) {
  TEXT_PARSER p("<coprocs>" + inner + "</coprocs>");
  return list.parse(p.xp());
}

// The CPU entry comes from the reader, not from the input, so a list without children still has
// one entry.
TEST(CoprocsTest, EmptyListHoldsTheCpuEntry) {
  COPROCS list;
  ASSERT_EQ(parse_coprocs("", list), 0);
  EXPECT_EQ(list.n_rsc, 1);
  EXPECT_STREQ(list.coprocs[0].type, "CPU");
  EXPECT_EQ(list.coprocs[0].count, 0);
}

// Each row gives just the figures that lead to one branch of an estimate. "cuda negative" computes
// -5 * 1000 * 1 * 128 * 2 = -1280000 and so ends at the fallback, while "cuda given" shows that a
// stated figure of 7 is not replaced although a clock rate is present.
TEST(CoprocsTest, PeakFlopsEstimates) {
  struct Case {
    const char* name;
    const char* element;
    double flops;
  } cases[] = {
      {"cuda clock rate, major 3",
       "<coproc_cuda><clockRate>1000000</clockRate><multiProcessorCount>10</multiProcessorCount>"
       "<major>3</major></coproc_cuda>",
       3.84e12},
      {"cuda major 1", "<coproc_cuda><clockRate>1000</clockRate><multiProcessorCount>2</multiProcessorCount>"
                       "<major>1</major></coproc_cuda>",
       1000.0 * 1000 * 2 * 8 * 3},
      {"cuda major 2 minor 1", "<coproc_cuda><clockRate>1000</clockRate><multiProcessorCount>1</multiProcessorCount>"
                               "<major>2</major><minor>1</minor></coproc_cuda>",
       1000.0 * 1000 * 48 * 2},
      {"cuda major 2 minor 0", "<coproc_cuda><clockRate>1000</clockRate><multiProcessorCount>1</multiProcessorCount>"
                               "<major>2</major></coproc_cuda>",
       1000.0 * 1000 * 32 * 2},
      {"cuda from opencl", "<coproc_cuda><coproc_opencl><nv_compute_capability_major>5</nv_compute_capability_major>"
                           "<max_compute_units>10</max_compute_units><max_clock_frequency>1000</max_clock_frequency>"
                           "</coproc_opencl></coproc_cuda>",
       128.0 * 2 * 10 * 1000 * 1e6},
      {"cuda compute units only", "<coproc_cuda><coproc_opencl><max_compute_units>4</max_compute_units>"
                                  "<max_clock_frequency>500</max_clock_frequency></coproc_opencl></coproc_cuda>",
       4.0 * 500 * 96 * 1e6},
      {"cuda nothing", "<coproc_cuda></coproc_cuda>", 5e10},
      {"cuda negative", "<coproc_cuda><clockRate>-5</clockRate><multiProcessorCount>1</multiProcessorCount></coproc_cuda>", 5e10},
      {"cuda given", "<coproc_cuda><peak_flops>7</peak_flops><clockRate>1</clockRate></coproc_cuda>", 7},
      {"ati simd", "<coproc_ati><numberOfSIMD>10</numberOfSIMD><wavefrontSize>64</wavefrontSize>"
                   "<engineClock>800</engineClock></coproc_ati>",
       10.0 * 64 * 5 * 800 * 1e6},
      {"ati opencl simd", "<coproc_ati><coproc_opencl><amd_simd_per_compute_unit>4</amd_simd_per_compute_unit>"
                          "<max_compute_units>2</max_compute_units><amd_simd_width>16</amd_simd_width>"
                          "<amd_simd_instruction_width>1</amd_simd_instruction_width>"
                          "<max_clock_frequency>1000</max_clock_frequency></coproc_opencl></coproc_ati>",
       4.0 * 2 * 2 * 16 * 1 * 1000 * 1e6},
      {"ati compute units", "<coproc_ati><coproc_opencl><max_compute_units>3</max_compute_units>"
                            "<max_clock_frequency>100</max_clock_frequency></coproc_opencl></coproc_ati>",
       3.0 * 100 * 80 * 1e6},
      {"ati nothing", "<coproc_ati/>", 5e10},
      {"intel", "<coproc_intel_gpu><coproc_opencl><max_compute_units>24</max_compute_units>"
                "<max_clock_frequency>1100</max_clock_frequency></coproc_opencl></coproc_intel_gpu>",
       24.0 * 1100 * 8 * 1e6},
      {"intel nothing", "<coproc_intel_gpu></coproc_intel_gpu>", 4.5e10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    COPROCS list;
    ASSERT_EQ(parse_coprocs(c.element, list), 0);
    if (strstr(c.element, "<coproc_ati/>")) {
      // A self-closing vendor element is no vendor block: it is passed over.
      EXPECT_EQ(list.n_rsc, 1);
      continue;
    }
    // Must hold before entry 1 is read. Looking at the list entry rather than the vendor record
    // also shows that the estimate was made before the record was appended.
    ASSERT_EQ(list.n_rsc, 2);
    // The expected products are multiplied in a different order from the code's, so the last bits
    // may differ.
    EXPECT_DOUBLE_EQ(list.coprocs[1].peak_flops, c.flops);
  }
}

TEST(CoprocsTest, VendorDerivedValues) {
  COPROCS list;
  ASSERT_EQ(parse_coprocs("<coproc_ati><CALVersion>1.4.1598</CALVersion><localRAM>512</localRAM>"
                          "<doublePrecision>2</doublePrecision></coproc_ati>"
                          "<coproc_cuda><totalGlobalMem>1e9</totalGlobalMem>"
                          "<maxThreadsDim>1024 512 64</maxThreadsDim>"
                          "<maxGridSize>65535</maxGridSize></coproc_cuda>"
                          "<coproc_intel_gpu><coproc_opencl><global_mem_size>4096</global_mem_size>"
                          "</coproc_opencl></coproc_intel_gpu>",
                          list),
            0);
  // 1 * 10000000 + 4 * 10000 + 1598.
  EXPECT_EQ(list.ati.version_num, 10041598);
  EXPECT_EQ(list.ati.available_ram, 512.0 * 1048576);
  EXPECT_TRUE(list.ati.doublePrecision);
  EXPECT_EQ(list.nvidia.available_ram, 1e9);
  EXPECT_EQ(list.nvidia.maxThreadsDim[0], 1024);
  EXPECT_EQ(list.nvidia.maxThreadsDim[1], 512);
  EXPECT_EQ(list.nvidia.maxThreadsDim[2], 64);
  EXPECT_EQ(list.nvidia.maxGridSize[0], 65535);
  // `maxGridSize` held one number, so the later entries keep their cleared zeros.
  EXPECT_EQ(list.nvidia.maxGridSize[1], 0);
  EXPECT_EQ(list.intel_gpu.available_ram, 4096);
  ASSERT_EQ(list.n_rsc, 4);
  // The entries follow the order of the elements in the input, not the order of the vendor members
  // in COPROCS.
  EXPECT_STREQ(list.coprocs[1].type, "ATI");
  EXPECT_STREQ(list.coprocs[2].type, "NVIDIA");
  EXPECT_STREQ(list.coprocs[3].type, "intel_gpu");
}

TEST(CoprocsTest, FailedReadsAreLeftOut) {
  // Has to exist before the read, since the messages are written while parsing.
  STDERR_CAPTURE log;
  COPROCS list;
  // The first element fails for want of a type and the list goes on. The OpenCL block in the
  // second has no end tag, so its reader runs past the inner end tags to the end of input, and the
  // well-formed third element is never seen as a list entry.
  ASSERT_EQ(parse_coprocs("<coproc><count>2</count></coproc>"
                          "<coproc_cuda><name>bad</name><coproc_opencl></coproc_cuda></coprocs>"
                          "<coproc><type>miner</type><count>100</count>"
                          "<device_nums>3 1 x</device_nums><non_gpu/></coproc>",
                          list),
            ERR_XML_PARSE)
      << "the failed OpenCL block swallowed the end of the list";
  EXPECT_NE(log.text().find("failed to parse <coproc>: -112\n"), std::string::npos);
  // Only the CPU entry is left.
  EXPECT_EQ(list.n_rsc, 1);
  EXPECT_STREQ(list.nvidia.name, "") << "a failed vendor record is cleared";

  // The same "miner" element read by itself succeeds, so its absence above is due to the block
  // before it.
  COPROCS second;
  ASSERT_EQ(parse_coprocs("<coproc><type>miner</type><count>100</count>"
                          "<device_nums>3 1 x</device_nums><non_gpu/></coproc>",
                          second),
            0);
  ASSERT_EQ(second.n_rsc, 2);
  // `count` keeps the number as given, 100, while instances() is limited to the 64 slots of the
  // arrays.
  EXPECT_EQ(second.coprocs[1].count, 100);
  EXPECT_EQ(second.coprocs[1].instances(), MAX_COPROC_INSTANCES);
  // The list of numbers ends at the "x"; the two before it are kept.
  EXPECT_EQ(second.coprocs[1].device_nums[0], 3);
  EXPECT_EQ(second.coprocs[1].device_nums[1], 1);
  EXPECT_TRUE(second.coprocs[1].non_gpu);
  EXPECT_TRUE(second.coprocs[1].running_graphics_app[0]);
}

// The CPU entry takes one of the 8 places, so "t0" to "t6" fill entries 1 to 7 and "t7" is the
// first without room. A full list is reported on stderr but does not fail the read.
TEST(CoprocsTest, ANinthKindIsDropped) {
  std::string inner;
  for (int i = 0; i < 9; i++) inner += "<coproc><type>t" + std::to_string(i) + "</type></coproc>";
  STDERR_CAPTURE log;
  COPROCS list;
  ASSERT_EQ(parse_coprocs(inner, list), 0);
  EXPECT_EQ(list.n_rsc, MAX_RSC);
  EXPECT_STREQ(list.coprocs[7].type, "t6");
  EXPECT_NE(log.text().find("<t7> dropped"), std::string::npos);
}

// Entries go to the slots in the order read. The second gives just a bus number and still takes a
// slot; the third slot stays marked as not present.
TEST(CoprocsTest, PciInfoEntries) {
  COPROCS list;
  ASSERT_EQ(parse_coprocs("<coproc_cuda><count>2</count>"
                          "<pci_info><bus_id>1</bus_id><device_id>2</device_id><domain_id>3</domain_id></pci_info>"
                          "<pci_info><bus_id>4</bus_id></pci_info></coproc_cuda>",
                          list),
            0);
  EXPECT_TRUE(list.nvidia.pci_infos[0].present);
  EXPECT_EQ(list.nvidia.pci_infos[0].domain_id, 3);
  EXPECT_EQ(list.nvidia.pci_infos[1].bus_id, 4);
  EXPECT_FALSE(list.nvidia.pci_infos[2].present);
}

// Builds one entry of each kind. The peak-flops and memory figures of the vendor records are
// nonzero so that reading them back does not replace them with derived values, which would change
// the text.
COPROCS full_list() {
  COPROCS list;
  // Added first because write() skips entry 0 and a read creates the CPU entry there again.
  COPROC cpu;
  strcpy(cpu.type, "CPU");
  list.add(cpu);
  // A reference, so the values land in the list's own vendor record, from which write() takes the
  // vendor block. Its `type` is already set by the constructor.
  COPROC_CUDA& n = list.nvidia;
  n.count = 2;
  strcpy(n.name, "GeForce");
  n.available_ram = 4e9;
  n.have_cuda = n.have_opencl = true;
  n.peak_flops = 1e13;
  n.cudaVersion = 11000;
  n.drvVersion = 45000;
  n.totalGlobalMem = 8e9;
  n.sharedMemPerBlock = 49152;
  n.regsPerBlock = 65536;
  n.warpSize = 32;
  n.memPitch = 2147483647;
  n.maxThreadsPerBlock = 1024;
  n.maxThreadsDim[0] = 1024;
  n.maxThreadsDim[1] = 1024;
  n.maxThreadsDim[2] = 64;
  n.maxGridSize[0] = 2147483647;
  n.maxGridSize[1] = 65535;
  n.maxGridSize[2] = 65535;
  n.clockRate = 1500000;
  n.totalConstMem = 65536;
  n.major = 7;
  n.minor = 5;
  n.textureAlignment = 512;
  n.deviceOverlap = 1;
  n.multiProcessorCount = 40;
  n.opencl_prop = sample_device();
  // Two entries to match the count of 2, since write() goes through as many slots as there are
  // instances.
  n.pci_infos[0].bus_id = 1;
  n.pci_infos[1].bus_id = 2;
  n.pci_infos[1].domain_id = 9;
  // The list keeps a plain COPROC copy, so the CUDA-only fields stay in `list.nvidia` alone. Later
  // changes to that record do not reach the copy.
  list.add(n);
  COPROC_ATI& a = list.ati;
  a.count = 1;
  strcpy(a.name, "Radeon");
  a.available_ram = 2e9;
  a.have_cal = a.have_opencl = true;
  a.peak_flops = 5e12;
  strcpy(a.CALVersion, "1.4.1598");
  a.target = 8;
  a.localRAM = 2048;
  a.uncachedRemoteRAM = 1;
  a.cachedRemoteRAM = 2;
  // Above the signed 32-bit maximum of 2147483647, so a signed read or write would not return the
  // same number.
  a.engineClock = 4000000000u;
  a.memoryClock = 1200;
  a.wavefrontSize = 64;
  a.numberOfSIMD = 20;
  a.doublePrecision = true;
  a.pitch_alignment = 256;
  a.surface_alignment = 4096;
  a.maxResource1DWidth = 16384;
  a.maxResource2DWidth = 16384;
  a.maxResource2DHeight = 16384;
  a.atirt_detected = a.amdrt_detected = true;
  a.opencl_prop = sample_device();
  list.add(a);
  COPROC_INTEL_GPU& g = list.intel_gpu;
  g.count = 1;
  strcpy(g.name, "Iris");
  g.available_ram = 1e9;
  g.have_opencl = true;
  g.peak_flops = 4e11;
  strcpy(g.version, "27.20");
  g.opencl_prop = sample_device();
  list.add(g);
  // A kind without a vendor record, written as a generic `coproc` block.
  COPROC other;
  strcpy(other.type, "npu");
  other.count = 3;
  list.add(other);
  return list;
}

// The list as written reads back to the same list, the vendor records
// included; ATI's version number is derived again on the way.
TEST(CoprocsTest, RoundTrip) {
  COPROCS list = full_list();
  std::string text = written_text([&](TEXT_IO& out) { list.write(out, false); });
  // The second PCI entry stands directly before the end tag, so no third slot was written.
  EXPECT_NE(text.find("<pci_info>\n   <bus_id>2</bus_id>\n   <device_id>0</device_id>\n"
                      "   <domain_id>9</domain_id>\n</pci_info>\n</coproc_cuda>\n"),
            std::string::npos);
  EXPECT_NE(text.find("   <engineClock>4000000000</engineClock>\n"), std::string::npos);
  EXPECT_NE(text.find("    <atirt_detected/>\n    <amdrt_detected/>\n"), std::string::npos);
  // Request lines belong to scheduler requests only.
  EXPECT_EQ(text.find("req_secs"), std::string::npos);
  TEXT_PARSER p(text);
  COPROCS back;
  ASSERT_EQ(back.parse(p.xp()), 0);
  // The CPU entry, three vendors and the generic "npu".
  EXPECT_EQ(back.n_rsc, 5);
  // full_list() leaves this number unset, so the value can only come from `CALVersion`.
  EXPECT_EQ(back.ati.version_num, 10041598);
  EXPECT_EQ(written_text([&](TEXT_IO& out) { back.write(out, false); }), text);
}

TEST(CoprocsTest, SchedulerRequestLinesAndNoPciInfo) {
  COPROCS list = full_list();
  // Set after the record was added, so the 10 in the output shows that write() uses the vendor
  // record and not the copy in the list.
  list.nvidia.req_secs = 10;
  std::string text = written_text([&](TEXT_IO& out) { list.write(out, true); });
  // The request lines stand between `have_opencl` and `peak_flops`, and zero values are written as
  // well.
  EXPECT_NE(text.find("   <have_opencl>1</have_opencl>\n   <req_secs>10.000000</req_secs>\n"
                      "   <req_instances>0.000000</req_instances>\n"
                      "   <estimated_delay>0.000000</estimated_delay>\n   <peak_flops>"),
            std::string::npos);
  EXPECT_EQ(text.find("<pci_info>"), std::string::npos);
  // Generic entries carry the request lines too, after their count.
  EXPECT_NE(text.find("<coproc>\n   <type>npu</type>\n   <count>3</count>\n   <req_secs>"),
            std::string::npos);
}

}  // namespace
