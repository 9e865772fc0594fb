// Column and row unit conversion at the screen resolutions a user may have.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "fixture.h"
#include "platform/screen.h"
#include "units/units.h"

namespace tb {
namespace {

// Sets the three variables for one scope. The constructor also unsets those it gets as null, so a
// value from the caller's environment cannot leak in; the destructor unsets them and does not
// restore earlier values.
struct Resolution {
  explicit Resolution(const char* dpi, const char* x = nullptr, const char* y = nullptr) {
    set("TABULON_DPI", dpi);
    set("TABULON_DPI_X", x);
    set("TABULON_DPI_Y", y);
  }
  ~Resolution() {
    unsetenv("TABULON_DPI");
    unsetenv("TABULON_DPI_X");
    unsetenv("TABULON_DPI_Y");
  }
  // Null removes the variable, while "" sets it to an empty text. The two are different cases for
  // the tests below.
  static void set(const char* name, const char* value) {
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
};

enum Action { ColToMm, MmToCol, RowToMm, MmToRow };

// Each call installs a new host, and the conversion hands its result back through the host
// variable "r", already rounded and formatted as text.
std::string convert(Action a, float x) {
  testing::RecordingHost host;
  host.install();
  switch (a) {
    case ColToMm:
      tb_XLS_ColUnitToMillimeter(x, "r");
      break;
    case MmToCol:
      tb_XLS_ColMillimeterToUnit(x, "r");
      break;
    case RowToMm:
      tb_XLS_RowUnitToMillimeter(x, "r");
      break;
    case MmToRow:
      tb_XLS_RowMillimeterToUnit(x, "r");
      break;
  }
  return host.vars["r"];
}

struct Case {
  Action action;
  float value;
  const char* want;
};

TEST(Units, At96PixelsPerInch) {
  Resolution dpi("96");
  // The two column directions are not inverses: 10 units give 19.8 mm, but 19.8 mm give 10.7
  // units. Width 0 still measures 1.3 mm, and negative input gives 0 both ways.
  const Case cases[] = {
      {ColToMm, 10, "19.8"}, {ColToMm, 0, "1.3"},      {ColToMm, -1, "0"},
      {MmToCol, 20, "10.8"}, {MmToCol, 19.8f, "10.7"}, {MmToCol, 0, "0"},
      {MmToCol, -5, "0"},    {RowToMm, 12.75f, "4.5"}, {RowToMm, 15, "5.3"},
      {MmToRow, 5, "14.2"},  {MmToRow, 0.03f, "0.1"},  {MmToRow, 0.01f, "0"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(convert(c.action, c.value), c.want) << c.action << " " << c.value;
}

TEST(Units, At120PixelsPerInch) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows takes the resolution from the display, not from TABULON_DPI";
#endif
  Resolution dpi("120");
  // The same column has the same number of pixels, so its millimetres shrink by 96/120: 19.84
  // becomes 15.87, shown as 15.9.
  EXPECT_EQ(convert(ColToMm, 10), "15.9");
  EXPECT_EQ(convert(MmToRow, 5), "17.7");
}

TEST(Units, EachAxisHasItsOwnResolution) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows takes the resolution from the display, not from TABULON_DPI";
#endif
  Resolution dpi("96", "120", nullptr);  // X from its own variable, Y from the common one
  EXPECT_EQ(convert(ColToMm, 10), "15.9");
  EXPECT_EQ(convert(MmToRow, 5), "14.2");
}

TEST(Units, ResolutionThatIsNotAPositiveWholeNumberCountsAsUnset) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows takes the resolution from the display, not from TABULON_DPI";
#endif
  // The bad value goes into all three variables, so neither the axis nor the common one can supply
  // a usable number and 96 is what remains.
  for (const char* bad : {"0", "-96", "abc", "96.5", "", " 96", "99999999999"}) {
    Resolution dpi(bad, bad, bad);
    EXPECT_EQ(platform::screenDpiX(), 96) << '"' << bad << '"';
    EXPECT_EQ(platform::screenDpiY(), 96) << '"' << bad << '"';
    EXPECT_EQ(convert(ColToMm, 10), "19.8") << '"' << bad << '"';
  }
  // X falls through "0" and then "abc" to 96, while Y's own 72 wins over the unusable common
  // value.
  Resolution fallback("abc", "0", "72");
  EXPECT_EQ(platform::screenDpiX(), 96);
  EXPECT_EQ(platform::screenDpiY(), 72);
}

TEST(Units, RoundsHalvesUpToOneDecimal) {
  EXPECT_DOUBLE_EQ(RoundToDecimals(19.84375, 1), 19.8);
  EXPECT_DOUBLE_EQ(RoundToDecimals(0.25, 1), 0.3);
  EXPECT_DOUBLE_EQ(RoundToDecimals(-0.25, 1), -0.2);
  EXPECT_DOUBLE_EQ(RoundToDecimals(15.875, 1), 15.9);
}

}  // namespace
}  // namespace tb
