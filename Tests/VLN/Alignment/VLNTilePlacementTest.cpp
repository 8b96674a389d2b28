// Which tile pairs the tile alignment's restart file says were left at their
// stage offsets: only pairs not marked complete, per slice, in file order,
// from records written in either byte order and from a file cut inside a
// record; a file that is missing or carries no tag is not read.
#include "VLN/Alignment/VLNTilePlacement.h"
#include "VLN/Alignment/VLNRestartRecord.h"

#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace
{

struct Written
{
  int slice, fixedTile, movingTile, complete;
};

// The tag and one record per entry, each field byte-reversed when swapped.
std::string restartBytes(const std::vector<Written>& records, bool swapped)
{
  std::ostringstream out;
  out.write(swapped ? "BIGE" : "LITE", 4);
  for (const Written& w : records)
  {
    VLNTilePairRecord r;
    r.slice = w.slice;
    r.fixedTile = w.fixedTile;
    r.movingTile = w.movingTile;
    r.complete = w.complete;
    std::ostringstream one;
    VLNWriteRecord(one, r);
    std::string bytes = one.str();
    if (swapped)
    {
      // Reverse each field in place: the record's fields are 4- or 8-byte wide.
      const size_t widths[] = {4, 4, 4, 4, 4, 8, 8, 8, 8, 8, 8, 8, 4, 4, 4, 4};
      size_t at = 0;
      for (size_t width : widths)
      {
        std::reverse(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + width));
        at += width;
      }
    }
    out << bytes;
  }
  return out.str();
}

void writeFile(const std::string& path, const std::string& bytes)
{
  std::ofstream(path.c_str(), std::ios::binary) << bytes;
}

} // namespace

TEST(VLNTilePlacement, NamesThePairsNotMarkedCompletePerSlice)
{
  const std::vector<Written> records = {
      {1, 0, 1, 1}, {1, 1, 2, 0}, {1, 2, 3, 1}, {1, 3, 4, 0}, {2, 0, 1, 1}, {2, 1, 2, 1}, {3, 4, 5, 0}};
  struct Case
  {
    const char* name;
    bool swapped;
    size_t cutBytes;  // bytes taken off the end
    std::vector<std::pair<int, int>> slice1, slice3;
  };
  const Case cases[] = {
      {"machine order", false, 0, {{1, 2}, {3, 4}}, {{4, 5}}},
      {"other byte order", true, 0, {{1, 2}, {3, 4}}, {{4, 5}}},
      {"cut inside the last record", false, 10, {{1, 2}, {3, 4}}, {}},
  };
  for (const Case& k : cases)
  {
    VLNTest::TempDir dir;
    std::string bytes = restartBytes(records, k.swapped);
    bytes.resize(bytes.size() - k.cutBytes);
    writeFile(dir.file("sw.dat"), bytes);
    VLNTilePlacement placement;
    std::string why;
    ASSERT_TRUE(placement.read(dir.file("sw.dat"), why)) << k.name << ": " << why;
    EXPECT_EQ(placement.pairsLeftAtStage(1), k.slice1) << k.name;
    EXPECT_TRUE(placement.pairsLeftAtStage(2).empty()) << k.name;
    EXPECT_EQ(placement.pairsLeftAtStage(3), k.slice3) << k.name;
    EXPECT_TRUE(placement.pairsLeftAtStage(7).empty()) << k.name;
  }
}

TEST(VLNTilePlacement, AFileMissingOrWithoutATagIsNotRead)
{
  VLNTest::TempDir dir;
  writeFile(dir.file("bad.dat"), std::string(100, 'x'));
  const struct
  {
    std::string path, why;
  } cases[] = {{dir.file("none.dat"), "it cannot be opened"},
               {dir.file("bad.dat"), "it is damaged (100 bytes, no LITE or BIGE tag)"}};
  for (const auto& k : cases)
  {
    VLNTilePlacement placement;
    std::string why;
    EXPECT_FALSE(placement.read(k.path, why)) << k.path;
    EXPECT_EQ(why, k.why) << k.path;
  }
}

TEST(VLNTilePlacement, NamesPairsAsALine)
{
  EXPECT_EQ(VLNTilePlacement::namePairs({{3, 4}}), "tile pair 3-4");
  EXPECT_EQ(VLNTilePlacement::namePairs({{3, 4}, {4, 5}}), "tile pairs 3-4 and 4-5");
  EXPECT_EQ(VLNTilePlacement::namePairs({{0, 1}, {3, 4}, {7, 8}}), "tile pairs 0-1, 3-4 and 7-8");
}
