// Little-endian fields at a byte address, as the workbook's records and the picture formats
// store them. Built from bytes, so they hold on any processor and at any alignment; the
// compiler makes single loads and stores of them.
#pragma once
#include <stdint.h>
#include <string.h>

namespace tb {

inline uint16_t u16At(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t u32At(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t u64At(const uint8_t* p) {
  return u32At(p) | uint64_t{u32At(p + 4)} << 32;
}
inline double f64At(const uint8_t* p) {
  const uint64_t bits = u64At(p);
  double v;
  memcpy(&v, &bits, sizeof v);
  return v;
}

// JPEG's fields are the other way round.
inline uint16_t u16BigAt(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

inline void putU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void putU32(uint8_t* p, uint32_t v) {
  putU16(p, static_cast<uint16_t>(v));
  putU16(p + 2, static_cast<uint16_t>(v >> 16));
}
inline void putU64(uint8_t* p, uint64_t v) {
  putU32(p, static_cast<uint32_t>(v));
  putU32(p + 4, static_cast<uint32_t>(v >> 32));
}
inline void putF64(uint8_t* p, double v) {
  uint64_t bits;
  memcpy(&bits, &v, sizeof bits);
  putU64(p, bits);
}

}  // namespace tb
