/*
 * Checks the host description in both directions: small XML fragments are parsed and the fields
 * compared, and a filled object is written and its text compared. parse_host() supplies the
 * enclosing element for the reading tests, full_host() the object for the writing ones. The round
 * trip joins the two by parsing written text and writing it again.
 */
#include "lib/host_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/error_numbers.h"
#include "lib/init_data_test_support.h"

namespace {

// Building the parser already takes it to the start tag, which is where parse() expects to begin;
// the end tag added here is what makes it return 0.
int parse_host(const std::string& inner, HOST_INFO& host, bool benchmarks_only = false) {
  TEXT_PARSER p("<host_info>" + inner + "</host_info>");
  return host.parse(p.xp(), benchmarks_only);
}

// The unknown element is not skipped as a block: its tags match nothing, but the p_ncpus inside is
// tried like any other token and sets the host's field.
TEST(HostInfoTest, ReadingRules) {
  HOST_INFO host;
  ASSERT_EQ(parse_host("<p_fpops>-3e9</p_fpops><p_iops>-2</p_iops><p_membw>5</p_membw>"
                       "<p_features>FPU SSE2 VMX</p_features>"
                       "<product_name>Box</product_name><mac_address>00:11</mac_address>"
                       "<unknown><p_ncpus>4</p_ncpus></unknown>",
                       host),
            0);
  EXPECT_EQ(host.p_fpops, 3e9);
  EXPECT_EQ(host.p_iops, 2);
  EXPECT_EQ(host.p_membw, 5);
  EXPECT_STREQ(host.p_features, "fpu sse2 vmx");
  EXPECT_STREQ(host.product_name, "") << "written, never read";
  EXPECT_STREQ(host.mac_address, "");
  EXPECT_EQ(host.p_ncpus, 4) << "an unknown element's items are passed over one by one";
}

// The elements after p_vm_extensions_disabled are well formed but outside the benchmark set, so
// their fields must keep the zero or empty values given by the constructor.
TEST(HostInfoTest, BenchmarksOnly) {
  HOST_INFO host;
  ASSERT_EQ(parse_host("<p_fpops>1e9</p_fpops><p_calculated>77</p_calculated>"
                       "<host_cpid>abc</host_cpid><p_vm_extensions_disabled/>"
                       "<p_ncpus>8</p_ncpus><os_name>Linux</os_name>"
                       "<coprocs><coproc><type>x</type></coproc></coprocs>",
                       host, true),
            0);
  EXPECT_EQ(host.p_fpops, 1e9);
  EXPECT_EQ(host.p_calculated, 77);
  EXPECT_STREQ(host.host_cpid, "abc");
  EXPECT_TRUE(host.p_vm_extensions_disabled);
  EXPECT_EQ(host.p_ncpus, 0);
  EXPECT_STREQ(host.os_name, "");
  EXPECT_EQ(host.coprocs.n_rsc, 0);
}

// "A" takes slot 0; the empty vendor is parsed into slot 1 but not counted, so "B" takes that
// slot, followed by "C" in 2 and "D" in 3. "E" then meets a full array and is read and dropped.
TEST(HostInfoTest, OpenclCpuPlatforms) {
  std::string inner;
  const char* vendors[] = {"A", "", "B", "C", "D", "E"};
  for (const char* v : vendors) {
    inner += std::string("<opencl_cpu_prop><platform_vendor>") + v +
             "</platform_vendor><opencl_cpu_info><name>" + v + "cpu</name></opencl_cpu_info>"
             "</opencl_cpu_prop>";
  }
  HOST_INFO host;
  ASSERT_EQ(parse_host(inner, host), 0);
  // The one without a vendor is not counted; the fifth valid one finds no room.
  EXPECT_EQ(host.num_opencl_cpu_platforms, MAX_OPENCL_CPU_PLATFORMS);
  EXPECT_STREQ(host.opencl_cpu_prop[1].platform_vendor, "B");
  EXPECT_STREQ(host.opencl_cpu_prop[3].platform_vendor, "D");
  EXPECT_STREQ(host.opencl_cpu_prop[3].opencl_prop.name, "Dcpu");
}

// Without an end tag parse() fails, but it does not roll back: values read before the end of the
// input stay in the object.
TEST(HostInfoTest, EndOfInputFails) {
  TEXT_PARSER p("<host_info><p_ncpus>2</p_ncpus>");
  HOST_INFO host;
  EXPECT_EQ(host.parse(p.xp(), false), ERR_XML_PARSE);
  EXPECT_EQ(host.p_ncpus, 2);
}

// The vendor and OS version hold characters that need escaping. product_name and mac_address stay
// empty on purpose of the round trip: they are written but not read, so a value would be missing
// from the second text.
HOST_INFO full_host() {
  HOST_INFO h;
  h.timezone = 3600;
  strcpy(h.domain_name, "host.example");
  strcpy(h.ip_addr, "192.0.2.7");
  strcpy(h.host_cpid, "0123456789abcdef");
  h.p_ncpus = 8;
  strcpy(h.p_vendor, "Genuine <Intel> & co");
  strcpy(h.p_model, "Core i7");
  strcpy(h.p_features, "fpu vme sse2 vmx");
  h.p_fpops = 4e9;
  h.p_iops = 1.5e10;
  h.p_membw = 1e9;
  h.p_calculated = 1600000000;
  h.p_vm_extensions_disabled = true;
  h.m_nbytes = 16e9;
  h.m_cache = 8e6;
  h.m_swap = 2e9;
  h.d_total = 5e11;
  h.d_free = 2e11;
  strcpy(h.os_name, "Linux");
  strcpy(h.os_version, "6.1 & more");
  strcpy(h.virtualbox_version, "7.0.10");
  COPROC cpu;
  strcpy(cpu.type, "CPU");
  h.coprocs.add(cpu);
  COPROC npu;
  strcpy(npu.type, "npu");
  npu.count = 1;
  h.coprocs.add(npu);
  h.num_opencl_cpu_platforms = 1;
  strcpy(h.opencl_cpu_prop[0].platform_vendor, "Intel");
  strcpy(h.opencl_cpu_prop[0].opencl_prop.name, "cpu");
  return h;
}

TEST(HostInfoTest, WriterTemplate) {
  HOST_INFO h = full_host();
  strcpy(h.product_name, "Box & Co");
  strcpy(h.mac_address, "00:11:22");
  std::string text = written_text([&](TEXT_IO& out) { h.write(out, true, true); });
  // rfind() with position 0 can match only at the start, so the result 0 means that the text
  // begins with this block. The '>' in the vendor stays as it is.
  EXPECT_EQ(text.rfind("<host_info>\n    <timezone>3600</timezone>\n"
                       "    <domain_name>host.example</domain_name>\n"
                       "    <ip_addr>192.0.2.7</ip_addr>\n"
                       "    <host_cpid>0123456789abcdef</host_cpid>\n"
                       "    <p_ncpus>8</p_ncpus>\n"
                       "    <p_vendor>Genuine &lt;Intel> &amp; co</p_vendor>\n",
                       0),
            0u)
      << text;
  // The search text runs across several elements, so it checks their order and that nothing stands
  // between them. The list opens with "npu", although the CPU entry was added first.
  EXPECT_NE(text.find("    <os_version>6.1 &amp; more</os_version>\n"
                      "    <product_name>Box &amp; Co</product_name>\n"
                      "    <mac_address>00:11:22</mac_address>\n"
                      "    <virtualbox_version>7.0.10</virtualbox_version>\n"
                      "    <coprocs>\n<coproc>\n   <type>npu</type>"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("    </coprocs>\n<opencl_cpu_prop>\n   <platform_vendor>Intel</platform_vendor>\n"
                      "   <opencl_cpu_info>\n"),
            std::string::npos);
  const std::string end = "   </opencl_cpu_info>\n</opencl_cpu_prop>\n</host_info>\n";
  // Guards the subtraction below, which would wrap round if the text were shorter than the
  // expected end.
  ASSERT_GT(text.size(), end.size());
  EXPECT_EQ(text.substr(text.size() - end.size()), end);

  text = written_text([&](TEXT_IO& out) { h.write(out, false, false); });
  EXPECT_EQ(text.find("domain_name"), std::string::npos);
  EXPECT_EQ(text.find("coprocs"), std::string::npos);
}

TEST(HostInfoTest, RoundTrip) {
  HOST_INFO h = full_host();
  std::string text = written_text([&](TEXT_IO& out) { h.write(out, true, true); });
  TEXT_PARSER p(text);
  HOST_INFO back;
  // A value that differs from the 8 in the text, so that parsing has to replace it for the texts
  // to agree.
  back.p_ncpus = 99;
  ASSERT_EQ(p.xp().token_is("host_info"), true);
  ASSERT_EQ(back.parse(p.xp(), false), 0);
  EXPECT_STREQ(back.p_vendor, h.p_vendor);
  // Two again after reading, though the written list starts with "npu" and not with the CPU entry.
  EXPECT_EQ(back.coprocs.n_rsc, 2);
  // Comparing the texts covers the written fields in one step. The figures are whole numbers, so
  // the six decimals of %f lose nothing.
  EXPECT_EQ(written_text([&](TEXT_IO& out) { back.write(out, true, true); }), text);
}

TEST(HostInfoTest, ClearForgetsTheCoprocessors) {
  HOST_INFO h = full_host();
  h.clear();
  EXPECT_EQ(h.coprocs.n_rsc, 0);
  EXPECT_EQ(h.num_opencl_cpu_platforms, 0);
  // The platform entry itself must be emptied too, not just left out by a count of 0.
  EXPECT_STREQ(h.opencl_cpu_prop[0].platform_vendor, "");
  EXPECT_STREQ(h.p_vendor, "");
}

}  // namespace
