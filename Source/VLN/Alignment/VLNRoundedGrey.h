// The 8-bit grey value nearest to a double, as std::clamp(std::lround(v), 0,
// 255) gives it (halves away from zero), without the library call: the
// levelling and the flattening round every pixel of every tile of a slice.
#pragma once

#include <cstdint>

inline std::uint8_t VLNRoundedGrey(double v)
{
  if (!(v > 0.0)) { return 0; }
  if (v >= 255.0) { return 255; }
  long r = static_cast<long>(v + 0.5);
  // v + 0.5 rounds up to the next whole number only for the double just below
  // a half; r - 0.5 is exact for any grey value.
  if (static_cast<double>(r) - 0.5 > v) { --r; }
  return static_cast<std::uint8_t>(r);
}
