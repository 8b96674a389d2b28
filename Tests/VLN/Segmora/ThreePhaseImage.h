// Synthetic test image of three material phases with known truth: blobs of
// roughly a given size, grey means 60, 128 and 196, Gaussian noise.
#pragma once

#include <cstdint>
#include <vector>

namespace SegmoraTestImages
{

struct ThreePhaseImage
{
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> grey;  // noisy grey levels, row by row
  std::vector<std::uint8_t> truth; // phase 0, 1 or 2 of every pixel
};

// The phase means, darkest first.
extern const double PhaseMeans[3];

// Phases are the cells of a jittered-grid Voronoi tessellation (cell size
// blobSize pixels), each cell a random phase; grey = mean + sigma * N(0, 1),
// rounded and clamped to 0..255. The same seed gives the same image everywhere.
ThreePhaseImage makeThreePhaseImage(int width, int height, double sigma, std::uint32_t seed,
                                    double blobSize = 10.0);

// Fraction of pixels whose label, read as class round(label * (L - 1) / 255),
// differs from the truth.
double misclassificationRate(const std::vector<std::uint8_t>& labels,
                             const std::vector<std::uint8_t>& truth, int numClasses = 3);

// Per-pixel classifier without any field prior: nearest true phase mean, the
// labels scaled like the classifier's (0, 127, 255).
std::vector<std::uint8_t> nearestMeanLabels(const std::vector<std::uint8_t>& grey);

} // namespace SegmoraTestImages
