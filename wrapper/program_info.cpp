/*
 * Answers the two informational options before any job work, and renders the command line as text
 * for the log. The option scan stops at the first match and tells the caller whether it printed
 * something. The rendering decides for each argument whether it can stand bare, and quotes it as a
 * POSIX shell would need it otherwise.
 */
#include "wrapper/program_info.h"

#include <cstring>

#include "wrapper/startup.h"

namespace {

const char* const help_text =
    "Usage: kavlor [--trickle SECONDS] [--nthreads N] [--memory_size_mb MB]\n"
    "              [--vmimage N] [--register_only]\n"
    "\n"
    "Runs one job of the ZIVRA client inside a VirtualBox VM. The client starts\n"
    "kavlor in the job's slot directory, which holds the job description\n"
    "vbox_job.xml, the client's init_data.xml and the disk image vm_image.vdi;\n"
    "kavlor logs to stderr.txt there and ends with the client's marker files.\n"
    "\n"
    "  --trickle SECONDS     send an elapsed-time trickle-up every SECONDS\n"
    "  --nthreads N          CPUs for the VM instead of the client's CPU count\n"
    "  --memory_size_mb MB   the VM's memory instead of the job file's\n"
    "  --vmimage N           boot from vm_image_N.vdi\n"
    "  --register_only       create and register the VM, then stop\n"
    "  --help                this text;  --version  the version\n"
    "\n"
    "Other arguments are ignored. kavlor-check checks a slot before a run;\n"
    "docs/jobs.md describes the job file and the guest's files.\n";

bool is_plain_argument(const char* arg) {
  // An empty argument must be quoted, or it would vanish from the text; it shows as ''.
  if (*arg == '\0') return false;
  for (const char* p = arg; *p; ++p) {
    const char c = *p;
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       strchr("-_./=:,+", c) != nullptr;
    if (!plain) return false;
  }
  return true;
}

std::string quoted(const char* arg) {
  std::string text = "'";
  for (const char* p = arg; *p; ++p) {
    if (*p == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
      // and the quotes reopened: it's becomes 'it'\''s'.
      text += "'\\''";
    } else {
      text += *p;
    }
  }
  return text + "'";
}

}  // namespace

bool print_program_info(int argc, const char* const* argv, FILE* out) {
  // Starts at 1 to pass over the program name. Only whole arguments match, so "--helpful" is left
  // to the job, and the first of the two options wins when both are given.
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--help") == 0) {
      fputs(help_text, out);
      return true;
    }
    if (strcmp(argv[i], "--version") == 0) {
      fprintf(out, "kavlor %d.%d.%d\n", KAVLOR_MAJOR_VERSION, KAVLOR_MINOR_VERSION,
              KAVLOR_RELEASE);
      return true;
    }
  }
  return false;
}

std::string command_line_text(int argc, const char* const* argv) {
  std::string text;
  // Starts at 0: the program name is part of the text and is quoted by the same rule.
  for (int i = 0; i < argc; ++i) {
    if (i > 0) text += ' ';
    text += is_plain_argument(argv[i]) ? std::string(argv[i]) : quoted(argv[i]);
  }
  return text;
}
