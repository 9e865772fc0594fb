/*
 * Converts column widths and row heights to and from millimetres through pixels at the screen's
 * DPI for that axis, each result going through assignRounded into the variable the caller names.
 */
#include "units/units.h"

#include <cmath>

#include "platform/screen.h"
#include "store/text.h"
#include "store/variables.h"

namespace tb {

namespace {
constexpr double kMillimetresPerInch = 25.4;
constexpr float kPixelsPerColumnUnit = 7.0f;
constexpr float kColumnAllowance = 5.0f;
constexpr double kPixelsPerRowUnit = 1.333;

void assignRounded(const char* variable, float r) {
  if (r <= 0) {
    setVariable(variable, "0");
    return;
  }
  setVariable(variable, plainNumber(RoundToDecimals(r, 1)));
}
}  // namespace

double RoundToDecimals(double x, int N) {
  double scale = std::pow(10.0, N);
  // Halves go up, towards positive infinity: with N = 1, 2.25 gives 2.3 but -2.25 gives -2.2.
  return std::floor(x * scale + 0.5) / scale;
}

void tb_XLS_ColUnitToMillimeter(float Unit, const char* rMillimeter) {
  double dpi = platform::screenDpiX();
  // At 96 DPI a width of 10 is 7 * 10 + 5 = 75 pixels, about 19.84 mm, stored as 19.8.
  float r = static_cast<float>(
      kMillimetresPerInch *
      (static_cast<double>(kPixelsPerColumnUnit) * Unit + static_cast<double>(kColumnAllowance)) /
      dpi);
  assignRounded(rMillimeter, r);
}

void tb_XLS_ColMillimeterToUnit(float Millimeter, const char* rUnit) {
  double dpi = platform::screenDpiX();
  float r = static_cast<float>(Millimeter / kMillimetresPerInch * dpi /
                               static_cast<double>(kPixelsPerColumnUnit));
  assignRounded(rUnit, r);
}

void tb_XLS_RowUnitToMillimeter(float Unit, const char* rMillimeter) {
  double dpi = platform::screenDpiY();
  // At 96 DPI a height of 15 is 19.995 pixels, about 5.29 mm, stored as 5.3.
  float r = static_cast<float>(kMillimetresPerInch * (kPixelsPerRowUnit * Unit / dpi));
  assignRounded(rMillimeter, r);
}

void tb_XLS_RowMillimeterToUnit(float Millimeter, const char* rUnit) {
  double dpi = platform::screenDpiY();
  float r = static_cast<float>(Millimeter / kMillimetresPerInch * dpi / kPixelsPerRowUnit);
  assignRounded(rUnit, r);
}

}  // namespace tb
