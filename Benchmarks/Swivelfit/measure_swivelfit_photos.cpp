// How close the real programs bring the turns of a stack cut from a
// photograph: one stack of slices of 3 x 3 tiles (320 x 240 by default) cut
// at whole or fractional positions, each slice turned by a random angle of up
// to --turn rad and shifted by up to --shift pixels against the one before,
// with a Gaussian stage error and camera noise; imported, stitched by
// Seamweld and registered by Swivelfit. Prints one line: the photograph, the
// case, the largest and the median |stored - planted| over the pairs that
// were aligned, how many were not, and the programs' exit statuses.
//
//   measure_swivelfit_photos --photo P.pgm [--cut whole|fractional] [--noise 5]
//       [--shift 0] [--turn 0.01] [--slices 10] [--sigma 3] [--seed 1] [--header]
//       [--no-stitch] (the stage positions as taken, Seamweld not run)
//       [--no-tile-pairs] (Swivelfit not given Seamweld's restart file: only
//       the slices' own seams tell the tiles Seamweld left at the stage offset)
//       [--verbose] (each pair's planted and stored turn on standard error)
// With VLN_MEASURE_KEEP=DIR the experiment, the archive and both restart files
// are copied to DIR (which must not exist) for a closer look.
//
// A shift of s moves each slice by s pixels along one axis, a random sign,
// and by up to s along the other. A measurement, not a timed benchmark;
// scripts/measure-swivelfit-shift.sh runs the matrix.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "Support/Process.h"
#include "PhotoStackPlan.h"
#include "Support/Swivelfit/TurnedPhotoStack.h"
#include "Support/TempDir.h"
#include "VLN/Swivelfit/SwivelfitTable.h"

namespace
{

using VLNBenchPhotoStack::besideMe;
using VLNBenchPhotoStack::run;

} // namespace

int main(int argc, char** argv)
{
  std::string photo, cut = "whole";
  double noise = 5.0, shift = 0.0, turn = 0.01, sigma = 3.0;
  int slices = 10, seed = 1, tileWidth = 320, tileHeight = 240;
  bool header = false, stitch = true, verbose = false, tilePairsGiven = true;
  for (int i = 1; i < argc; ++i)
  {
    const std::string option = argv[i];
    if (option == "--header") { header = true; continue; }
    if (option == "--no-stitch") { stitch = false; continue; }
    if (option == "--no-tile-pairs") { tilePairsGiven = false; continue; }
    if (option == "--verbose") { verbose = true; continue; }
    if (i + 1 >= argc)
    {
      std::cerr << "measure_swivelfit_photos: " << option << " takes a value\n";
      return 1;
    }
    const std::string value = argv[++i];
    if (option == "--photo") { photo = value; }
    else if (option == "--cut") { cut = value; }
    else if (option == "--noise") { noise = std::stod(value); }
    else if (option == "--shift") { shift = std::stod(value); }
    else if (option == "--turn") { turn = std::stod(value); }
    else if (option == "--sigma") { sigma = std::stod(value); }
    else if (option == "--slices") { slices = std::stoi(value); }
    else if (option == "--seed") { seed = std::stoi(value); }
    else if (option == "--tile") { std::sscanf(value.c_str(), "%dx%d", &tileWidth, &tileHeight); }
    else
    {
      std::cerr << "measure_swivelfit_photos: unknown option " << option << "\n";
      return 1;
    }
  }
  if (header)
  {
    std::printf("%-22s %-10s %-5s %-5s %-13s %-13s %-11s %s\n", "photograph", "cut", "noise", "shift",
                "largest_rad", "median_rad", "not_aligned", "exits(import,Seamweld,Swivelfit)");
    if (photo.empty()) { return 0; }
  }
  if (photo.empty() || (cut != "whole" && cut != "fractional") || slices < 2)
  {
    std::cerr << "measure_swivelfit_photos: --photo, a cut of whole or fractional and two slices or more\n";
    return 1;
  }

  VLNTest::TempDir dir;
  const VLNTestExperiment::ExperimentPlan plan =
    VLNBenchPhotoStack::plan(dir.file("exp"), slices, tileWidth, tileHeight, sigma, cut == "fractional", seed);
  VLNTestSwivelfit::TurnedPhotoStack stack;
  stack.photograph = photo;
  stack.noise = noise;
  VLNBenchPhotoStack::turnsAndShifts(stack, slices, turn, shift, seed);
  VLNTestExperiment::ExperimentTruth truth;
  if (VLNTestSwivelfit::makeTurnedPhotoStack(plan, stack, truth) != 0) { return 2; }

  const std::string archive = dir.file("a.h5"), restart = dir.file("sv.dat");
  const std::string last = std::to_string(slices);
  const int imported = run(VLNTest::shellQuote(besideMe("vln-import")) + " -f " +
                           VLNTest::shellQuote(truth.vlrPath) + " -o " + VLNTest::shellQuote(archive));
  if (verbose) { std::fprintf(stderr, "experiment %s\n", truth.vlrPath.c_str()); }
  const int stitched = !stitch ? 0 : run(VLNTest::shellQuote(besideMe("Seamweld")) + " -i " + VLNTest::shellQuote(archive) +
                           " -r 'Zeiss Image' -s 1 -e " + last + " -t 1 -R " +
                           VLNTest::shellQuote(dir.file("sw.dat")));
  // Swivelfit reads which tiles Seamweld left at their stage offsets.
  const std::string tilePairs = stitch && tilePairsGiven ? " -p " + VLNTest::shellQuote(dir.file("sw.dat")) : std::string();
  const int registered = run(VLNTest::shellQuote(besideMe("Swivelfit")) + " -i " + VLNTest::shellQuote(archive) +
                             " -r 'Zeiss Image' -s 1 -e " + last + " -t 1 -R " + VLNTest::shellQuote(restart) +
                             tilePairs);

  std::vector<double> errors;
  int notAligned = 0;
  SwivelfitTable::Pointer table = SwivelfitTable::ReadFromFile(restart);
  for (int k = 1; k < slices; ++k)
  {
    SwivelfitData::Pointer pair = table ? table->findSwivelfitData(k) : SwivelfitData::Pointer();
    if (!pair || pair->complete != 1)
    {
      ++notAligned;
      continue;
    }
    errors.push_back(std::fabs(pair->rotation - stack.turns[static_cast<size_t>(k)]));
    if (verbose)
    {
      std::fprintf(stderr, "pair %d/%d: planted %.6f stored %.6f translation %.3f, %.3f px\n", k, k + 1,
                   stack.turns[static_cast<size_t>(k)], pair->rotation, pair->translations[0] / plan.scaleX,
                   pair->translations[1] / plan.scaleY);
    }
  }
  if (const char* keep = std::getenv("VLN_MEASURE_KEEP"))
  {
    std::error_code failed;
    std::filesystem::copy(dir.path(), keep, std::filesystem::copy_options::recursive, failed);
    if (failed) { std::fprintf(stderr, "measure_swivelfit_photos: cannot keep %s in %s: %s\n", dir.path().c_str(), keep, failed.message().c_str()); }
  }
  std::sort(errors.begin(), errors.end());
  const double largest = errors.empty() ? std::nan("") : errors.back();
  const double median = errors.empty() ? std::nan("") : errors[errors.size() / 2];
  const std::string name = photo.substr(photo.rfind('/') + 1);
  std::printf("%-22s %-10s %-5g %-5g %-13.6f %-13.6f %-11d %d,%d,%d\n", name.c_str(), cut.c_str(), noise, shift,
              largest, median, notAligned, imported, stitched, registered);
  return 0;
}
