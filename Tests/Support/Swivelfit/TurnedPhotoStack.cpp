// Turned and shifted slices cut from a photograph, in an experiment's layout.
#include "Support/Swivelfit/TurnedPhotoStack.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <random>
#include <sstream>

namespace VLNTestSwivelfit
{

namespace
{

// Renders each slice of an experiment again from one photograph or from a continuous texture,
// turned and shifted by known amounts. makeTurnedPhotoStack checks its input, has makeExperiment
// lay out the experiment and fill the truth, then walks the truth's tiles, maps each tile pixel
// back to a point of the source and writes the tile. Turns and shifts add up from slice to slice,
// once for the size check and again from zero for the rendering.
struct Photograph
{
  int width = 0;
  int height = 0;
  std::vector<uint8_t> grey;

  // Outside positions take the nearest edge pixel, so the 4 x 4 pixels of sample may hang over the
  // border.
  double at(int x, int y) const
  {
    x = std::clamp(x, 0, width - 1);
    y = std::clamp(y, 0, height - 1);
    return grey[size_t(y) * size_t(width) + size_t(x)];
  }

  // Catmull-Rom cubic between the pixels: exact at whole pixels, and smooth
  // enough that a turned slice is not blurred as a linear one would be.
  double sample(double x, double y) const
  {
    // floor, not a plain cast, keeps tx and ty in [0, 1) below zero too: x = -0.25 gives x0 = -1
    // and tx = 0.75.
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    const double tx = x - x0, ty = y - y0;
    double wx[4], wy[4];
    weights(tx, wx);
    weights(ty, wy);
    double sum = 0.0;
    for (int j = 0; j < 4; ++j)
    {
      double row = 0.0;
      for (int i = 0; i < 4; ++i) { row += wx[i] * at(x0 - 1 + i, y0 - 1 + j); }
      sum += wy[j] * row;
    }
    return sum;
  }

