// Translation registration of the overlap of two neighbouring tiles: the
// overlap geometry taken from the tiles' positions as taken, the crops of both
// tiles to it and the mean-squares translation registration itself. The
// pair worker uses it; it touches no archive and no shared state.
#pragma once

#include <itkImage.h>
#include <itkIndex.h>
#include <itkSize.h>

#include <string>

namespace SeamweldRegistration
{

using ImageType = itk::Image<unsigned char, 2>;

// Work units given to every toolkit object of one pair registration. The
// metric's sum over the overlap is the only part worth splitting, and the
// engine already runs one registration per worker thread: with the
// toolkit's default (one work unit per core) N workers each fan out to every
// core, and the per-iteration fork/join costs more than the split saves on
// an overlap strip of a few hundred thousand pixels. Measured on 8 cores with
// 1388x1040 tiles and 10 % overlap (benchmark SeamweldBenchmark): one work
// unit gave the best wall time at -t 4 and was within a few per cent of the
// best at -t 1, so each registration runs single-threaded and the engine's
// worker count alone decides how many cores are used.
constexpr unsigned int RegistrationWorkUnits = 1;

// Overlap of the fixed tile at origin (P, Q) and the moving tile at (R, S),
// both width x height pixels of `spacing` microns, and the regions of
// interest of both tiles in pixels.
struct Overlap
{
  bool overlaps = false;
  double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;  // microns
  long fixedStart[2] = {0, 0};
  long movingStart[2] = {0, 0};
  long size[2] = {0, 0};
};

Overlap computeOverlap(double P, double Q, double R, double S, double spacing, int width,
                       int height);

struct Result
{
  bool ok = false;            // false: registration could not run or gave no translation
  double translation[2] = {0.0, 0.0};
  int iterations = 0;
  float bestValue = 0.0f;
  std::string failure;        // why it failed, for the log line naming the pair
};

// Crops both images to the overlap and registers the moving crop against
// the fixed crop by translation. Every toolkit exception is caught: the
// result then says why and holds translation (0, 0). "ExceptionObject
// caught !" and the exception's printout go to standard error.
Result registerOverlap(const ImageType* fixedImage, const ImageType* movingImage,
                       const Overlap& overlap, unsigned int workUnits = RegistrationWorkUnits);

} // namespace SeamweldRegistration
