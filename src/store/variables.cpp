#include "store/variables.h"

namespace tb {

namespace detail {
// The actions reach the variables through it, wherever they are.
VariableAccess variableAccess{};
}  // namespace detail

using detail::variableAccess;

void installVariableAccess(const VariableAccess& a) {
  variableAccess = a;
}

HostText::HostText(const char* name)
    : block_(variableAccess.get ? variableAccess.get(variableAccess.context, name) : nullptr) {}

HostText::~HostText() {
  if (block_ && variableAccess.release) variableAccess.release(variableAccess.context, block_);
}

}  // namespace tb
