// The kavlor program: brings up diagnostics and the runtime, creates the VM
// controller, and runs the start-up and the supervision loop on the real
// runtime, clock and VirtualBox.
#ifndef KAVLOR_WRAPPER_PROGRAM_H
#define KAVLOR_WRAPPER_PROGRAM_H

// The program entry. Every end of a job leaves the process through the
// runtime; the one plain return is EXIT_TIME_LIMIT_EXCEEDED, for a restored
// job already past its duration.
int kavlor_main(int argc, const char* const* argv);

#endif  // KAVLOR_WRAPPER_PROGRAM_H
