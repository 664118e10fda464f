// The entry of every fuzzer: each run hands the input to the fuzzer's input
// function, KAVLOR_FUZZ_INPUT, inside a scratch directory of its own
// (KAVLOR_FUZZ_NAME names it), where readers of the slot's files find theirs.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"

void KAVLOR_FUZZ_INPUT(const uint8_t* data, size_t size);

namespace {

// The flags of libFuzzer that name a file or a directory.
const char* const path_flags[] = {"-artifact_prefix=", "-exact_artifact_path=", "-dict=",
                                  "-merge_control_file=", "-features_dir="};

std::string absolute(const std::string& cwd, const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  return cwd + "/" + path;
}

std::string absolute_argument(const std::string& cwd, const char* arg) {
  if (arg[0] != '-') return absolute(cwd, arg);
  for (const char* flag : path_flags) {
    const size_t n = strlen(flag);
    if (strncmp(arg, flag, n) == 0) return flag + absolute(cwd, arg + n);
  }
  return arg;
}

// The run leaves the directory it was started in: the corpus, the dictionary
// and the artifacts (by default in that directory) are named absolutely
// first. libFuzzer reads its arguments after this function.
void make_paths_absolute(int* argc, char*** argv) {
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return;
  static std::vector<std::string> args;
  bool has_artifact_prefix = false;
  for (int i = 0; i < *argc; i++) {
    args.push_back(i == 0 ? (*argv)[0] : absolute_argument(cwd, (*argv)[i]));
    if (strncmp((*argv)[i], "-artifact_prefix=", 17) == 0) has_artifact_prefix = true;
  }
  if (!has_artifact_prefix) {
    args.insert(args.begin() + 1, std::string("-artifact_prefix=") + cwd + "/");
  }
  static std::vector<char*> pointers;
  for (std::string& arg : args) pointers.push_back(&arg[0]);
  pointers.push_back(nullptr);
  *argc = static_cast<int>(args.size());
  *argv = pointers.data();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  make_paths_absolute(argc, argv);
  enter_scratch_directory(KAVLOR_FUZZ_NAME);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KAVLOR_FUZZ_INPUT(data, size);
  return 0;
}
