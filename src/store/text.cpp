#include "store/text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <string>

#include "platform/files.h"

namespace tb {

namespace {
char* ringSlots[kRingSlots];
int ringIndex = 0;

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
// Skips digits; true when there was at least one.
bool digits(const char*& p) {
  const char* start = p;
  while (isDigit(*p)) ++p;
  return p != start;
}
int length(const char* s) {
  return s ? static_cast<int>(strlen(s)) : 0;
}
char* copyOf(const char* s) {
  int n = length(s);
  char* out = tempString(n);
  if (n) memcpy(out, s, static_cast<size_t>(n));
  return out;
}
}  // namespace

char* tempString(int n) {
  if (n < 0) n = 0;
  ringIndex = (ringIndex + 1) % kRingSlots;
  free(ringSlots[ringIndex]);
  ringSlots[ringIndex] = static_cast<char*>(calloc(static_cast<size_t>(n) + 128, 1));
  // Caught at the dispatcher like any other allocation that grows with the script's data.
  if (!ringSlots[ringIndex]) throw std::bad_alloc();
  return ringSlots[ringIndex];
}

bool sameText(const char* a, const char* b) {
  return strcmp(a ? a : "", b ? b : "") == 0;
}

char* leftText(const char* s, int n) {
  char* out = copyOf(s);
  if (n >= 0 && n < length(s)) out[n] = 0;
  return out;
}

char* rightText(const char* s, int n) {
  int len = length(s);
  int from = len - n;
  if (from < 0) from = 0;
  char* out = tempString(len);
  memcpy(out, s + from, static_cast<size_t>(len - from));
  return out;
}

char* midText(const char* s, int p, int n) {
  int len = length(s);
  if (p < 1 || p > len) return tempString(1);
  if (n < 0) n = len - p + 1;
  char* out = tempString(n);
  int avail = len - p + 1;
  memcpy(out, s + p - 1, static_cast<size_t>(n < avail ? n : avail));
  return out;
}

const char* trimLeading(const char* s) {
  if (!s || !*s) return s;
  const char* copy = copyOf(s);
  while (*copy == ' ') ++copy;
  return copy;
}

char* upperText(const char* s) {
  char* out = copyOf(s);
  for (char* p = out; *p; ++p)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  return out;
}

char* removeAll(const char* s, const char* t) {
  char* out = copyOf(s);
  size_t tl = static_cast<size_t>(length(t));
  if (tl == 0) return out;
  // Searching from the start each time also removes occurrences that a deletion joins.
  while (int pos = findText(out, t)) {
    char* at = out + pos - 1;
    memmove(at, at + tl, strlen(at + tl) + 1);
  }
  return out;
}

int findText(const char* s, const char* t) {
  if (!s || !t || !*t) return 0;
  const char* hit = strstr(s, t);
  return hit ? static_cast<int>(hit - s) + 1 : 0;
}

namespace {

// The exact powers of ten a double holds.
constexpr double kTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                            1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19};
// The same as whole numbers, for digits counted without a conversion.
constexpr auto kWholeTens = [] {
  std::array<uint64_t, std::size(kTens)> tens{};
  uint64_t ten = 1;
  for (uint64_t& t : tens) {
    t = ten;
    ten *= 10;
  }
  return tens;
}();

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the last `count` digits of v, zeros in front, ending at `end`, two at a time; gives
// where they start. Stores only, straight into place: a copy of digits made apart would wait
// for their bytes to settle.
[[gnu::always_inline]] inline char* digitsBefore(char* end, uint64_t v, int count) {
  for (; count >= 2; count -= 2) {
    end -= 2;
    memcpy(end, kDigitPairs + 2 * (v % 100), 2);
    v /= 100;
  }
  if (count) *--end = static_cast<char>('0' + v % 10);
  return end;
}

// Writes x from the digits m of a candidate of k decimals that reads back as x: the zeros at
// the end of its decimals are not written.
[[gnu::always_inline]] inline size_t decimalsInto(char* out, double x, uint64_t m, int k) {
  const uint64_t ten = kWholeTens[static_cast<size_t>(k)];
  const uint64_t whole = m / ten;
  uint64_t fraction = m - whole * ten;
  if (fraction == 0) {
    k = 0;
  } else {
    // A fraction below 10^k that is not zero ends in fewer than k zeros.
    while (fraction % 100000000 == 0) {
      fraction /= 100000000;
      k -= 8;
    }
    if (fraction % 10000 == 0) {
      fraction /= 10000;
      k -= 4;
    }
    if (fraction % 100 == 0) {
      fraction /= 100;
      k -= 2;
    }
    if (fraction % 10 == 0) {
      fraction /= 10;
      k -= 1;
    }
  }
  int wholeDigits = 1;
  while (wholeDigits < 15 && whole >= kWholeTens[static_cast<size_t>(wholeDigits)]) ++wholeDigits;
  // Written from the end once the length is known.
  char* w = out;
  if (std::signbit(x)) *w++ = '-';
  char* end = w + wholeDigits + (k > 0 ? 1 + k : 0);
  *end = 0;
  if (k > 0) *(digitsBefore(end, fraction, k) - 1) = '.';
  digitsBefore(w + wholeDigits, whole, wholeDigits);
  return static_cast<size_t>(end - out);
}

// The same for k = 4 and a whole part below 1e10, without a branch on the digits: all four
// decimals are written, and the end put after the last that is not a zero. A page of numbers
// takes this way at nearly every cell, where a branch that guesses wrong costs as much as the
// rest.
size_t fourDecimalsInto(char* out, double x, uint64_t m) {
  const uint64_t whole = m / 10000;
  const auto fraction = static_cast<uint32_t>(m - whole * 10000);
  const int zeros = int{fraction % 10 == 0} + int{fraction % 100 == 0} + int{fraction % 1000 == 0} +
                    int{fraction == 0};
  int wholeDigits = 1;
  while (wholeDigits < 10 && whole >= kWholeTens[static_cast<size_t>(wholeDigits)]) ++wholeDigits;
  char* w = out;
  if (std::signbit(x)) *w++ = '-';
  digitsBefore(w + wholeDigits, whole, wholeDigits);
  w += wholeDigits;
  *w = '.';
  memcpy(w + 1, kDigitPairs + 2 * (fraction / 100), 2);
  memcpy(w + 3, kDigitPairs + 2 * (fraction % 100), 2);
  // No decimals: the end falls on the point.
  const int decimals = 4 - zeros;
  w += decimals + (decimals > 0 ? 1 : 0);
  *w = 0;
  return static_cast<size_t>(w - out);
}

// x as the fewest decimals that read back as x, when that is at most 15 digits and x lies
// where %G writes no exponent; 0 when not (the general way then decides). With m < 1e15 the
// product x * 10^k is well within 0.5 of the digits m of a candidate of k decimals, so rounding
// it finds that candidate, and m / 10^k (both exact) reads back as x exactly when it does.
// Candidates 10^-k apart are then more than four units of x's last place apart: the one found
// at the smallest k is the shortest and the only one, which is what the general way writes.
// For the same reason the digits at the most decimals that stay below 1e15 are those of the
// shortest candidate followed by zeros, so one product and one check find it.
size_t fewDecimalsInto(char* out, double x) {
  const double magnitude = std::fabs(x);
  if (!(magnitude >= 1e-4 && magnitude < 1e15)) return 0;
  // Rounded to a whole number by adding and taking away 2^52, without a library call.
  const auto scaledBy = [magnitude](int k) { return (magnitude * kTens[k] + 0x1p52) - 0x1p52; };
  // Most numbers have at most four decimals: their digits at four decimals are the shortest
  // candidate's followed by zeros, found by one product and one check.
  if (magnitude < 1e10) {
    const double scaled = scaledBy(4);
    if (scaled / 1e4 == magnitude) return fourDecimalsInto(out, x, static_cast<uint64_t>(scaled));
  }
  // The most decimals k whose product and its rounding stay below 1e15 (both grow with k),
  // first from the digits of the whole part, then made exact.
  int wholeDigits = 1;
  int k = 15;
  if (magnitude >= 1) {
    while (wholeDigits < 15 && magnitude >= kTens[wholeDigits]) ++wholeDigits;
    k = 15 - wholeDigits;
  } else {
    while (k < 18 && magnitude * kTens[k - 14] < 1) ++k;
  }
  while (k > 0 && !(magnitude * kTens[k] < 1e15 && scaledBy(k) < 1e15)) --k;
  while (k + 1 < static_cast<int>(std::size(kTens)) && magnitude * kTens[k + 1] < 1e15 &&
         scaledBy(k + 1) < 1e15)
    ++k;
  const double scaled = scaledBy(k);
  if (!(scaled < 1e15) || scaled / kTens[k] != magnitude) return 0;
  return decimalsInto(out, x, static_cast<uint64_t>(scaled), k);
}

}  // namespace

