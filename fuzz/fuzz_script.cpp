// Parses arbitrary bytes as an action script and expands every token.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> errors;
  std::vector<tbhost::Line> lines = tbhost::parseScript(text, "fuzz", errors);
  // A value that looks like a variable is put in as it is, never expanded again.
  std::map<std::string, std::string> vars{{"a", "x[a]y"}, {"", "empty"}};
  for (const tbhost::Line& line : lines)
    for (const tbhost::Token& t : line.tokens) (void)tbhost::expand(t, vars);
  return 0;
}
