// Measures the seam check that Swivelfit runs on every slice before it uses
// it (VLNSeamCheck): on a stack of slices cut from a photograph (as
// measure_swivelfit_photos cuts them: 3 x 3 tiles, a Gaussian stage error,
// camera noise, whole or fractional cuts), imported and stitched by the real
// Seamweld,
//   - the false alarms: the pairs of neighbouring tiles that Seamweld placed
//     within a pixel of the truth and the check names, and the slices so
//     named whose every pair lies within a pixel;
//   - the pairs Seamweld left off (more than 1.5 px from the truth: a pair it
//     could not align) and how many of them the check names, and the slices
//     holding such a pair and how many of them it names;
//   - the misses: each tile but the first of each slice in turn moved from
//     where Seamweld placed it by a stage error drawn from N(0, sigma) per
//     axis, as Seamweld leaves a tile it cannot align, and whether the check
//     names a pair of that tile, counted by how far the tile was moved;
//   - the check's time per slice (reading the tiles excluded).
// One line per stack. A measurement, not a timed benchmark;
// scripts/measure-seam-check.sh runs the matrix.
//   measure_seam_check --photo P.pgm [--cut whole|fractional] [--noise 5]
//       [--slices 10] [--sigma 3] [--seed 1] [--tile 320x240] [--header]
//       [--verbose] (every pair whose peak lies past kLeastApartPixels, on standard error)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "DVX/H5DVXDataFile.h"
#include "DVX/IDataFile.h"
#include "DVX/IDataModel.h"
#include "DVX/IDataRecord.h"
#include "Support/Process.h"
#include "PhotoStackPlan.h"
#include "Support/Swivelfit/TurnedPhotoStack.h"
#include "Support/TempDir.h"
#include "VLN/Alignment/VLNSeamCheck.h"
#include "VLN/SliceModel/VLNSliceInfo.h"

namespace
{

using VLNBenchPhotoStack::besideMe;
using VLNBenchPhotoStack::run;

// The bins of how far a tile was moved (px, the larger axis).
const double kBins[] = {1.5, 2.0, 3.0, 5.0, 1e9};
const int kBinCount = 4;

} // namespace

