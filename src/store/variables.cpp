#include "store/variables.h"

namespace tb {

namespace {
// The one process-wide access: the actions reach the variables through it, wherever they are.
VariableAccess access{};
}  // namespace

void installVariableAccess(const VariableAccess& a) {
  access = a;
}

void setVariable(const char* name, const char* value) {
  if (access.set) access.set(access.context, name, value);
}

HostText::HostText(const char* name)
    : block_(access.get ? access.get(access.context, name) : nullptr) {}

HostText::~HostText() {
  if (block_ && access.release) access.release(access.context, block_);
}

}  // namespace tb
