#include "VLN/Seamweld/SeamweldLevels.h"

#include "VLN/Seamweld/SeamweldRegistration.h"
#include "VLN/Seamweld/SeamweldSearch.h"
#include "VLN/Alignment/VLNOnThreads.h"
#include "VLN/Alignment/VLNRoundedGrey.h"
#include "VLN/Alignment/VLNSeamSearch.h"

#include <algorithm>
#include <cmath>

namespace SeamweldRegistration
{

namespace
{

// The least departure of a level from the mean that the tiles are levelled for.
constexpr double kLeastLevelling = 0.005;

// A tile divided by its local means (VLNSeamSearch::flattened): neither a
// gain nor a shading is left to correlate.
std::vector<std::uint8_t> flattenedForSearch(const Pixels& t)
{
  VLNSeamSearch::Grey g;
  g.p = t.p;
  g.nx = t.nx;
  g.ny = t.ny;
  return VLNSeamSearch::flattened(g);
}

} // namespace

SliceLevels sliceLevels(const std::vector<Pixels>& tiles, const std::vector<std::pair<std::size_t, std::size_t>>& pairs,
                        unsigned threads)
{
  SliceLevels out;
  if (tiles.empty()) { return out; }
  const long w = tiles[0].nx, h = tiles[0].ny;
  for (const Pixels& t : tiles)
  {
    if (t.nx != w || t.ny != h || !t.p) { return out; }
  }
  // Each pair's offset where the correlation of the flattened tiles peaks:
  // within a pixel of the match where it is right; the fit leaves out the
  // pairs whose peak is wrong, their overlap's ratios departing from the others'.
  std::vector<std::vector<std::uint8_t>> flat(tiles.size());
  std::vector<Pixels> flatTiles(tiles);
  VLNOnThreads(tiles.size(), threads, [&](std::size_t t) {
    flat[t] = flattenedForSearch(tiles[t]);
    flatTiles[t].p = flat[t].data();
  });
  // Besides the pairs registered, every two tiles that lie side by side or one
  // above the other as taken: a chain of pairs has few of one direction, and
  // the shading along an overlap's length shows only in the pairs across it.
  std::vector<std::pair<std::size_t, std::size_t>> compared = pairs;
  for (std::size_t a = 0; a < tiles.size(); ++a)
  {
    for (std::size_t b = a + 1; b < tiles.size(); ++b)
    {
      if (std::find_if(pairs.begin(), pairs.end(), [&](const std::pair<std::size_t, std::size_t>& p) {
            return (p.first == a && p.second == b) || (p.first == b && p.second == a);
          }) != pairs.end())
      {
        continue;
      }
      const Pixels& f = tiles[a];
      const Pixels& m = tiles[b];
      const Overlap o = computeOverlap(f.ox, f.oy, m.ox, m.oy, f.sx, f.sy, int(w), int(h));
      const bool sideBySide = o.overlaps && o.size[1] * 2 >= h && o.size[0] * 2 < w;
      const bool aboveEachOther = o.overlaps && o.size[0] * 2 >= w && o.size[1] * 2 < h;
      if (sideBySide || aboveEachOther) { compared.emplace_back(a, b); }
    }
  }
  // The searches are independent; kept in the order of the pairs compared.
  std::vector<Peak> peaks(compared.size());
  VLNOnThreads(compared.size(), threads, [&](std::size_t k) {
    const auto& pair = compared[k];
    if (pair.first >= tiles.size() || pair.second >= tiles.size()) { return; }
    const Pixels& f = flatTiles[pair.first];
    const Pixels& m = flatTiles[pair.second];
    const Overlap o = computeOverlap(f.ox, f.oy, m.ox, m.oy, f.sx, f.sy, int(w), int(h));
    if (!o.overlaps || o.size[0] < 1 || o.size[1] < 1) { return; }
    const double origin[2] = {(m.ox - f.ox) / f.sx, (m.oy - f.oy) / f.sy};
    peaks[k] = searchPeak(f, m, origin, o.size);
  });
  std::vector<VLNTileLevels::Pair> found;
  for (std::size_t k = 0; k < compared.size(); ++k)
  {
    if (!peaks[k].found) { continue; }
    found.push_back({compared[k].first, compared[k].second, double(peaks[k].u[0]), double(peaks[k].u[1])});
  }
  std::vector<const std::uint8_t*> pixels;
  for (const Pixels& t : tiles) { pixels.push_back(t.p); }
  VLNTileLevels::Options options;
  options.threads = threads;
  out.levels = VLNTileLevels::fit(int(w), int(h), pixels, found, options).significant(kLeastGainErrors, kLeastFieldChiSquare);
  if (out.levels.pairsUsed() == 0) { return out; }
  return levelsOf(tiles, out.levels, threads);
}

SliceLevels levelsOf(const std::vector<Pixels>& tiles, const VLNTileLevels& levels, unsigned threads)
{
  SliceLevels out;
  out.levels = levels;
  if (tiles.empty() || tiles.size() != out.levels.tileCount()) { return out; }
  const long w = out.levels.width(), h = out.levels.height();
  for (const Pixels& t : tiles)
  {
    if (t.nx != w || t.ny != h || !t.p) { return out; }
  }

  // As bright as the levels' mean (1), unless a pixel would then pass 255.
  // Each tile's bound is its own; the least is taken.
  std::vector<double> scales(tiles.size(), 1.0), departures(tiles.size(), 0.0);
  VLNOnThreads(tiles.size(), threads, [&](std::size_t t) {
    const double gain = out.levels.gain(t);
    double least = 1.0, most = 0.0;
    std::vector<double> shading(static_cast<size_t>(w));
    for (long y = 0; y < h; ++y)
    {
      out.levels.shadingRow(int(y), shading.data());
      for (long x = 0; x < w; ++x)
      {
        const double level = gain * shading[static_cast<size_t>(x)];
        const double v = tiles[t].at(x, y);
        if (v > 0.0) { least = std::min(least, 255.0 * level / v); }
        most = std::max(most, std::fabs(1.0 / level - 1.0));
      }
    }
    scales[t] = least;
    departures[t] = most;
  });
  const double scale = *std::min_element(scales.begin(), scales.end());
  const double most = *std::max_element(departures.begin(), departures.end());
  out.scale = scale;
  // Levels within half a per cent of the mean everywhere, or within the fit's
  // noise, are left to the pair registration's own brightness judgement, which
  // weighs such a difference against the tiles' noise: levelled, the tiles would
  // only be rounded twice.
  out.applies = scale < 1.0 || most > kLeastLevelling;
  return out;
}

void levelTile(const SliceLevels& levels, std::size_t index, std::uint8_t* pixels)
{
  if (!levels.applies || index >= levels.levels.tileCount()) { return; }
  const long w = levels.levels.width(), h = levels.levels.height();
  const double gain = levels.levels.gain(index);
  std::vector<double> shading(static_cast<size_t>(w));
  for (long y = 0; y < h; ++y)
  {
    levels.levels.shadingRow(int(y), shading.data());
    for (long x = 0; x < w; ++x)
    {
      std::uint8_t& g = pixels[y * w + x];
      const double v = double(g) * levels.scale / (gain * shading[static_cast<size_t>(x)]);
      g = VLNRoundedGrey(v);
    }
  }
}

} // namespace SeamweldRegistration