int main(int argc, char** argv)
{
  std::string photo, cut = "whole";
  double noise = 0.0, sigma = 3.0;
  int slices = 10, seed = 1, tileWidth = 320, tileHeight = 240;
  bool verbose = false;
  for (int i = 1; i < argc; ++i)
  {
    const std::string option = argv[i];
    if (option == "--header")
    {
      std::printf("%-22s %-10s %-5s %-6s %-6s %-6s %-6s %-6s %-6s %-7s %s %s\n", "photograph", "cut", "noise", "pairs",
                  "false", "off", "named", "clean", "falseS", "ms/sl",
                  "moved(named/of) 1.5-2 2-3 3-5 5+", "below1.5(named/of)");
      return 0;
    }
    if (option == "--verbose") { verbose = true; continue; }
    if (i + 1 >= argc) { return 2; }
    const std::string value = argv[++i];
    if (option == "--photo") { photo = value; }
    else if (option == "--cut") { cut = value; }
    else if (option == "--noise") { noise = std::stod(value); }
    else if (option == "--sigma") { sigma = std::stod(value); }
    else if (option == "--slices") { slices = std::stoi(value); }
    else if (option == "--seed") { seed = std::stoi(value); }
    else if (option == "--tile") { std::sscanf(value.c_str(), "%dx%d", &tileWidth, &tileHeight); }
    else { return 2; }
  }
  if (photo.empty()) { return 2; }

  VLNTest::TempDir dir;
  const VLNTestExperiment::ExperimentPlan plan =
    VLNBenchPhotoStack::plan(dir.file("exp"), slices, tileWidth, tileHeight, sigma, cut == "fractional", seed);
  VLNTestSwivelfit::TurnedPhotoStack stack;
  stack.photograph = photo;
  stack.noise = noise;
  VLNBenchPhotoStack::turnsAndShifts(stack, slices, 0.01, 0.0, seed);
  VLNTestExperiment::ExperimentTruth truth;
  if (VLNTestSwivelfit::makeTurnedPhotoStack(plan, stack, truth) != 0) { return 2; }
  const std::string archive = dir.file("a.h5");
  if (run(VLNTest::shellQuote(besideMe("vln-import")) + " -f " + VLNTest::shellQuote(truth.vlrPath) + " -o " +
          VLNTest::shellQuote(archive)) != 0)
  {
    return 2;
  }
  const int stitched = run(VLNTest::shellQuote(besideMe("Seamweld")) + " -i " + VLNTest::shellQuote(archive) +
                           " -r 'Zeiss Image' -s 1 -e " + std::to_string(slices) + " -t 1 -R " +
                           VLNTest::shellQuote(dir.file("sw.dat")));

  IDataFile::Pointer file = H5DVXDataFile::OpenFile(archive, true);
  if (!file) { return 2; }
  IDataModel::Pointer model = file->getDataModel();
  IDataRecord::Pointer record = model->getDataRecordByPath("Zeiss Image");
  const std::string root = model->getDataRoot();

  int pairs = 0, falseAlarms = 0, off = 0, offNamed = 0, clean = 0, cleanNamed = 0, sheared = 0, shearedNamed = 0;
  int moved[kBinCount] = {0}, movedNamed[kBinCount] = {0}, small = 0, smallNamed = 0;
  double seconds = 0.0;
  int timed = 0;
  std::mt19937 stage(static_cast<uint32_t>(seed) * 104729u + 7u);
  std::normal_distribution<double> normal(0.0, sigma);
  for (int slice = 1; slice <= slices; ++slice)
  {
    VLNSliceInfo::Pointer info = VLNSliceInfo::New();
    info->sliceNumber = slice;
    VLNSeamCheck::SliceTiles read;
    if (!VLNSeamCheck::readSliceTiles(file->getFileId(), "/" + root + std::to_string(slice), model, record, info,
                                      read))
    {
      return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const std::vector<VLNSeamCheck::Finding> seams = VLNSeamCheck::neighbourSeams(read.tiles);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++timed;
    // Each pair's error: its stored offset less its true one (px, the larger axis).
    bool sliceClean = true, sliceNamed = false, sliceSheared = false;
    for (const VLNSeamCheck::Finding& s : seams)
    {
      const VLNTestExperiment::TileTruth* a = truth.tile(slice, int(read.facts[s.first].index));
      const VLNTestExperiment::TileTruth* b = truth.tile(slice, int(read.facts[s.second].index));
      if (!a || !b) { return 2; }
      const double ex = ((read.facts[s.second].u - read.facts[s.first].u) - (b->trueU - a->trueU)) / plan.scaleX;
      const double ey = ((read.facts[s.second].v - read.facts[s.first].v) - (b->trueV - a->trueV)) / plan.scaleY;
      const double error = std::max(std::fabs(ex), std::fabs(ey));
      const bool named = VLNSeamCheck::meetsElsewhere(s.evidence);
      if (verbose && s.evidence.distance() > VLNSeamCheck::kLeastApartPixels)
      {
        const VLNSeamCheck::Evidence& e = s.evidence;
        std::fprintf(stderr, "slice %d tiles %lld-%lld error %.2f px: apart %.2f, %.2f peak %.3f stored %.3f median %.3f "
                     "second %.3f stands out %.3f fall %.3f hill %ld x %ld edge %d away %d named %d\n", slice,
                     static_cast<long long>(read.facts[s.first].index), static_cast<long long>(read.facts[s.second].index),
                     error, e.apart[0], e.apart[1], e.peak, e.atStored, e.median, e.second, e.standOut, e.fall(),
                     e.hill[0], e.hill[1], e.onEdge ? 1 : 0, e.awayMeasured ? 1 : 0, named ? 1 : 0);
      }
      ++pairs;
      sliceNamed = sliceNamed || named;
      if (error <= 1.0) { falseAlarms += named ? 1 : 0; }
      else { sliceClean = false; }
      if (error > 1.5)
      {
        sliceSheared = true;
        ++off;
        offNamed += named ? 1 : 0;
      }
    }
    if (sliceSheared)
    {
      ++sheared;
      shearedNamed += sliceNamed ? 1 : 0;
    }
    if (sliceClean)
    {
      ++clean;
      cleanNamed += sliceNamed ? 1 : 0;
    }
    // Each tile but the first moved by a stage error from where Seamweld put it.
    for (size_t t = 1; t < read.tiles.size(); ++t)
    {
      std::vector<VLNSeamCheck::Tile> tiles = read.tiles;
      const double dx = normal(stage), dy = normal(stage);
      tiles[t].origin[0] += dx;
      tiles[t].origin[1] += dy;
      bool named = false;
      for (const VLNSeamCheck::Finding& s : VLNSeamCheck::misplacedPairs(tiles))
      {
        named = named || s.first == t || s.second == t;
      }
      const double d = std::max(std::fabs(dx), std::fabs(dy));
      if (d <= kBins[0])
      {
        ++small;
        smallNamed += named ? 1 : 0;
        continue;
      }
      for (int k = 0; k < kBinCount; ++k)
      {
        if (d > kBins[k] && d <= kBins[k + 1])
        {
          ++moved[k];
          movedNamed[k] += named ? 1 : 0;
        }
      }
    }
  }
  const std::string name = photo.substr(photo.rfind('/') + 1);
  std::printf("%-22s %-10s %-5g %-6d %-6d %-6d %-6d %-6d %-6d %-7.1f %d/%d %d/%d %d/%d %d/%d %d/%d seamweld=%d sheared-slices-named=%d/%d\n",
              name.c_str(), cut.c_str(), noise, pairs, falseAlarms, off, offNamed, clean, cleanNamed,
              timed ? 1000.0 * seconds / timed : 0.0, movedNamed[0], moved[0], movedNamed[1], moved[1], movedNamed[2],
              moved[2], movedNamed[3], moved[3], smallNamed, small, stitched, shearedNamed, sheared);
  return 0;
}