  // Weights of the pixels at -1, 0, 1 and 2 from the floor; they sum to 1. At t = 0.5 they are
  // -0.0625, 0.5625, 0.5625, -0.0625, and the negative ones let a result overshoot the grey range.
  static void weights(double t, double w[4])
  {
    const double t2 = t * t, t3 = t2 * t;
    w[0] = 0.5 * (-t3 + 2 * t2 - t);
    w[1] = 0.5 * (3 * t3 - 5 * t2 + 2);
    w[2] = 0.5 * (-3 * t3 + 4 * t2 + t);
    w[3] = 0.5 * (t3 - t2);
  }
};

} // namespace

int makeTurnedPhotoStack(VLNTestExperiment::ExperimentPlan plan, const TurnedPhotoStack& stack,
                         VLNTestExperiment::ExperimentTruth& truth)
{
  Photograph photo;
  const VLNTest::Texture texture(stack.texture);
  const bool fromPhotograph = !stack.photograph.empty();
  if (fromPhotograph && !VLNTestExperiment::readPgm(stack.photograph, photo.width, photo.height, photo.grey))
  {
    std::cerr << "makeTurnedPhotoStack: " << stack.photograph << " is not a binary 8-bit PGM" << std::endl;
    return -1;
  }
  const size_t n = plan.slices.size();
  if (stack.turns.size() != n || stack.shifts.size() != n)
  {
    std::cerr << "makeTurnedPhotoStack: one turn and one shift per slice" << std::endl;
    return -1;
  }
  const int W = VLNTestExperiment::mosaicWidth(plan), H = VLNTestExperiment::mosaicHeight(plan);
  // How far any slice reaches past its mosaic into the photograph.
  double angle = 0.0, sx = 0.0, sy = 0.0, reach = 0.0;
  for (size_t k = 0; k < n; ++k)
  {
    angle += stack.turns[k];
    sx += stack.shifts[k][0];
    sy += stack.shifts[k][1];
    // A corner moves by at most the angle times half the diagonal. For a 600 x 800 mosaic, 0.02
    // rad and a shift of (3, 4) that is 10 + 5 + 3 = 18 px a side. The maximum runs over all
    // slices because later turns may undo earlier ones.
    reach = std::max(reach, std::fabs(angle) * 0.5 * std::hypot(W, H) + std::hypot(sx, sy) + 3.0);
  }
  if (fromPhotograph && (photo.width < W + 2 * reach || photo.height < H + 2 * reach))
  {
    std::cerr << "makeTurnedPhotoStack: " << stack.photograph << " is smaller than the " << W << " x " << H
              << " mosaic and the " << reach << " px the turns and shifts reach" << std::endl;
    return -1;
  }
  // The plan is a copy, so the caller's keeps its values.
  plan.tileNoiseGrey = 0.0f;
  plan.rotationDegrees.clear();
  if (VLNTestExperiment::makeExperiment(plan, &truth) != 0) { return -2; }

  // The mosaic's window in the middle of the photograph.
  const double cx = 0.5 * W, cy = 0.5 * H;
  const double px = 0.5 * (photo.width - W), py = 0.5 * (photo.height - H);  // photograph only
  int digits = 1;
  // With 12 tiles the highest index is 11, so tile 7 is named p07.
  for (int highest = plan.tilesX * plan.tilesY - 1; highest >= 10; highest /= 10) { ++digits; }
  std::vector<uint8_t> tile(size_t(plan.tileWidth) * size_t(plan.tileHeight));
  angle = 0.0;
  sx = sy = 0.0;
  for (size_t k = 0; k < n; ++k)
  {
    const int slice = plan.slices[k];
    angle += stack.turns[k];
    sx += stack.shifts[k][0];
    sy += stack.shifts[k][1];
    for (VLNTestExperiment::SliceTruth& s : truth.slices)
    {
      if (s.slice == slice)
      {
        s.angleRadians = angle;
        // The first slice has none before it, so its own turn counts only in angleRadians.
        s.relativeAngleRadians = k == 0 ? 0.0 : stack.turns[k];
      }
    }
    const double ca = std::cos(angle), sa = std::sin(angle);
    for (const VLNTestExperiment::TileTruth& t : truth.tiles)
    {
      if (t.slice != slice || !t.hasBmp) { continue; }
      // Seeding by slice and tile makes the grain repeatable and independent of the order of the
      // tiles.
      std::mt19937 grain(plan.seed * 2654435761u + uint32_t(slice) * 40503u + uint32_t(t.index));
      // The distribution needs a positive deviation; the 1.0 is never drawn from, as noise is
      // added only above 0.
      std::normal_distribution<double> noise(0.0, stack.noise > 0.0 ? stack.noise : 1.0);
      for (int y = 0; y < plan.tileHeight; ++y)
      {
        for (int x = 0; x < plan.tileWidth; ++x)
        {
          const double dx = t.pixelX + t.fractionX + x - sx - cx;
          const double dy = t.pixelY + t.fractionY + y - sy - cy;
          // The inverse turn: at a quarter turn, a pixel 10 right of the centre reads the source
          // 10 above it, so the content appears turned clockwise.
          const double u = cx + ca * dx + sa * dy, v = cy - sa * dx + ca * dy;
          double g = fromPhotograph ? photo.sample(px + u, py + v) : texture.grey(u, v);
          if (stack.noise > 0.0) { g += noise(grain); }
          // Without the clamp, overshoot or noise past 255 would wrap round to dark.
          tile[size_t(y) * size_t(plan.tileWidth) + size_t(x)] = uint8_t(std::clamp(std::lround(g), 0L, 255L));
        }
      }
      std::ostringstream name;
      name << plan.folder << "/" << plan.filePrefix << "_" << slice << "-Raw.bmp_Files/" << plan.filePrefix << "_"
           << slice << "-Raw_p" << std::setw(digits) << std::setfill('0') << t.index << ".bmp";
      if (!VLNTestExperiment::writeBmp(name.str(), tile.data(), plan.tileWidth, plan.tileHeight, plan.bmpFormat,
                                       plan.topDown))
      {
        std::cerr << "makeTurnedPhotoStack: cannot write " << name.str() << std::endl;
        return -3;
      }
    }
  }
  return 0;
}

} // namespace VLNTestSwivelfit
