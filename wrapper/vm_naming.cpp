/*
 * Fills in the VM's name, description and file names, and turns the requested CPU count and memory
 * size into values the VM can use. The enable flags must be set on the VM before the naming call,
 * because they decide which optional names are written; the others are left as they were. Numbers
 * that are not finite or not positive never reach the VM.
 */
#include "wrapper/vm_naming.h"

#include <cmath>
#include <cstdio>

#include "lib/init_data.h"
#include "lib/md5.h"
#include "lib/str_util.h"
#include "vbox/vbox_base.h"
#include "lib/wrapper_log.h"

namespace {

std::string formatted_name(const char* base, int number, const char* extension) {
  char name[256];
  snprintf(name, sizeof(name), "%s_%d.%s", base, number, extension);
  return name;
}

}  // namespace

void name_vm_and_files(VBOX_BASE& vm, const APP_INIT_DATA& init_data, bool standalone,
                       int vm_image_number) {
  // Assigned before the parts are appended, so a second call gives the same name and not a longer
  // one.
  vm.vm_base_name = "zivra_";
  vm.image_filename = "vm_image.vdi";
  if (standalone) {
    vm.vm_base_name += "standalone";
    vm.vm_description = "standalone";
    if (vm.enable_dorsel) vm.floppy_image_filename = "vm_floppy.img";
  } else {
    vm.vm_base_name += md5_string(init_data.result_name).substr(0, 16);
    vm.vm_description = init_data.result_name;
    if (vm_image_number != 0) {
      vm.image_filename = formatted_name("vm_image", vm_image_number, "vdi");
    }
    if (vm.enable_dorsel) {
      vm.floppy_image_filename = formatted_name("vm_floppy", init_data.slot, "img");
    }
  }
  if (vm.enable_cache_disk) vm.cache_disk_filename = "vm_cache.vdi";
  if (vm.enable_isocontextualization) vm.iso_image_filename = "vm_isocontext.iso";
}

std::string vm_cpu_count(double ncpus, double nthreads) {
  // Written as a negation so that two NaN values also end here.
  if (!(ncpus > 1 || nthreads > 1)) return "1";
  // A given nthreads wins even when it is smaller: ncpus 4 with nthreads 2.2 gives "3", and with
  // nthreads 1 gives "1".
  const double count = std::ceil(nthreads != 0 ? nthreads : ncpus);
  if (!is_finite(count) || count < 1) return "1";
  // The largest double has 309 digits before the point, so the text fits.
  char text[400];
  snprintf(text, sizeof(text), "%.0f", count);
  return text;
}

void apply_memory_size_arg(VBOX_BASE& vm, double memory_size_arg) {
  if (!(memory_size_arg > 0) || !is_finite(memory_size_arg)) return;
  vm.memory_size_mb = std::ceil(memory_size_arg);
  wrapper_log("Feature: Memory size from the command line (%.0f MB)", vm.memory_size_mb);
}
