/*
 * Hands the kept message to a script variable through lastMessage(), which empties it.
 */
#include "store/last_message.h"

#include "store/messages.h"
#include "store/variables.h"

namespace tb {

void tb_XLS_GetLastMessage(const char* rMessage) {
  setVariable(rMessage, lastMessage().c_str());
}

}  // namespace tb
