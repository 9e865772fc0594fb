#include "dump.h"

#include <cstdio>

namespace tbhost {

int dumpWorkbook(const char* path) {
  fprintf(stderr, "tbhost: --dump is not available in this build (%s)\n", path);
  return 1;
}

}  // namespace tbhost
