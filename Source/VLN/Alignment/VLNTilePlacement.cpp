// The tile pairs the tile alignment left at their stage offsets, read from its restart file.
#include "VLN/Alignment/VLNTilePlacement.h"

#include <sstream>

#include "VLN/Alignment/VLNRestartFile.h"
#include "VLN/Alignment/VLNRestartRecord.h"

bool VLNTilePlacement::read(const std::string& path, std::string& why)
{
  // Emptied before the file is inspected, so a failed read leaves no pairs from an earlier one;
  // empty() is then true as well, and only the return value tells the two apart.
  leftAtStage.clear();
  uint64_t bytes = 0;
  const VLNRestartFileState state = VLNInspectRestartFile(path, bytes);
  if (state != VLNRestartFileState::Readable)
  {
    why = "it is damaged (" + std::to_string(bytes) + " bytes, no LITE or BIGE tag)";
    return false;
  }
  const bool opened = VLNReadRestartRecords(path, VLNTilePairRecord::RecordSize, [&](const char* record, bool swap) {
    VLNTilePairRecord pair;
    VLNRecordReader reader(record, VLNTilePairRecord::RecordSize, swap);
    pair.fields(reader);
    // Any complete value other than 1 counts as left at stage, and a pair recorded twice is listed
    // twice.
    if (reader.ok() && pair.complete != 1) { leftAtStage[pair.slice].push_back({pair.fixedTile, pair.movingTile}); }
  });
  if (!opened)
  {
    why = "it cannot be opened";
    return false;
  }
  return true;
}

std::vector<VLNTilePlacement::TilePair> VLNTilePlacement::pairsLeftAtStage(int slice) const
{
  const auto found = leftAtStage.find(slice);
  // A slice the file never mentions gives the same empty list as one fully registered.
  return found == leftAtStage.end() ? std::vector<TilePair>() : found->second;
}

std::string VLNTilePlacement::namePairs(const std::vector<TilePair>& pairs)
{
  std::ostringstream s;
  s << (pairs.size() == 1 ? "tile pair " : "tile pairs ");
  for (size_t k = 0; k < pairs.size(); ++k)
  {
    // With three pairs, k = 1 writes a comma and k = 2 writes "and"; with two, k = 1 is already
    // the last.
    if (k > 0) { s << (k + 1 == pairs.size() ? " and " : ", "); }
    s << pairs[k].first << "-" << pairs[k].second;
  }
  return s.str();
}