size_t plainNumberInto(char* out, double x) {
  // A page of numbers feels this rule: most values are whole or have a few decimals, written
  // here without the general conversions.
  if (x == 0) {
    // "-0" keeps its sign, as %G writes it.
    const char* zero = std::signbit(x) ? "-0" : "0";
    memcpy(out, zero, strlen(zero) + 1);
    return strlen(zero);
  }
  if (size_t n = fewDecimalsInto(out, x)) return n;
  // "%.15G" by hand: the C library's formatting follows the process locale.
  auto r = std::to_chars(out, out + kNumberTextMost - 1, x, std::chars_format::general, 15);
  // %G writes the exponent mark, and INF and NAN, in capitals.
  for (char* p = out; p < r.ptr; ++p)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  *r.ptr = 0;
  return static_cast<size_t>(r.ptr - out);
}

char* numberText(double x) {
  // "% .15G": the blank where a minus sign is not.
  char* out = tempString(kNumberTextMost);
  plainNumberInto(out + 1, x);
  if (out[1] == '-') return out + 1;
  out[0] = ' ';
  return out;
}

char* hexText(int32_t v) {
  char* out = tempString(16);
  auto r = std::to_chars(out, out + 16, static_cast<uint32_t>(v), 16);
  for (char* p = out; p < r.ptr; ++p)
    if (*p >= 'a' && *p <= 'f') *p = static_cast<char>(*p - 'a' + 'A');
  return out;
}

