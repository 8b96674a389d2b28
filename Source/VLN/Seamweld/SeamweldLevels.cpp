#include "VLN/Seamweld/SeamweldLevels.h"

#include "VLN/Seamweld/SeamweldRegistration.h"
#include "VLN/Seamweld/SeamweldSearch.h"

#include <algorithm>
#include <cmath>

namespace SeamweldRegistration
{

SliceLevels sliceLevels(const std::vector<Pixels>& tiles, const std::vector<std::pair<std::size_t, std::size_t>>& pairs)
{
  SliceLevels out;
  if (tiles.empty()) { return out; }
  const long w = tiles[0].nx, h = tiles[0].ny;
  for (const Pixels& t : tiles)
  {
    if (t.nx != w || t.ny != h || !t.p) { return out; }
  }
  // Each pair's offset where the correlation of the raw tiles peaks: within
  // a pixel of the match where it is right; the fit leaves out the pairs
  // whose peak is wrong, their overlap's ratios departing from the others'.
  std::vector<VLNTileLevels::Pair> found;
  for (const auto& pair : pairs)
  {
    if (pair.first >= tiles.size() || pair.second >= tiles.size()) { continue; }
    const Pixels& f = tiles[pair.first];
    const Pixels& m = tiles[pair.second];
    const Overlap o = computeOverlap(f.ox, f.oy, m.ox, m.oy, f.sx, f.sy, int(w), int(h));
    if (!o.overlaps || o.size[0] < 1 || o.size[1] < 1) { continue; }
    const double origin[2] = {(m.ox - f.ox) / f.sx, (m.oy - f.oy) / f.sy};
    const Peak peak = searchPeak(f, m, origin, o.size);
    if (!peak.found) { continue; }
    found.push_back({pair.first, pair.second, double(peak.u[0]), double(peak.u[1])});
  }
  std::vector<const std::uint8_t*> pixels;
  for (const Pixels& t : tiles) { pixels.push_back(t.p); }
  out.levels = VLNTileLevels::fit(int(w), int(h), pixels, found);
  if (out.levels.pairsUsed() == 0) { return out; }

  // As bright as the levels' mean (1), unless a pixel would then pass 255.
  double scale = 1.0, most = 0.0;
  for (std::size_t t = 0; t < tiles.size(); ++t)
  {
    for (long y = 0; y < h; ++y)
    {
      for (long x = 0; x < w; ++x)
      {
        const double level = out.levels.level(t, double(x), double(y));
        const double v = tiles[t].at(x, y);
        if (v > 0.0) { scale = std::min(scale, 255.0 * level / v); }
        most = std::max(most, std::fabs(1.0 / level - 1.0));
      }
    }
  }
  out.scale = scale;
  // Levels that move no grey value by half a level change nothing but add a
  // second rounding.
  out.applies = scale < 1.0 || most * 255.0 >= 0.5;
  return out;
}

void levelTile(const SliceLevels& levels, std::size_t index, std::uint8_t* pixels)
{
  if (!levels.applies || index >= levels.levels.tileCount()) { return; }
  const long w = levels.levels.width(), h = levels.levels.height();
  for (long y = 0; y < h; ++y)
  {
    for (long x = 0; x < w; ++x)
    {
      std::uint8_t& g = pixels[y * w + x];
      const double v = double(g) * levels.scale / levels.levels.level(index, double(x), double(y));
      g = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
    }
  }
}

} // namespace SeamweldRegistration
