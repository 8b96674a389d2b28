// Synthetic three-phase image generator (see ThreePhaseImage.h).
#include "ThreePhaseImage.h"

#include <cmath>
#include <random>

namespace SegmoraTestImages
{

// Builds a noisy grey image together with its true phase map, and scores label images against that
// map. makeThreePhaseImage draws the cell seeds and phases, gives each pixel the phase of its
// nearest seed and then adds noise, all from one generator, so the order of the draws is part of
// the result. nearestMeanLabels turns grey levels into labels 0, 127 and 255, which
// misclassificationRate maps back to classes 0, 1 and 2.
const double PhaseMeans[3] = {60.0, 128.0, 196.0};

namespace
{

// Uniform in (0, 1) from the standard-defined 32-bit Mersenne twister, so the
// image does not depend on the standard library's distributions.
double uniform01(std::mt19937& gen)
{
  // The added half keeps the result off 0, so the logarithm in standardNormal stays finite; the
  // largest draw, 4294967295, still gives less than 1.
  return (static_cast<double>(gen()) + 0.5) / 4294967296.0;
}

double standardNormal(std::mt19937& gen)
{
  // Box-Muller transform. The two draws are separate statements because their order inside one
  // expression would be up to the compiler.
  const double u1 = uniform01(gen);
  const double u2 = uniform01(gen);
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
}

} // namespace

ThreePhaseImage makeThreePhaseImage(int width, int height, double sigma, std::uint32_t seed,
                                    double blobSize)
{
  std::mt19937 gen(seed);
  // The extra cell puts seeds beyond the far edge too: width 25 with blobSize 10 gives 3 + 1 = 4
  // columns.
  const int cellsX = static_cast<int>(std::ceil(width / blobSize)) + 1;
  const int cellsY = static_cast<int>(std::ceil(height / blobSize)) + 1;
  std::vector<double> seedX(cellsX * cellsY), seedY(cellsX * cellsY);
  std::vector<std::uint8_t> phase(cellsX * cellsY);
  for (int cy = 0; cy < cellsY; ++cy)
  {
    for (int cx = 0; cx < cellsX; ++cx)
    {
      const int c = cy * cellsX + cx;
      seedX[c] = (cx + uniform01(gen)) * blobSize;
      seedY[c] = (cy + uniform01(gen)) * blobSize;
      phase[c] = static_cast<std::uint8_t>(gen() % 3);
    }
  }

  ThreePhaseImage image;
  image.width = width;
  image.height = height;
  image.grey.resize(static_cast<size_t>(width) * height);
  image.truth.resize(image.grey.size());
  for (int y = 0; y < height; ++y)
  {
    for (int x = 0; x < width; ++x)
    {
      const int cx = static_cast<int>(x / blobSize);
      const int cy = static_cast<int>(y / blobSize);
      double best = 1e300;
      int bestCell = 0;
      // A seed stays inside its own cell, so the pixel's own cell has one within about 1.4
      // blobSize, while cells outside this 5 x 5 block begin about 2 blobSize away.
      for (int dy = -2; dy <= 2; ++dy)
      {
        for (int dx = -2; dx <= 2; ++dx)
        {
          const int nx = cx + dx;
          const int ny = cy + dy;
          if (nx < 0 || ny < 0 || nx >= cellsX || ny >= cellsY)
          {
            continue;
          }
          const int c = ny * cellsX + nx;
          const double ddx = x + 0.5 - seedX[c];
          const double ddy = y + 0.5 - seedY[c];
          const double d = ddx * ddx + ddy * ddy;
          if (d < best)
          {
            best = d;
            bestCell = c;
          }
        }
      }
      const size_t i = static_cast<size_t>(y) * width + x;
      image.truth[i] = phase[bestCell];
    }
  }
  // Noise is drawn after all the cells, so a different sigma leaves the truth of a seed unchanged.
  for (size_t i = 0; i < image.grey.size(); ++i)
  {
    const double v = std::round(PhaseMeans[image.truth[i]] + sigma * standardNormal(gen));
    // Clamped before the cast, since converting an out-of-range double to a byte is undefined.
    image.grey[i] = static_cast<std::uint8_t>(v < 0.0 ? 0.0 : (v > 255.0 ? 255.0 : v));
  }
  return image;
}

double misclassificationRate(const std::vector<std::uint8_t>& labels,
                             const std::vector<std::uint8_t>& truth, int numClasses)
{
  // A missing or mis-sized result counts as all wrong, and the division below never sees zero.
  if (labels.empty() || labels.size() != truth.size())
  {
    return 1.0;
  }
  size_t wrong = 0;
  for (size_t i = 0; i < labels.size(); ++i)
  {
    // With three classes 127 * 2 / 255 = 0.996 rounds to 1.
    const int cls = static_cast<int>(std::lround(labels[i] * (numClasses - 1) / 255.0));
    if (cls != truth[i])
    {
      ++wrong;
    }
  }
  return static_cast<double>(wrong) / static_cast<double>(labels.size());
}

std::vector<std::uint8_t> nearestMeanLabels(const std::vector<std::uint8_t>& grey)
{
  static const std::uint8_t scaled[3] = {0, 127, 255};
  std::vector<std::uint8_t> labels(grey.size());
  for (size_t i = 0; i < grey.size(); ++i)
  {
    int best = 0;
    for (int k = 1; k < 3; ++k)
    {
      // A tie keeps the darker phase: grey 94 is 34 from both 60 and 128 and stays 0.
      if (std::fabs(grey[i] - PhaseMeans[k]) < std::fabs(grey[i] - PhaseMeans[best]))
      {
        best = k;
      }
    }
    labels[i] = scaled[best];
  }
  return labels;
}

} // namespace SegmoraTestImages
