// The last line the plug-in printed, for a host that shows no console.
#pragma once

namespace tb {

// rMessage: the last line told since the last call, then forgotten; "" when there was none.
void tb_XLS_GetLastMessage(const char* rMessage);

}  // namespace tb
