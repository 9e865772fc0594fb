// The lines an action prints when it refuses (`Can't <verb> <what>: <reason>`) or keeps its
// result but read a parameter as something else (a warning), and the last of them, kept for a
// host whose standard error stream no one sees. Only actions print: the layers below return a
// Failure, and the action that meets it says so here.
#pragma once
#include <stdint.h>

#include <string>

#include "platform/failure.h"
#include "store/text.h"

namespace tb {

// Prints the line on the standard error stream and keeps it as the last message.
void tell(const std::string& line) noexcept;
// "Can't <verb> <what>: <reason>".
void refuse(const char* verb, const std::string& what, const std::string& reason);
void refuse(const char* verb, const std::string& what, const Failure& why);
// "Can't <verb> file <name>: <reason>", or "Can't follow link <name>: ..." for a link that is
// not followed; nothing for no failure, nor for Produced, whose producer has said why.
void refuseFile(const char* verb, const char* name, const Failure& why);
// That line without printing it, for a layer that hands its lines to the action: "" where
// refuseFile prints nothing.
std::string fileRefusal(const char* verb, const char* name, const Failure& why);
// The same for a reason that is a text of its own.
void refuseFile(const char* verb, const char* name, const std::string& why);
// "Warning: <action>: <parameter> "<text>" <problem>; <outcome>", where the outcome says what
// was taken instead ("0 is taken").
void warn(const char* action, const char* parameter, const char* text, const char* problem,
          const std::string& outcome);

// The common pieces of a refusal: "cell <row>,<column>"; "outside the sheet of <rows> rows
// and <columns> columns"; "<name> <value> is outside <low> to <high>".
std::string cellName(int32_t Row, int32_t Column);
std::string outsideSheet(int rows, int columns);
std::string outsideRange(const char* name, int64_t value, int64_t low, int64_t high);

// The last line told since the last call, which it clears; "" when none was.
std::string lastMessage();

// Warns when a number parameter's text is not clean: "... is not a number; <read> is taken".
void checkNumber(const char* action, const char* parameter, const char* text, bool integer,
                 double read);

}  // namespace tb
