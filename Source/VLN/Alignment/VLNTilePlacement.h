/* Which tiles of each slice the tile alignment placed, as its restart file
 * tells the programs after it: one 92-byte record per pair of neighbouring
 * tiles (after the "LITE" or "BIGE" tag), marked complete once the pair was
 * registered. A pair not complete had its moving tile put at its stage offset
 * from the fixed one, and every tile after it in the slice moved with it: a
 * mosaic of that slice is sheared by the stage's error there. */
#ifndef VLN_ALIGNMENT_VLNTILEPLACEMENT_H
#define VLN_ALIGNMENT_VLNTILEPLACEMENT_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// One record of the tile alignment's restart file, field by field in file order.
struct VLNTilePairRecord
{
  static const int RecordSize = 92;

  int32_t slice = 0;
  int32_t fixedTile = 0;
  int32_t movingTile = 1;
  float bestValue = 0.0f;
  int32_t iterations = 0;
  double translation[2] = {0.0, 0.0};
  double fixedOrigin[2] = {0.0, 0.0};
  double movingOrigin[2] = {0.0, 0.0};
  double spacing = 0.0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t components = 0;
  int32_t complete = 0;

  template <class Fields>
  void fields(Fields& f)
  {
    f & slice & fixedTile & movingTile & bestValue & iterations & translation[0] & translation[1] & fixedOrigin[0] &
      fixedOrigin[1] & movingOrigin[0] & movingOrigin[1] & spacing & width & height & components & complete;
  }
};

class VLNTilePlacement
{
public:
  typedef std::pair<int, int> TilePair;

  // Reads the restart file at path (its whole records; a file cut short
  // keeps the pairs it holds whole). False, with why, when it cannot be
  // opened or holds no tag of a restart file.
  bool read(const std::string& path, std::string& why);
  bool empty() const { return leftAtStage.empty(); }
  // The pairs of slice whose moving tile was left at its stage offset, in
  // file order; empty when every pair the file holds for it was registered.
  std::vector<TilePair> pairsLeftAtStage(int slice) const;
  // "tile pair 3-4" or "tile pairs 3-4, 4-5 and 7-8".
  static std::string namePairs(const std::vector<TilePair>& pairs);

private:
  std::map<int, std::vector<TilePair>> leftAtStage;
};

#endif
