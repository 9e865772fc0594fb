/*
 * Builds the wording of refusals and warnings, and passes what is to be printed through tell,
 * which writes it to standard error and keeps it in one shared string. A newer line replaces one
 * not yet fetched, and lastMessage empties the string as it hands it over. The functions that
 * return text leave that string alone, apart from lastMessage.
 */
#include "store/messages.h"

#include <cstdio>

#include "store/text.h"

namespace tb {

namespace {
// The process's one host, and so one last message; it belongs beside the workbook.
std::string last;

}  // namespace

void tell(const std::string& line) noexcept {
  // Printed before it is kept, so the line still goes out when the copy below fails.
  fprintf(stderr, "%s\n", line.c_str());
  // Told when memory runs short too: a line that cannot be kept leaves none rather than throw.
  try {
    last = line;
  } catch (...) {
    // Without this an earlier line could be fetched as if it were the latest.
    last.clear();
  }
}

namespace {
std::string refusal(const char* verb, const std::string& what, const std::string& reason) {
  return std::string("Can't ") + verb + " " + what + ": " + reason;
}
}  // namespace

void refuse(const char* verb, const std::string& what, const std::string& reason) {
  tell(refusal(verb, what, reason));
}

void refuse(const char* verb, const std::string& what, const Failure& why) {
  refuse(verb, what, why.reason());
}

void warn(const char* action, const char* parameter, const char* text, const char* problem,
          const std::string& outcome) {
  // A null text is shown as "", since a null pointer must not be appended to a std::string.
  tell(std::string("Warning: ") + action + ": " + parameter + " \"" + (text ? text : "") + "\" " +
       problem + "; " + outcome);
}

std::string fileRefusal(const char* verb, const char* name, const Failure& why) {
  if (!why || why.fault == Fault::Produced) return "";
  const std::string named = name ? name : "";
  // The caller's verb is dropped here: "open" with name "a.xls" gives "Can't follow link a.xls:
  // ...".
  if (why.fault == Fault::LinkRefused) return refusal("follow", "link " + named, why.reason());
  return refusal(verb, "file " + named, why.reason());
}

void refuseFile(const char* verb, const char* name, const Failure& why) {
  const std::string line = fileRefusal(verb, name, why);
  // Skipping the empty line also keeps the producer's own message as the last one.
  if (!line.empty()) tell(line);
}

void refuseFile(const char* verb, const char* name, const std::string& why) {
  refuse(verb, std::string("file ") + (name ? name : ""), why);
}

std::string cellName(int32_t Row, int32_t Column) {
  return "cell " + std::to_string(Row) + "," + std::to_string(Column);
}

std::string outsideSheet(int rows, int columns) {
  return "outside the sheet of " + std::to_string(rows) + " rows and " + std::to_string(columns) +
         " columns";
}

std::string outsideRange(const char* name, int64_t value, int64_t low, int64_t high) {
  return std::string(name) + " " + std::to_string(value) + " is outside " + std::to_string(low) +
         " to " + std::to_string(high);
}

std::string lastMessage() {
  std::string message;
  // The swap leaves the kept line empty, so a second call in a row gives "".
  message.swap(last);
  return message;
}

void checkNumber(const char* action, const char* parameter, const char* text, bool integer,
                 double read) {
  // For the integer text "12abc" read as 12, the warning ends "is not a number; 12 is taken"; null
  // or blank text gives none.
  if (!cleanNumber(text, integer))
    warn(action, parameter, text, "is not a number", std::string(plainNumber(read)) + " is taken");
}

}  // namespace tb