char* tempDirectory() {
  std::string dir = platform::systemTempDirectory();
  char* out = tempString(2048);
  if (dir.size() < 1024) memcpy(out, dir.data(), dir.size());
  return out;
}

char* joinTexts(std::initializer_list<const char*> texts) {
  int total = 0;
  for (const char* t : texts) total += length(t);
  char* out = tempString(total);
  char* w = out;
  for (const char* t : texts) {
    int n = length(t);
    memcpy(w, t, static_cast<size_t>(n));
    w += n;
  }
  return out;
}

bool fileExists(const char* path) {
  return platform::pathOrPatternExists(path);
}
uint32_t fileSize(const char* path) {
  return platform::firstMatchSize(path);
}

const char* plainNumber(double x) {
  char* out = tempString(kNumberTextMost);
  plainNumberInto(out, x);
  return out;
}

int32_t intValueGeneral(const char* p) {
  if (!p) return 0;
  while (isBlank(*p)) ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  int64_t value = 0;
  const int64_t limit = negative ? -static_cast<int64_t>(std::numeric_limits<int32_t>::min())
                                 : std::numeric_limits<int32_t>::max();
  for (; isDigit(*p); ++p) {
    value = value * 10 + (*p - '0');
    if (value > limit) value = limit;  // saturate, and keep scanning the digits
  }
  return static_cast<int32_t>(negative ? -value : value);
}

