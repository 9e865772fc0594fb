#include "store/variables.h"

namespace tb {

namespace {
VariableAccess access{};
}

void installVariableAccess(const VariableAccess& a) {
  access = a;
}

void setVariable(const char* name, const char* value) {
  if (access.set) access.set(name, value);
}

HostText::HostText(const char* name) : block_(access.get ? access.get(name) : nullptr) {}

HostText::~HostText() {
  if (block_ && access.release) access.release(block_);
}

}  // namespace tb
