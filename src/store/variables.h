// Script variables as the actions see them. The host layer installs the access functions;
// the actions never see the host's calling convention.
#pragma once

namespace tb {

// Each function is handed `context` back, so that whoever installs the access keeps the
// variables where it likes: the entry layer needs none (the host's callbacks are the
// process's), a test passes its own fake host.
struct VariableAccess {
  void* context;
  void (*set)(void* context, const char* name, const char* value);
  // A block the host made for the variable's value; null counts as the empty text.
  char* (*get)(void* context, const char* name);
  void (*release)(void* context, char* block);
};

void installVariableAccess(const VariableAccess& access);

namespace detail {
// The one process-wide access, which installVariableAccess sets.
extern VariableAccess variableAccess;
}  // namespace detail

// Inline: a cell write assigns its result twice, millions of times over in a fill.
inline void setVariable(const char* name, const char* value) {
  const VariableAccess& a = detail::variableAccess;
  if (a.set) a.set(a.context, name, value);
}

// A variable's value as the host handed it over; released when this goes out of scope.
class HostText {
 public:
  explicit HostText(const char* name);
  ~HostText();
  HostText(const HostText&) = delete;
  HostText& operator=(const HostText&) = delete;
  const char* text() const { return block_ ? block_ : ""; }

 private:
  char* block_;
};

}  // namespace tb
