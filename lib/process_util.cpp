/*
 * Both functions go through kill() and take ESRCH alone to mean the process is gone.
 */
#include "lib/process_util.h"

#include <signal.h>

#include <cerrno>

#include "lib/error_numbers.h"

bool process_exists(int32_t pid) {
  return kill(pid, 0) == 0 || errno != ESRCH;
}

int kill_process(int32_t pid) {
  if (kill(pid, SIGKILL) == 0 || errno == ESRCH) return 0;
  return ERR_KILL;
}
