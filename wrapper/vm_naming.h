// The VM's name and the names of its files, its CPU count and memory size,
// all derived from the init data, the job and the command line. A restarted
// job derives the same names and so finds its VM again.
#ifndef KAVLOR_WRAPPER_VM_NAMING_H
#define KAVLOR_WRAPPER_VM_NAMING_H

#include <string>

struct APP_INIT_DATA;
struct COMMAND_LINE;
class VBOX_BASE;

// Sets vm_base_name, vm_description and the image, floppy, cache disk and
// ISO file names: "zivra_" + the first 16 digits of the MD5 of the result
// name (or "zivra_standalone" without a client), "vm_image.vdi" or
// "vm_image_<N>.vdi", "vm_floppy_<slot>.img" (or "vm_floppy.img").
void name_vm_and_files(VBOX_BASE& vm, const APP_INIT_DATA& init_data, bool standalone,
                       int vm_image_number);

// The decimal CPU count: with ncpus or nthreads above 1, nthreads when it is
// given, else ncpus, rounded up; "1" otherwise (and for a count below 1 or
// not a number).
std::string vm_cpu_count(double ncpus, double nthreads);

// "--memory_size_mb" above 0 sets the VM's memory, rounded up, and is logged.
void apply_memory_size_arg(VBOX_BASE& vm, double memory_size_arg);

#endif  // KAVLOR_WRAPPER_VM_NAMING_H
