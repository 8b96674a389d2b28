// The tiles of one slice brought to one brightness before their pairs are
// registered: each tile's exposure gain and the objective's shading, common to
// every tile, fitted from all the slice's pairs at once (VLNTileLevels) at the
// offsets a first correlation search of each pair finds, and divided out.
//
// On the raw tiles a strong shading makes wrong shifts correlate best and
// lowers the correlation at the match of low-contrast overlaps. A pair alone
// cannot show the shading: where two tiles
// meet side by side the field's part along the overlap's length is the same in
// both and cancels from their ratio, yet it still draws the search; the pairs
// across the slice, side by side and one above the other, show all of it.
// Fitted to each tile alone, the field took up each tile's own content and the
// two parts of every overlap differed more than before.
//
// A pair the fit leaves out (a wrong first peak) is still registered on the
// levelled tiles; the pair registration's own brightness judgement takes what
// gain remains. Both the engine and the reach measurement level through here.
#pragma once

#include "VLN/Seamweld/SeamweldGrid.h"
#include "VLN/Alignment/VLNTileLevels.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace SeamweldRegistration
{

// A tile's gain is applied where it departs from 1 by more than this many of its
// standard errors (a false alarm of 0.01 % per tile, two-sided under Gaussian
// noise), and the field where its chi-square of three degrees of freedom passes
// this (0.01 %): levels the noise alone set on smooth content passed the half per
// cent, and the pairs of one brightness were refused on the tiles they left.
constexpr double kLeastGainErrors = 3.89;
constexpr double kLeastFieldChiSquare = 21.11;

struct SliceLevels
{
  VLNTileLevels levels;
  // The levelled tiles' common scale: as bright as the levels' mean where no
  // pixel of the slice would pass 255, less where one would.
  double scale = 1.0;
  // False: the tiles are taken as they are (no pair to fit, or levels within
  // half a per cent of the mean everywhere, or
  // within the fit's noise: see VLNTileLevels::significant).
  bool applies = false;
};

// Levels from the slice's tiles (all of one size, each placed in microns as
// taken) and its pairs (indices into tiles, fixed then moving), and every
// other two tiles that lie side by side or one above the other as taken. The
// tiles' flattening, the pairs' searches and the gathering of their boxes run
// on up to `threads` threads (the engine gives every core: all its workers wait
// for the slice's levels); the levels are the same for any count.
SliceLevels sliceLevels(const std::vector<Pixels>& tiles, const std::vector<std::pair<std::size_t, std::size_t>>& pairs,
                        unsigned threads = 1);

// The slice's tiles with levels fitted to them: the common scale that keeps
// every levelled pixel within 255, and whether the levels are applied at all
// (sliceLevels takes its fit through here). Levels of another size or count
// of tiles are not applied.
SliceLevels levelsOf(const std::vector<Pixels>& tiles, const VLNTileLevels& levels, unsigned threads = 1);

// Tile `index` of the slice divided by its level, times the common scale,
// rounded to grey levels, in place (width x height bytes of the fixed size).
void levelTile(const SliceLevels& levels, std::size_t index, std::uint8_t* pixels);

} // namespace SeamweldRegistration