double realValue(const char* p) {
  if (!p) return 0;
  while (isBlank(*p)) ++p;
  // Copy the longest prefix of the form [sign] digits [. digits] [e [sign] digits] into a
  // buffer that std::from_chars (locale-free) takes: no "+" sign, at least one digit.
  const char* s = p;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  const char* mantissa = s;
  size_t intDigits = 0, fracDigits = 0;
  while (isDigit(s[intDigits])) ++intDigits;
  const char* end = s + intDigits;
  if (*end == '.') {
    while (isDigit(end[1 + fracDigits])) ++fracDigits;
    if (intDigits + fracDigits > 0) end += 1 + fracDigits;
  }
  if (intDigits + fracDigits == 0) return 0;
  if (*end == 'e' || *end == 'E') {
    const char* e = end + 1;
    if (*e == '+' || *e == '-') ++e;
    if (isDigit(*e)) {
      while (isDigit(*e)) ++e;
      end = e;
    }
  }
  std::string text;
  text.reserve(static_cast<size_t>(end - mantissa) + 2);
  if (intDigits == 0) text += '0';
  for (const char* c = mantissa; c < end; ++c) {
    if (*c == '+') continue;
    text += *c;
  }
  double value = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow gives infinity and underflow zero, as the C conversion does.
    size_t epos = text.find_first_of("eE");
    bool tiny = epos != std::string::npos && text[epos + 1] == '-';
    value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  }
  return negative ? -value : value;
}

StrictNumber strictNumberGeneral(const char* p) {
  const StrictNumber refused{0, false, false};
  if (!p) return refused;
  const char* s = p;
  if (*s == '+' || *s == '-') ++s;
  const char* digits = s;
  // Where the first significant digit stands, as a power of ten, tells an overflow from an
  // underflow when the conversion says the value is out of range.
  long magnitude = 0;
  bool significant = false;
  for (; isDigit(*s); ++s) {
    if (significant || *s != '0') ++magnitude;
    significant |= *s != '0';
  }
  if (s == digits) return refused;
  if (*s == '.') {
    const char* fraction = ++s;
    for (; isDigit(*s); ++s) {
      if (!significant && *s == '0') --magnitude;
      significant |= *s != '0';
    }
    if (s == fraction) return refused;
  }
  long exponent = 0;
  if (*s == 'e' || *s == 'E') {
    ++s;
    const bool negative = *s == '-';
    if (*s == '+' || *s == '-') ++s;
    const char* e = s;
    for (; isDigit(*s); ++s)
      if (exponent < 100000) exponent = exponent * 10 + (*s - '0');
    if (s == e) return refused;
    if (negative) exponent = -exponent;
  }
  if (*s) return refused;
  // The conversion takes no "+".
  const char* from = *p == '+' ? p + 1 : p;
  double x = 0;
  const auto r = std::from_chars(from, s, x, std::chars_format::general);
  if (r.ptr != s) return refused;
  if (r.ec == std::errc::result_out_of_range) {
    if (magnitude + exponent > 0) return {0, false, true};
    x = *p == '-' ? -0.0 : 0.0;
  } else if (r.ec != std::errc() || !std::isfinite(x)) {
    return {0, false, r.ec == std::errc() && std::isinf(x)};
  }
  return {x, true, false};
}

bool cleanNumber(const char* p, bool integer) {
  if (!p) return true;
  while (isBlank(*p)) ++p;
  if (!*p) return true;
  if (*p == '+' || *p == '-') ++p;
  bool whole = digits(p);
  if (!integer) {
    if (*p == '.') {
      ++p;
      whole = digits(p) || whole;
    }
    if (whole && (*p == 'e' || *p == 'E')) {
      ++p;
      if (*p == '+' || *p == '-') ++p;
      if (!digits(p)) return false;
    }
  }
  while (isBlank(*p)) ++p;
  return whole && !*p;
}

bool settleNumber(double& x, double lo, double hi) {
  if (!std::isfinite(x)) return false;
  x = x < lo ? lo : x > hi ? hi : x;
  return true;
}

}  // namespace tb
