// Replays files (or every file of the folders given) through a fuzz target, without libFuzzer.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

static void replay(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration. An empty file
  // gives size 0 and still runs the target.
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

int main(int argc, char** argv) {
  int count = 0;
  for (int i = 1; i < argc; ++i) {
    fs::path p = argv[i];
    std::error_code ec;
    // With an error code these tests return false instead of throwing, so a path that does not
    // exist is skipped and not counted.
    if (fs::is_directory(p, ec)) {
      for (const auto& entry : fs::recursive_directory_iterator(p))
        if (entry.is_regular_file()) replay(entry.path()), ++count;
    } else if (fs::is_regular_file(p, ec)) {
      replay(p), ++count;
    }
  }
  printf("replayed %d inputs\n", count);
  return 0;
}
