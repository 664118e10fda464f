/*
 * Passes the arguments to kavlor_main and exits with its result.
 */
#include "wrapper/program.h"

int main(int argc, char** argv) { return kavlor_main(argc, argv); }
