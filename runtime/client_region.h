// Finding and attaching the client's shared region at start-up.
#ifndef KAVLOR_RUNTIME_CLIENT_REGION_H
#define KAVLOR_RUNTIME_CLIENT_REGION_H

// Attaches the region the init data names: the System V key `shm_key`, or,
// for -1, the file "zivra_mmap_file" of the current directory. A region that
// cannot be attached, or that is shorter than the 8192 bytes of the channels,
// leaves the runtime standalone (with the "Can't set up shared mem" message).
// Sets runtime.client_shm on success.
void attach_client_region(int shm_key);

#endif  // KAVLOR_RUNTIME_CLIENT_REGION_H
