// How much a shift between two slices costs the angle the Swivelfit program
// finds. The program models no shift: it registers the angle about the middle
// of the pair's overlap. This measure writes two-slice archives of 4 x 4 tiles
// of 256 x 192 pixels (25 % overlap, an 832 x 624 mosaic), the second slice
// turned by a known angle and shifted by whole pixels along x or y, runs the
// real program on each and prints the angle error per axis and shift.
//
// A turn by a about a centre c' is the turn by a about the mosaic centre c
// followed by the shift (I - R(a)) (c' - c), so the shift is planted by
// choosing c' = c + (I - R(a))^-1 t. The texture is continuous, so the turned
// and shifted slice is exact, with no resampled border.
//
//   measure_swivelfit_shift [--shifts 0,1,2,3,5] [--angle 0.005] [--seeds 1-4]
//                           [--swivelfit PATH] [--scale 0.37] [--period 32]
//
// Each case runs with the shift in both directions and every texture seed;
// the table gives the median and the largest |found - planted| in radians.
// A measurement, not a timed benchmark; scripts/measure-swivelfit-shift.sh runs it.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "Support/Archives/SyntheticArchive.h"
#include "Support/Process.h"
#include "Support/TempDir.h"
#include "VLN/Swivelfit/SwivelfitTable.h"

namespace
{

std::vector<double> parseList(const std::string& text)
{
  std::vector<double> values;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ','))
  {
    values.push_back(std::stod(item));
  }
  return values;
}

std::vector<int> parseRange(const std::string& text)
{
  std::vector<int> values;
  const size_t dash = text.find('-');
  if (dash == std::string::npos)
  {
    for (double v : parseList(text)) { values.push_back(static_cast<int>(v)); }
    return values;
  }
  const int first = std::stoi(text.substr(0, dash));
  const int last = std::stoi(text.substr(dash + 1));
  for (int v = first; v <= last; ++v) { values.push_back(v); }
  return values;
}

std::string besideMe(const std::string& name)
{
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  const std::string path = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string("./x");
  return path.substr(0, path.rfind('/')) + "/" + name;
}

// The angle the program stored for the pair (1, 2); NaN when it left the pair
// not aligned or did not run.
double registeredAngle(const std::string& program, const std::string& archive, const std::string& restart)
{
  std::remove(restart.c_str());
  const std::string command = VLNTest::shellQuote(program) + " -i " + VLNTest::shellQuote(archive) +
                              " -r 'Zeiss Image' -s 1 -e 2 -t 1 -R " + VLNTest::shellQuote(restart) +
                              " >/dev/null 2>&1";
  const VLNTest::ProcessResult run = VLNTest::runCommand(command);
  if (run.status != 0) { return std::nan(""); }
  SwivelfitTable::Pointer table = SwivelfitTable::ReadFromFile(restart);
  SwivelfitData::Pointer pair = table ? table->findSwivelfitData(1) : SwivelfitData::Pointer();
  if (!pair || pair->complete != 1) { return std::nan(""); }
  return pair->rotation;
}

double median(std::vector<double> v)
{
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

} // namespace

int main(int argc, char** argv)
{
  std::vector<double> shifts = {0, 1, 2, 3, 5};
  std::vector<int> seeds = {1, 2, 3, 4};
  double angle = 0.005;
  float scale = 0.37f;
  double period = VLNTest::TextureSpec().basePeriod;
  std::string program = besideMe("Swivelfit");
  for (int i = 1; i + 1 < argc; i += 2)
  {
    const std::string option = argv[i];
    const std::string value = argv[i + 1];
    if (option == "--shifts") { shifts = parseList(value); }
    else if (option == "--seeds") { seeds = parseRange(value); }
    else if (option == "--angle") { angle = std::stod(value); }
    else if (option == "--scale") { scale = std::stof(value); }
    else if (option == "--period") { period = std::stod(value); }
    else if (option == "--swivelfit") { program = value; }
    else
    {
      std::cerr << "measure_swivelfit_shift: unknown option " << option << "\n";
      return 1;
    }
  }
  if (argc % 2 == 0)
  {
    std::cerr << "measure_swivelfit_shift: every option takes a value\n";
    return 1;
  }

  VLNTest::TempDir dir;
  const std::string archive = dir.file("pair.h5");
  const std::string restart = dir.file("pair.dat");
  std::printf("# Swivelfit angle error against a shift between slices: 4 x 4 tiles of 256 x 192 px,\n"
              "# 25 %% overlap, %.2f um/px, turn %.4f rad, texture of period %g px, seeds %d-%d,\n"
              "# shift both ways\n",
              scale, angle, period, seeds.front(), seeds.back());
  std::printf("%-5s %-9s %-4s %-14s %-14s %s\n", "axis", "shift_px", "runs", "median_rad", "largest_rad",
              "not_aligned");
  for (int axis = 0; axis < 2; ++axis)
  {
    for (double shift : shifts)
    {
      std::vector<double> errors;
      int failed = 0;
      int mosaicWidth = 0;
      int mosaicHeight = 0;
      for (int seed : seeds)
      {
        for (int sign : {1, -1})
        {
          if (shift == 0.0 && sign < 0) { continue; }
          VLNTest::SyntheticArchiveSpec spec;
          spec.slices = 2;
          spec.firstSlice = 1;
          spec.nx = 4;
          spec.ny = 4;
          spec.tileWidth = 256;
          spec.tileHeight = 192;
          spec.overlap = 0.25;
          spec.scale = scale;
          spec.texture.seed = static_cast<uint32_t>(seed);
          spec.texture.basePeriod = period;
          const VLNTest::SyntheticArchiveTruth plain = VLNTest::computeSyntheticTruth(spec);
          mosaicWidth = plain.mosaicWidth;
          mosaicHeight = plain.mosaicHeight;
          // The mosaic centre the turn is planted about by default, microns.
          const double cx = spec.originX + 0.5 * plain.mosaicWidth * scale;
          const double cy = spec.originY + 0.5 * plain.mosaicHeight * scale;
          const double tx = axis == 0 ? sign * shift * scale : 0.0;
          const double ty = axis == 1 ? sign * shift * scale : 0.0;
          // d = (I - R)^-1 t with I - R = [[1 - cos, sin], [-sin, 1 - cos]].
          const double a = 1.0 - std::cos(angle);
          const double b = std::sin(angle);
          const double det = a * a + b * b;
          const double dx = (a * tx - b * ty) / det;
          const double dy = (b * tx + a * ty) / det;
          VLNTest::PlantedRotation turn;
          turn.angleRadians = angle;
          turn.centreX = cx + dx;
          turn.centreY = cy + dy;
          spec.rotations = {turn};
          VLNTest::writeSyntheticArchive(archive, spec);
          const double found = registeredAngle(program, archive, restart);
          if (std::isnan(found)) { ++failed; }
          else { errors.push_back(std::fabs(found - angle)); }
        }
      }
      if (errors.empty())
      {
        std::printf("%-5s %-9g %-4d %-14s %-14s %d\n", axis == 0 ? "x" : "y", shift, failed, "-", "-", failed);
        continue;
      }
      std::printf("%-5s %-9g %-4zu %-14.6f %-14.6f %d   (mosaic %d x %d)\n", axis == 0 ? "x" : "y", shift,
                  errors.size() + failed, median(errors), *std::max_element(errors.begin(), errors.end()),
                  failed, mosaicWidth, mosaicHeight);
      std::fflush(stdout);
    }
  }
  return 0;
}
