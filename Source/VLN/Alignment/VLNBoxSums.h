// Sums of a w x h field over rectangles (an integral image), in double: the
// mean over any box in four look-ups.
#pragma once

#include <cstddef>
#include <vector>

struct VLNBoxSums
{
  long w = 0, h = 0;
  std::vector<double> s;
  template <typename Value>
  VLNBoxSums(long width, long height, Value value)
      : w(width), h(height), s(static_cast<size_t>((width + 1) * (height + 1)), 0.0)
  {
    for (long y = 0; y < h; ++y)
    {
      double row = 0.0;
      for (long x = 0; x < w; ++x)
      {
        row += value(x, y);
        const size_t k = static_cast<size_t>((y + 1) * (w + 1) + x + 1);
        s[k] = s[k - static_cast<size_t>(w + 1)] + row;
      }
    }
  }
  // The mean over [x0, x1] x [y0, y1].
  double mean(long x0, long y0, long x1, long y1) const
  {
    const auto at = [&](long x, long y) { return s[static_cast<size_t>(y * (w + 1) + x)]; };
    const double n = static_cast<double>((x1 - x0 + 1) * (y1 - y0 + 1));
    return (at(x1 + 1, y1 + 1) - at(x0, y1 + 1) - at(x1 + 1, y0) + at(x0, y0)) / n;
  }
};
