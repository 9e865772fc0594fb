// The screen's resolution, which the unit conversions divide by.
#pragma once

namespace tb::platform {

// Pixels per inch, always a positive whole number.
int screenDpiX();
int screenDpiY();

}  // namespace tb::platform
