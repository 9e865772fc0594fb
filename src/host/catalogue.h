// The actions as a script sees them, one row each: number, name, hint, parameter types and
// placeholders, and how the dispatcher runs it. Registration, placeholders and dispatch all
// read these rows, so an action is added by adding its row.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <array>
#include <span>

#include "host/abi.h"
#include "store/text.h"

namespace tb {

struct Workbook;
struct PageSetup;

enum ParamType : unsigned char { Value = 0, Variable = 6 };

struct ParamSpec {
  ParamType type;
  const char* placeholder;
};

struct CatalogueEntry;

// The host's parameter texts of one call, and the conversions handlers take them by. A
// setting (a margin, a flag, a style index, a unit to convert) is read as the others are, and
// a text that is not a number says what it was read as, naming the action and the parameter.
struct Params {
  char** texts;
  const CatalogueEntry* row;
  char* operator[](int k) const { return texts[k]; }
  int32_t integer(int k) const { return intValue(texts[k]); }
  double real(int k) const { return realValue(texts[k]); }
  // Inline for plain digits, as a style index of each of millions of writes is.
  int32_t integerSetting(int k) const {
    int32_t value;
    return plainDigits(texts[k], value) ? value : integerSettingGeneral(k);
  }
  int32_t integerSettingGeneral(int k) const;
  double realSetting(int k) const;
  float singleSetting(int k) const { return static_cast<float>(realSetting(k)); }
};

// Converts the texts and calls the action.
using Handler = void (*)(Workbook& wb, PageSetup& page, Params p);

enum ActionFlags : uint8_t {
  kNoFlags = 0,
  // Running out of memory on the way leaves no workbook, as any failed open does.
  kFailureDropsWorkbook = 1,
  // The host is not told of it; it only answers nbEditAction.
  kUnregistered = 2,
};

constexpr int kMostParams = 7;

struct CatalogueEntry {
  int32_t number;  // 0 opens a category
  const char* name;
  const char* hint;
  int count;
  ParamSpec params[kMostParams];
  Handler run;  // null for a category and for placeholders alone
  uint8_t flags;
  // The parameter that is assigned "-1" when the action runs out of memory: its last result
  // variable; -1 for none.
  int8_t answer;
};

// Every row, the categories and actions in the order the host is told of them; where a row
// the host is not told of stands does not matter.
extern const std::span<const CatalogueEntry> kCatalogue;

// The row + 1 of each action number below kNumbers, 0 for none; built from the rows.
constexpr size_t kNumbers = 128;
extern const std::array<uint8_t, kNumbers> kRowOfNumber;

// The row of an action number, or null (categories and unknown numbers). Inline: every call
// of an action looks its row up.
inline const CatalogueEntry* findAction(int32_t number) {
  if (static_cast<uint32_t>(number) >= kNumbers) return nullptr;
  const uint8_t row = kRowOfNumber[static_cast<size_t>(number)];
  return row ? &kCatalogue[row - 1u] : nullptr;
}

// One hostAddAction call per registered row, in order.
void registerActions(AddAction add);

}  // namespace tb
