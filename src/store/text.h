// Text, number and file helpers shared by every action. Results are ring texts: owned by the
// ring of temporary texts, valid until 2048 further ring texts have been made.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <initializer_list>

namespace tb {

constexpr int kRingSlots = 2048;

char* tempString(int n);
bool sameText(const char* a, const char* b);
char* leftText(const char* s, int n);
char* rightText(const char* s, int n);
char* midText(const char* s, int p, int n);
const char* trimLeading(const char* s);
char* upperText(const char* s);
char* removeAll(const char* s, const char* t);
int findText(const char* s, const char* t);
char* numberText(double x);
char* hexText(int32_t v);
char* tempDirectory();
char* joinTexts(std::initializer_list<const char*> texts);
// A path with "*" or "?" is a pattern: whether anything matches it, the size of the first match.
bool fileExists(const char* path);
uint32_t fileSize(const char* path);

// The number-to-text rule: numberText without its leading blank.
const char* plainNumber(double x);
// The same written at out, which has room for kNumberTextMost bytes, zero-terminated; gives its
// length. For a loop over many numbers, which would otherwise cycle the ring.
constexpr int kNumberTextMost = 32;
size_t plainNumberInto(char* out, double x);

// The dispatcher's conversions, independent of the process locale.
// int: optional blanks, sign, digits; saturates at the ends of the 32-bit range.
int32_t intValueGeneral(const char* p);
// Inline for what hosts pass nearly always, up to nine plain digits: a cell address of each
// of millions of writes goes through here.
// True, with the value, when the text is one to nine plain digits and nothing else: such a
// text is also a clean integer, so a setting read from it needs no further check.
inline bool plainDigits(const char* p, int32_t& value) {
  if (!p) return false;
  uint32_t v = 0;
  int k = 0;
  for (; k < 9 && static_cast<unsigned>(p[k] - '0') < 10; ++k)
    v = v * 10 + static_cast<uint32_t>(p[k] - '0');
  value = static_cast<int32_t>(v);
  return k > 0 && p[k] == 0;
}
inline int32_t intValue(const char* p) {
  int32_t value;
  return plainDigits(p, value) ? value : intValueGeneral(p);
}
// real: the longest leading decimal number, "." as separator; 0 when there is none.
double realValue(const char* p);
// A text that is a decimal number and nothing else: optional sign, digits, optionally "." and
// digits, optionally "e" or "E", a sign and digits; no blanks. Not clean for any other text
// and for a value past the range of a double, which is also told as tooLarge, so that the
// caller can say which; a value too small for one gives a zero.
struct StrictNumber {
  double value;
  bool clean;
  bool tooLarge;
};
// Every text the short way below does not take. Returned by value, so that a caller's
// number need not sit in memory (which would also cost it the stack guard).
StrictNumber strictNumberGeneral(const char* p);
// Inline for what a fill of numbers passes at each of millions of cells: a sign and at most
// 15 digits, a point among them, nothing more. Both the digits (below 1e15) and the power of
// ten are exact, so the one rounding of the division gives the nearest double, as the general
// conversion does. Any other text, or one it cannot finish, takes the general way from the
// start.
inline StrictNumber readStrictNumber(const char* p) {
  if (!p) return {0, false, false};
  const char* s = p + (*p == '+' || *p == '-');
  const char* digits = s;
  // Unsigned, so that a run of digits too long for the short way wraps and is left to the
  // general one.
  uint64_t whole = 0;
  uint64_t scale = 1;
  // Two digits at a time where two follow, which halves the steps that wait on each other; the
  // second is read only when the first is a digit, so never past the text's end.
  const auto append = [&s, &whole](uint64_t& power) {
    for (;;) {
      const auto d0 = static_cast<unsigned>(s[0] - '0');
      if (d0 >= 10) return;
      const auto d1 = static_cast<unsigned>(s[1] - '0');
      if (d1 >= 10) {
        whole = whole * 10 + d0;
        power *= 10;
        ++s;
        return;
      }
      whole = whole * 100 + d0 * 10 + d1;
      power *= 100;
      s += 2;
    }
  };
  uint64_t wholeScale = 1;  // the digits before the point scale nothing
  append(wholeScale);
  const char* point = s;
  if (*s == '.' && s != digits) {
    ++s;
    append(scale);
  }
  const bool fraction = s != point;
  if (!*s && s != digits && s - point != 1 && s - digits - fraction <= 15) {
    // Signed, which converts in one instruction: both are below 1e15 here.
    const double x = static_cast<double>(static_cast<int64_t>(whole)) /
                     static_cast<double>(static_cast<int64_t>(scale));
    return {*p == '-' ? -x : x, true, false};
  }
  return strictNumberGeneral(p);
}
// The same, the value set only when clean.
inline bool strictNumber(const char* p, double& value, bool* tooLarge = nullptr) {
  const StrictNumber r = readStrictNumber(p);
  if (tooLarge) *tooLarge = r.tooLarge;
  if (r.clean) value = r.value;
  return r.clean;
}

// Whether the text is a number as the dispatcher reads it, with nothing left over: blanks,
// a sign, digits and, unless `integer`, a fraction after "." and an exponent. An empty or blank
// text is clean: it is an unset variable, read as 0 on purpose.
bool cleanNumber(const char* text, bool integer);

// Settles a number from a host variable before it is converted to a field that holds lo to hi:
// false for an infinite or NaN value, which counts as unset; a finite one is clamped to the
// field's range.
bool settleNumber(double& x, double lo, double hi);

}  // namespace tb
