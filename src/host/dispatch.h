// The two dispatchers: placeholders for an action, and running an action.
#pragma once
#include <stdint.h>

namespace tb {

int32_t editAction(int32_t action, char** params);
int32_t execAction(int32_t action, char** params);

}  // namespace tb
