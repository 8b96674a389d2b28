#include "VLN/Alignment/VLNRoundedGrey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace
{

std::uint8_t libraryRounding(double v)
{
  return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

} // namespace

// Levels and flattened tiles must not change by a grey level wherever the
// rounding sits: every half, the doubles on either side of it, the ends of
// the range and values well past them.
TEST(VLNRoundedGrey, RoundsAsTheLibraryDoesEverywhere)
{
  std::vector<double> values = {-1e9, -300.0, -0.5, -0.49999999999999994, -0.0, 0.0, 1e-300,
                                0.49999999999999994, 0.5, 254.49999999999997, 254.5, 254.50000000000003,
                                255.0, 255.49999999999997, 255.5, 256.0, 1e9};
  for (int n = 0; n <= 256; ++n)
  {
    const double half = n + 0.5;
    values.push_back(half);
    values.push_back(std::nextafter(half, -1e9));
    values.push_back(std::nextafter(half, 1e9));
    values.push_back(double(n));
  }
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> any(-20.0, 280.0);
  for (int k = 0; k < 200000; ++k) { values.push_back(any(random)); }
  for (const double v : values)
  {
    EXPECT_EQ(int(VLNRoundedGrey(v)), int(libraryRounding(v))) << "at " << v;
  }
  EXPECT_EQ(int(VLNRoundedGrey(std::nan(""))), 0);
}
