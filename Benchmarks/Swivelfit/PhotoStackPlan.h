// The photograph stacks the turn and seam measurements cut, and how they run
// the programs: 3 x 3 tiles of a given size, 20 % overlap, 0.37 um per pixel,
// a Gaussian stage error, and each slice turned against the one before by up
// to a given angle and, where asked, shifted by up to a given number of
// pixels. The same seed gives the same stack to both measurements.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <string>

#include <unistd.h>

#include "Support/Process.h"
#include "Support/Swivelfit/TurnedPhotoStack.h"

namespace VLNBenchPhotoStack
{

// A program of the suite in the folder of this one.
inline std::string besideMe(const std::string& name)
{
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  const std::string path = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string("./x");
  return path.substr(0, path.rfind('/')) + "/" + name;
}

// A command's exit status, its output dropped.
inline int run(const std::string& command)
{
  return VLNTest::runCommand(command + " >/dev/null 2>&1").status;
}

inline VLNTestExperiment::ExperimentPlan plan(const std::string& folder, int slices, int tileWidth, int tileHeight,
                                              double sigma, bool fractional, int seed)
{
  VLNTestExperiment::ExperimentPlan p;
  p.folder = folder;
  p.slices.clear();
  for (int k = 1; k <= slices; ++k) { p.slices.push_back(k); }
  p.tilesX = 3;
  p.tilesY = 3;
  p.tileWidth = tileWidth;
  p.tileHeight = tileHeight;
  p.overlapX = tileWidth / 5;
  p.overlapY = tileHeight / 5;
  p.scaleX = p.scaleY = 0.37f;
  p.originX = 1000.0f;
  p.originY = 2000.0f;
  p.stageErrorSigmaPixels = static_cast<float>(sigma);
  p.fractionalTiles = fractional;
  p.seed = static_cast<uint32_t>(seed);
  return p;
}

// Each slice's turn (uniform within +-turn, the first 0) and shift (s px along
// one axis and up to s along the other, none where shift is 0).
inline void turnsAndShifts(VLNTestSwivelfit::TurnedPhotoStack& stack, int slices, double turn, double shift, int seed)
{
  std::mt19937 random(static_cast<uint32_t>(seed) * 7919u + 101u);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int k = 0; k < slices; ++k)
  {
    stack.turns.push_back(k == 0 ? 0.0 : turn * unit(random));
    std::array<double, 2> d = {0.0, 0.0};
    if (k > 0 && shift > 0.0)
    {
      const int axis = unit(random) < 0.0 ? 0 : 1;
      d[axis] = unit(random) < 0.0 ? -shift : shift;
      d[1 - axis] = shift * unit(random);
    }
    stack.shifts.push_back(d);
  }
}

} // namespace VLNBenchPhotoStack
