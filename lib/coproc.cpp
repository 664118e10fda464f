/*
 * Reads the coprocessor list from XML and writes it back. COPROCS::parse() puts a CPU entry at
 * index 0 and then appends an entry for each element it can read, in file order. A vendor's full
 * record stays in `nvidia`, `ati` or `intel_gpu`, while `coprocs` receives a copy of its common
 * part through add(). COPROCS::write() therefore uses the type name of an entry to find the record
 * to print.
 */
#include "lib/coproc.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/error_numbers.h"
#include "lib/str_util.h"
#include "lib/xml_parser.h"

void COPROC::clear() {
  type[0] = '\0';
  count = 0;
  non_gpu = false;
  peak_flops = 0;
  have_cuda = false;
  have_cal = false;
  have_opencl = false;
  available_ram = 0;
  req_secs = 0;
  req_instances = 0;
  estimated_delay = 0;
  for (int i = 0; i < MAX_COPROC_INSTANCES; i++) {
    device_nums[i] = 0;
    usage[i] = 0;
    pending_usage[i] = 0;
    running_graphics_app[i] = true;
    pci_infos[i].clear();
  }
  opencl_prop.clear();
}

// `count` is read from the file and may be anything, so loops over the per-instance arrays use
// this bounded value: -1 gives 0, and a count above MAX_COPROC_INSTANCES gives that maximum.
// `count` itself is not changed.
int COPROC::instances() const {
  if (count < 0) return 0;
  return count > MAX_COPROC_INSTANCES ? MAX_COPROC_INSTANCES : count;
}

namespace {

// "3 0 12": decimal numbers separated by spaces, at most `max` of them.
void parse_device_nums(const char* text, int32_t* nums, int max) {
  const char* p = text;
  for (int i = 0; i < max; i++) {
    char* end;
    // strtol() sets errno on overflow but does not reset it on success, so an old value would look
    // like an error.
    errno = 0;
    long n = strtol(p, &end, 10);
    // Reading stops at the first thing that is not a number, which includes the end of the text.
    // "3 x 5" stores only the 3, and the other entries keep the 0 from clear().
    if (end == p || errno || n < INT32_MIN || n > INT32_MAX) return;
    nums[i] = static_cast<int32_t>(n);
    p = end;
  }
}

}  // namespace

int COPROC::parse(XML_PARSER& xp) {
  clear();
  char device_nums_text[256];
  while (!xp.next_token()) {
    if (!xp.token_is_tag) continue;
    if (xp.token_is("/coproc")) {
      // An element without a type is refused, since the type is what tells entries apart when the
      // list is written.
      if (!type[0]) return ERR_XML_PARSE;
      for (int i = 0; i < instances(); i++) {
        usage[i] = 0;
        pending_usage[i] = 0;
      }
      return 0;
    }
    if (xp.parse_str("type", type, sizeof(type))) continue;
    if (xp.parse_int("count", count)) continue;
    if (xp.parse_double("req_secs", req_secs)) continue;
    if (xp.parse_double("req_instances", req_instances)) continue;
    if (xp.parse_double("peak_flops", peak_flops)) continue;
    if (xp.parse_str("device_nums", device_nums_text, sizeof(device_nums_text))) {
      parse_device_nums(device_nums_text, device_nums, MAX_COPROC_INSTANCES);
      continue;
    }
    if (xp.parse_bool("non_gpu", non_gpu)) continue;
  }
  return ERR_XML_PARSE;
}

bool COPROC::parse_common(XML_PARSER& xp) {
  return xp.parse_int("count", count) || xp.parse_double("peak_flops", peak_flops) ||
         xp.parse_bool("have_opencl", have_opencl) ||
         xp.parse_double("available_ram", available_ram) ||
         xp.parse_double("req_secs", req_secs) ||
         xp.parse_double("req_instances", req_instances) ||
         xp.parse_double("estimated_delay", estimated_delay);
}

// The return value says whether the token was the OpenCL element; how reading it went is in
// `status`, which is left untouched when the result is false.
bool COPROC::parse_opencl(XML_PARSER& xp, int& status) {
  if (!xp.token_is("coproc_opencl")) return false;
  status = opencl_prop.parse(xp, "/coproc_opencl");
  return true;
}

void COPROC::write_request(TEXT_IO& out, bool scheduler_request) const {
  if (!scheduler_request) return;
  out.print("   <req_secs>%f</req_secs>\n"
            "   <req_instances>%f</req_instances>\n"
            "   <estimated_delay>%f</estimated_delay>\n",
            req_secs, req_instances, estimated_delay);
}

void COPROC::write(TEXT_IO& out, bool scheduler_request) const {
  out.print("<coproc>\n"
            "   <type>%s</type>\n"
            "   <count>%d</count>\n",
            type, count);
  write_request(out, scheduler_request);
  if (have_opencl) opencl_prop.write(out, "coproc_opencl", false);
  out.print("</coproc>\n");
}

void COPROCS::clear() {
  n_rsc = 0;
  for (COPROC& c : coprocs) c.clear();
  nvidia.clear();
  ati.clear();
  intel_gpu.clear();
}

bool COPROCS::add(const COPROC& c) {
  if (n_rsc < 0 || n_rsc >= MAX_RSC) {
    fprintf(stderr, "coprocessor list full: <%s> dropped\n", c.type);
    return false;
  }
  coprocs[n_rsc++] = c;
  return true;
}

namespace {

// Reads one vendor record; a failed read leaves the record cleared and out
// of the list.
template <typename VENDOR>
void parse_vendor(XML_PARSER& xp, VENDOR& vendor, COPROCS& list) {
  if (vendor.parse(xp)) {
    vendor.clear();
    return;
  }
  list.add(vendor);
}

}  // namespace

int COPROCS::parse(XML_PARSER& xp) {
  clear();
  COPROC cpu;
  strlcpy(cpu.type, "CPU", sizeof(cpu.type));
  add(cpu);
  while (!xp.next_token()) {
    if (xp.token_is("/coprocs")) return 0;
    if (xp.token_is("coproc_cuda")) {
      parse_vendor(xp, nvidia, *this);
    } else if (xp.token_is("coproc_ati")) {
      parse_vendor(xp, ati, *this);
    } else if (xp.token_is("coproc_intel_gpu")) {
      parse_vendor(xp, intel_gpu, *this);
    } else if (xp.token_is("coproc")) {
      COPROC c;
      int retval = c.parse(xp);
      if (retval) {
        // A bad entry is dropped and the loop goes on; only input that ends before "</coprocs>"
        // fails the whole list.
        fprintf(stderr, "failed to parse <coproc>: %d\n", retval);
      } else {
        add(c);
      }
    }
  }
  return ERR_XML_PARSE;
}

void COPROCS::write(TEXT_IO& out, bool scheduler_request) const {
  out.print("    <coprocs>\n");
  int n = n_rsc > MAX_RSC ? MAX_RSC : n_rsc;
  // Starts at 1 because index 0 is the CPU entry, which parse() adds by itself and which must not
  // appear in the text.
  for (int i = 1; i < n; i++) {
    const char* type = coprocs[i].type;
    if (!strcmp(type, "CUDA") || !strcmp(type, "NVIDIA")) {
      nvidia.write(out, scheduler_request);
    } else if (!strcmp(type, "ATI")) {
      ati.write(out, scheduler_request);
    } else if (!strcmp(type, "intel_gpu")) {
      intel_gpu.write(out, scheduler_request);
    } else {
      coprocs[i].write(out, scheduler_request);
    }
  }
  out.print("    </coprocs>\n");
}
