// The actions as a script sees them: numbers, names, hints, parameter types, placeholders.
#pragma once
#include <stdint.h>

namespace tb {

enum ParamType : unsigned char { Value = 0, Variable = 6 };

struct ParamSpec {
  ParamType type;
  const char* placeholder;
};

struct CatalogueEntry {
  int32_t number;  // 0 opens a category
  const char* name;
  const char* hint;
  int count;
  ParamSpec params[7];
};

// In registration order: six categories and 26 actions.
extern const CatalogueEntry kCatalogue[32];

// The entry of an action number, or null (categories and unknown numbers).
const CatalogueEntry* findAction(int32_t number);

}  // namespace tb
