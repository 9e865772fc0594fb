/*
 * Translates colour names to the numbers kept in style records and back, each way by a walk
 * through ColorNameTable that stops at the first match.
 */
#include "styles/colors.h"

#include "store/text.h"

namespace tb {

namespace {
const ColorName* byName(const char* name) {
  // The table's names are upper case, so "red" becomes "RED" before it is compared.
  const char* upper = upperText(name);
  for (const ColorName& c : ColorNameTable)
    if (sameText(upper, c.name)) return &c;
  return nullptr;
}
}  // namespace

uint16_t FontColorFromName(const char* name) {
  const ColorName* c = byName(name);
  return c ? c->palette : kNoFontColor;
}

uint16_t BackColorFromName(const char* name) {
  const ColorName* c = byName(name);
  return c ? c->background : kNoBackground;
}

const ColorName* colorByPalette(uint16_t index) {
  for (const ColorName& c : ColorNameTable)
    if (c.palette == index) return &c;
  return nullptr;
}

const ColorName* colorByBackground(uint16_t word) {
  for (const ColorName& c : ColorNameTable)
    if (c.background == word) return &c;
  return nullptr;
}

}  // namespace tb
