// Text and number helpers, the ring of temporary texts and the dispatcher's conversions.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <new>
#include <string>

#include "fixture.h"
#include "store/text.h"

namespace tb {
namespace {

// The ring is filled exactly: one text for `first`, then kRingSlots - 1 more from the loop. The
// next request therefore has to come back to the slot `first` was given.
TEST(Ring, KeepsTheLast2048TextsAndReusesTheOldestSlot) {
  char* first = tempString(3);
  strcpy(first, "old");
  std::vector<char*> made{first};
  for (int i = 1; i < kRingSlots; ++i) made.push_back(tempString(0));
  // This check must come before the next tempString call. After that call the slot belongs to
  // another text, and `first` may not be read again.
  EXPECT_STREQ(first, "old");  // 2047 further texts: still valid
  char* next = tempString(10);
  // The 2049th text takes the first one's slot; its buffer is new, zeroed, n + 128 bytes.
  for (int k = 0; k < 138; ++k) ASSERT_EQ(next[k], 0) << k;
  // The loop starts at 1 because made[0] is `first`, whose slot has just been given away.
  for (int i = 1; i < kRingSlots; ++i) EXPECT_NE(made[static_cast<size_t>(i)], nullptr);
}

// A ring text the memory cannot hold throws, for the dispatcher to catch, rather than handing
// its caller null to write into.
TEST(Ring, TextThatCannotBeHadThrows) {
#ifdef TB_NO_MEMORY_LIMIT
  GTEST_SKIP() << TB_NO_MEMORY_LIMIT;
#else
  // The limit is 64 MiB and the request 1 GiB, so the allocation cannot succeed. The lambda's
  // result becomes the status: 0 for a throw followed by a usable zeroed text, 1 for no throw, 2
  // for a later text that does not start with zero.
  const int status = testing::underMemoryLimit(size_t{64} << 20, [] {
    try {
      tempString(1 << 30);
    } catch (const std::bad_alloc&) {
      return tempString(10)[0] == 0 ? 0 : 2;  // and the ring goes on
    }
    return 1;
  });
  EXPECT_EQ(status, 0);
#endif
}

// `got` is a std::string, so every result is copied while the table is built and is compared with
// `want` by content, not by address.
struct SliceCase {
  const char* what;
  std::string got;
  const char* want;
};

TEST(TextHelpers, Slices) {
  // Positions in midText count from 1: start 2 with length 2 takes "bc" from "abcdef", start 0
  // gives nothing, and length -1 means the rest. In "remove joined", taking the inner "ab" out of
  // "aabb" leaves "ab", which has to go as well.
  const SliceCase cases[] = {
      {"left 0", leftText("abc", 0), ""},
      {"left all", leftText("abc", 3), "abc"},
      {"left more", leftText("abc", 9), "abc"},
      {"left 2", leftText("abc", 2), "ab"},
      {"right 2 of one byte", rightText("a", 2), "a"},
      {"right 2", rightText("abcd", 2), "cd"},
      {"right 0", rightText("abcd", 0), ""},
      {"mid start 0", midText("abc", 0, 2), ""},
      {"mid past end", midText("abc", 4, 1), ""},
      {"mid rest", midText("abcdef", 3, -1), "cdef"},
      {"mid 2", midText("abcdef", 2, 2), "bc"},
      {"mid beyond end", midText("abc", 2, 10), "bc"},
      {"trim spaces only", trimLeading("   "), ""},
      {"trim keeps tabs", trimLeading("  \tx "), "\tx "},
      {"upper", upperText("aZz\xE9-q"), "AZZ\xE9-Q"},
      {"remove joined", removeAll("aabb", "ab"), ""},
      {"remove quotes", removeAll("\"Times, Roman\"", "\""), "Times, Roman"},
      {"remove empty pattern", removeAll("abc", ""), "abc"},
      {"join", joinTexts({"a", "", "bc"}), "abc"},
      {"join none", joinTexts({}), ""},
      {"hex 255", hexText(255), "FF"},
      {"hex -1", hexText(-1), "FFFFFFFF"},
      {"hex 0", hexText(0), "0"},
  };
  for (const SliceCase& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  const char* empty = "";
  // Both sides are const char*, so this compares addresses.
  EXPECT_EQ(trimLeading(empty), empty);  // the same text, not a copy
}

TEST(TextHelpers, FindAndCompare) {
  // Results count from 1, which leaves 0 free for "not found". An empty pattern and a null text
  // also give 0.
  EXPECT_EQ(findText("abcabc", "ca"), 3);
  EXPECT_EQ(findText("abc", "x"), 0);
  EXPECT_EQ(findText("abc", ""), 0);
  EXPECT_EQ(findText("", ""), 0);
  EXPECT_EQ(findText(nullptr, "a"), 0);
  EXPECT_TRUE(sameText("Ab", "Ab"));
  EXPECT_FALSE(sameText("Ab", "ab"));
}

TEST(NumberText, FormatsLikePercentSpace15G) {
  // A number that is not negative has a space where the minus sign would stand. Fifteen
  // significant digits are kept, so 123456789012345 is written out while 1e15, with sixteen
  // digits, turns to exponent form; so does 0.00001, but not 0.0001.
  const std::pair<double, const char*> cases[] = {
      {1, " 1"},
      {-1, "-1"},
      {0, " 0"},
      {100, " 100"},
      {0.5, " 0.5"},
      {10.71, " 10.71"},
      {19.8, " 19.8"},
      {1e15, " 1E+15"},
      {123456789012345, " 123456789012345"},
      {0.0001, " 0.0001"},
      {0.00001, " 1E-05"},
      {-2.5e-7, "-2.5E-07"},
      {1.0 / 3, " 0.333333333333333"},
  };
  for (auto [x, want] : cases) EXPECT_STREQ(numberText(x), want) << x;
  EXPECT_STREQ(plainNumber(1), "1");
  EXPECT_STREQ(plainNumber(-1), "-1");
  EXPECT_STREQ(plainNumber(0), "0");
}

TEST(Conversions, IntegerTakesSignAndLeadingDigits) {
  // Reading stops at the first character that is no digit, so "1.9" gives 1, and "- 5" gives 0
  // because a space follows the sign. Values beyond 32 bits stop at the nearest limit instead of
  // wrapping.
  const std::pair<const char*, int32_t> cases[] = {
      {"260", 260},
      {" \t\n\v\f\r42", 42},
      {"-17", -17},
      {"+5", 5},
      {"1.9", 1},
      {"12abc", 12},
      {"abc", 0},
      {"", 0},
      {"- 5", 0},
      {"2147483647", 2147483647},
      {"2147483648", 2147483647},
      {"99999999999999999999", 2147483647},
      {"-2147483648", INT32_MIN},
      {"-2147483649", INT32_MIN},
      {"-99999999999999999999", INT32_MIN},
  };
  for (auto [text, want] : cases) EXPECT_EQ(intValue(text), want) << '"' << text << '"';
}

TEST(Conversions, RealTakesTheLongestDecimalPrefix) {
  // An exponent without digits is dropped, so "1e+" is 1. "0x10" ends at the x and gives 0, and
  // the words "inf" and "nan" are not numbers here.
  const std::pair<const char*, double> cases[] = {
      {"0.5", 0.5},    {" 0.5", 0.5},     {"0,5", 0}, {"12.75", 12.75}, {"-3", -3},
      {"+2.5", 2.5},   {".5", 0.5},       {"5.", 5},  {"1e3", 1000},    {"1E-2x", 0.01},
      {"1e", 1},       {"1e+", 1},        {"abc", 0}, {"", 0},          {".", 0},
      {"-.25", -0.25}, {"\t7.5abc", 7.5}, {"inf", 0}, {"nan", 0},       {"0x10", 0},
  };
  for (auto [text, want] : cases) EXPECT_DOUBLE_EQ(realValue(text), want) << '"' << text << '"';
}

// The host may switch to a locale whose decimal separator is a comma; "." stays the separator.
TEST(Conversions, IgnoreTheProcessLocale) {
  const char* old = setlocale(LC_ALL, nullptr);
  // The name is copied because a later setlocale call may overwrite the text its pointer refers
  // to.
  std::string saved = old ? old : "C";
  if (!setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 is not generated here";
  EXPECT_DOUBLE_EQ(realValue("0.5"), 0.5);
  EXPECT_DOUBLE_EQ(realValue("0,5"), 0);
  EXPECT_STREQ(numberText(10.71), " 10.71");
  // The checks above are EXPECTs, which carry on after a failure, so the former locale is put back
  // for the tests that follow in this process.
  setlocale(LC_ALL, saved.c_str());
}

}  // namespace
}  // namespace tb
