// Whether the tiles of a slice meet where the archive places them: for every
// two neighbouring tiles (side by side or one above the other) at their
// aligned positions, the normalised correlation of their flattened overlap
// (VLNSeamSearch) over the whole-pixel shifts within kRadiusPixels of the
// stored offset, read as the tile alignment reads its surfaces. A pair the tile
// alignment could not register keeps its moving tile at its stage offset,
// off by the stage's error: its overlap then matches clearly elsewhere, and
// a mosaic of the slice is sheared there. The archive itself cannot tell
// such a tile; its seams can.
//
// The verdict is a function of plain numbers (meetsElsewhere), so that it can
// be tested on a table. It is meant to name only what the overlap shows
// plainly: smooth or noisy overlaps, whose peak may lie anywhere on a wide
// hill, name nothing.
#ifndef VLN_ALIGNMENT_VLNSEAMCHECK_H
#define VLN_ALIGNMENT_VLNSEAMCHECK_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <hdf5.h>

#include "VLN/Alignment/VLNSeamSearch.h"
#include "VLN/SliceModel/VLNSliceChecks.h"

class IDataModel;
class IDataRecord;

namespace VLNSeamCheck
{

// The shifts searched around the stored offset (pixels, each axis): a few
// beyond the largest stage error expected (2 to 8 px).
constexpr long kRadiusPixels = 12;
// The overlap's pixels read at most: a longer overlap is read over its middle
// part this size, which holds the same offset (a tile is moved whole).
constexpr long kMostPixels = 1L << 16;
// Shifts whose overlap is thinner than this share of the overlap at the
// stored offset (either axis) are not compared: too thin to tell.
constexpr double kLeastOverlapShare = 0.5;
// The evidence a pair must give to be named (see meetsElsewhere):
// - its peak lies farther than this from the stored offset (pixels), along an
//   axis that tells where the peak lies: one along which the peak's hill is
//   at most kMostHillShifts wide. Along a wider hill (a smooth overlap, or
//   stripes along it) the peak lies anywhere on it, noise deciding;
constexpr double kLeastApartPixels = 1.5;
constexpr long kMostHillShifts = kRadiusPixels;
// - the peak stands out of the surface, (peak - best away) / (peak - median),
//   by at least this much (more than the tile alignment asks of a match);
constexpr double kLeastElsewhereStandOut = 0.5;
// - and at the stored offset the correlation lies below the peak by at least
//   this share of the way down to the surface's median: on a textured
//   overlap 2 px off it falls by a tenth to all of the way.
constexpr double kLeastFall = 0.05;

// One pair's surface, in plain numbers. NaN-free only where measured.
struct Evidence
{
  bool measured = false;      // a peak was found
  bool onEdge = false;        // the peak lies on the edge of the shifts searched
  bool awayMeasured = false;  // shifts were searched away from the peak's hill
  double apart[2] = {0.0, 0.0};  // the peak (to a fraction of a pixel) less the stored offset, pixels
  double peak = 0.0, atStored = 0.0, median = 0.0, second = 0.0, standOut = 0.0;
  // The width of the peak's hill (shifts above half its height over the median), each axis.
  long hill[2] = {0, 0};
  // The larger axis of apart among the axes whose hill is at most
  // kMostHillShifts wide; 0 when neither is.
  double distance() const;
  // (peak - atStored) / (peak - median), 0 where the peak does not rise over the median.
  double fall() const;
};

// The surface of the fixed tile f and moving tile m (both as the check reads
// them: flattened) around the moving tile's stored origin in pixels of the
// fixed one.
Evidence measurePair(const VLNSeamSearch::Grey& f, const VLNSeamSearch::Grey& m, const double stored[2]);

// Whether the evidence shows the pair matching away from its stored offset:
// a peak found inside the shifts searched, shifts searched away from it, a
// peak that stands out by kLeastElsewhereStandOut, lies farther than kLeastApartPixels
// from the stored offset along an axis its hill is narrow on, and below which
// the stored offset has fallen by kLeastFall.
bool meetsElsewhere(const Evidence& e);

// A tile as the check reads it: its pixels and its aligned origin (the first
// pixel's corner) in pixels of the slice, each axis by its own pixel size.
struct Tile
{
  VLNSeamSearch::Grey pixels;
  double origin[2] = {0.0, 0.0};
};

// A pair of tiles (indices into the tiles given) that meets elsewhere.
struct Finding
{
  std::size_t first = 0, second = 0;
  Evidence evidence;
};

// Every two neighbouring tiles of the slice with their evidence, in the order
// of the tiles. The tiles are flattened here.
std::vector<Finding> neighbourSeams(const std::vector<Tile>& tiles);
// Those of them whose overlap meets elsewhere.
std::vector<Finding> misplacedPairs(const std::vector<Tile>& tiles);

// A slice's tiles as the archive holds them, with their aligned origins.
struct SliceTiles
{
  std::vector<VLNSliceChecks::TileFacts> facts;
  std::vector<std::vector<std::uint8_t>> pixels;
  std::vector<Tile> tiles;  // over pixels; facts[k] is tiles[k]
};

// Reads slice info->sliceNumber (the group at groupPath) for the check. False
// when the slice cannot be used or a tile image cannot be read: making its
// mosaic names that, in the export's words.
bool readSliceTiles(hid_t fileId, const std::string& groupPath, const std::shared_ptr<IDataModel>& model,
                    const std::shared_ptr<IDataRecord>& record, const std::shared_ptr<VLNSliceInfo>& info,
                    SliceTiles& out);

} // namespace VLNSeamCheck

#endif
