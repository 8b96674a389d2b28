// Pixels as the parts of the pair registration read them: a tile's bytes or
// an overlap's floats in rows, placed in microns, and sums over rectangles.
#pragma once

#include <itkImage.h>

#include "VLN/Alignment/VLNBoxSums.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace SeamweldRegistration
{

using ImageType = itk::Image<unsigned char, 2>;
// The overlaps as the optimizer registers them: smoothed, in floats.
using FloatImageType = itk::Image<float, 2>;

// A crop's pixels as the search and the match measure read them: rows of
// nx bytes, the first pixel's centre at (ox, oy) microns.
template <typename T>
struct Grid
{
  const T* p = nullptr;
  long nx = 0, ny = 0;
  double ox = 0.0, oy = 0.0;
  double sx = 1.0, sy = 1.0;  // microns per pixel
  T at(long x, long y) const { return p[y * nx + x]; }
};
using Pixels = Grid<unsigned char>;
// A crop of a flattened overlap (see flattenedPlanes), with its own pixels.
struct Crop
{
  std::vector<float> v;
  Grid<float> shape;  // all but the pixels, which a copy moves
  Grid<float> view() const
  {
    Grid<float> g = shape;
    g.p = v.data();
    return g;
  }
};

inline Pixels pixelsOf(const ImageType* image)
{
  Pixels v;
  v.p = image->GetBufferPointer();
  const ImageType::SizeType size = image->GetBufferedRegion().GetSize();
  v.nx = static_cast<long>(size[0]);
  v.ny = static_cast<long>(size[1]);
  const ImageType::PointType origin = image->GetOrigin();
  v.ox = origin[0];
  v.oy = origin[1];
  v.sx = image->GetSpacing()[0];
  v.sy = image->GetSpacing()[1];
  return v;
}

// Standard deviation of a crop's grey values.
inline double spread(const Pixels& v)
{
  double sum = 0.0, sum2 = 0.0;
  const long n = v.nx * v.ny;
  for (long i = 0; i < n; ++i)
  {
    const double g = v.p[i];
    sum += g;
    sum2 += g * g;
  }
  if (n < 1) { return 0.0; }
  const double mean = sum / static_cast<double>(n);
  return std::sqrt(std::max(0.0, sum2 / static_cast<double>(n) - mean * mean));
}

// Standard deviation of the grey values of a region of a tile.
template <typename T>
double spreadOf(const Grid<T>& t, const long start[2], const long size[2])
{
  double sum = 0.0, sum2 = 0.0;
  for (long y = start[1]; y < start[1] + size[1]; ++y)
  {
    for (long x = start[0]; x < start[0] + size[0]; ++x)
    {
      const double g = t.at(x, y);
      sum += g;
      sum2 += g * g;
    }
  }
  const double n = static_cast<double>(size[0] * size[1]);
  if (n < 1.0) { return 0.0; }
  const double mean = sum / n;
  return std::sqrt(std::max(0.0, sum2 / n - mean * mean));
}

// Sums of a w x h field over rectangles (an integral image).
using Sums = VLNBoxSums;

} // namespace SeamweldRegistration
