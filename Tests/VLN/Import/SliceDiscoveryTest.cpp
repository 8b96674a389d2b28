// Slice export folders and tile file naming, slice discovery beside a settings
// file, per-slice metadata reading and the refusal of unusable file prefixes.
#include "VLN/Import/Archiver.h"
#include "VLN/Import/VLNMetaData.h"

#include "ImportTestSupport.h"

#include "VLN/SliceModel/VLNSliceInfo.h"
#include "VLN/SliceModel/ZeissTileInfo.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using ImportTest::TempDir;
using ImportTest::writeText;

namespace
{

// Checks how Archiver turns a settings path, a file prefix and a slice number into folder, tile
// and metadata paths, and how it finds the slices again from those folder names. The naming tests
// compare plain strings, while the discovery tests build folders in a TempDir and then look at the
// slice and tile maps that the call filled. Settings are made in memory with just the prefix set,
// so exp.vlr itself need not exist; its parent folder is what gets searched.
std::shared_ptr<VLNMetaData> settingsWithPrefix(const std::string& prefix)
{
  auto s = std::make_shared<VLNMetaData>();
  s->setFilePrefix(prefix);
  return s;
}

// Each value stands before its id, the order in which the reader pairs them. Id 2838 carries the 2
// that getTilesXY later returns first, and the elements p0 and p1 give the two tiles that the
// tests count.
const char* TinyXml =
  "<ROOT><V>2</V><I>2838</I><V>1</V><I>2839</I><V>2</V><I>517</I>"
  "<p0><V>0</V><I>2822</I></p0><p1><V>1</V><I>2822</I></p1></ROOT>";

// A null xml makes a folder without metadata. The result of mkdir is not looked at, so a second
// call on an existing folder keeps its contents, and the parent folder must already be there.
void makeSliceFolder(const TempDir& dir, const std::string& name, const char* xml)
{
  ::mkdir((dir / name).c_str(), 0755);
  if (xml) { writeText(dir / name + "/_meta.xml", xml); }
}

} // namespace

TEST(FileNaming, TileFileNamesAndZeroFill)
{
  struct Case
  {
    int slice, tile, count;
    const char* name;
  };
  // The tile number is padded to the digits of the highest index, count - 1: 10 tiles end at 9 and
  // need one digit, 11 end at 10 and need two, 100 still need two and 101 need three. A count of 0
  // or -1 gives one digit, and a tile number wider than the padding is written in full, as 123 of
  // 100 shows. The slice number is never padded.
  const Case cases[] = {
    {3, 0, 1, "Al_3-Raw_p0.bmp"},     {3, 9, 10, "Al_3-Raw_p9.bmp"},   {3, 9, 11, "Al_3-Raw_p09.bmp"},
    {3, 123, 100, "Al_3-Raw_p123.bmp"}, {3, 5, -1, "Al_3-Raw_p5.bmp"}, {3, 5, 0, "Al_3-Raw_p5.bmp"},
    {12, 7, 10, "Al_12-Raw_p7.bmp"},  {12, 7, 11, "Al_12-Raw_p07.bmp"}, {12, 7, 100, "Al_12-Raw_p07.bmp"},
    {12, 7, 101, "Al_12-Raw_p007.bmp"}, {-2, 1, 5, "Al_-2-Raw_p1.bmp"},
  };
  auto settings = settingsWithPrefix("Al");
  for (const Case& c : cases)
  {
    const std::string folder = "/data/run1/Al_" + std::to_string(c.slice) + "-Raw.bmp_Files/";
    EXPECT_EQ(Archiver::generateBmpImageFilePath("/data/run1/exp.vlr", settings, c.slice, c.tile, c.count),
              folder + c.name);
  }
  EXPECT_EQ(Archiver::generateZeissXMLFilename("/data/run1/exp.vlr", settings, 5),
            "/data/run1/Al_5-Raw.bmp_Files/_meta.xml");
  EXPECT_EQ(Archiver::generateBmpImageFilePath("/data/run1/exp.vlr", settings, 5, 2, 40),
            "/data/run1/Al_5-Raw.bmp_Files/Al_5-Raw_p02.bmp");
  // The default marker is one valid file name like any other.
  EXPECT_EQ(Archiver::generateZeissXMLFilename("/d/e.vlr", settingsWithPrefix("VLR VALUE NOT FOUND"), 1),
            "/d/VLR VALUE NOT FOUND_1-Raw.bmp_Files/_meta.xml");
}

TEST(FileNaming, PrefixThatIsNotOneFileNameBuildsNoPath)
{
  // The last entry passes its length because the literal would otherwise end at the null byte and
  // become "a", which is a usable prefix.
  const std::string bad[] = {"", ".", "..", "../x", "a/b", "/abs", "a\\b", std::string("a\0b", 3)};
  for (const std::string& p : bad)
  {
    EXPECT_FALSE(Archiver::isUsableFilePrefix(p)) << p;
    testing::internal::CaptureStdout();
    EXPECT_EQ(Archiver::generateZeissXMLFilename("/d/e.vlr", settingsWithPrefix(p), 1), "");
    EXPECT_EQ(Archiver::generateBmpImageFilePath("/d/e.vlr", settingsWithPrefix(p), 1, 0, 4), "");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("is not a single file name"), std::string::npos) << out;
  }
  // Dots are refused just when they make up the whole name "." or ".."; inside a longer name, or
  // as three dots, they are ordinary characters.
  for (const char* p : {"Al", "VLR VALUE NOT FOUND", "a.b", "...", "x..y"})
  {
    EXPECT_TRUE(Archiver::isUsableFilePrefix(p)) << p;
  }
}

TEST(FileNaming, RefusedPrefixTreatsEverySliceAsWithoutMetadata)
{
  TempDir dir;
  // A folder that "../" would reach must not be read.
  makeSliceFolder(dir, "Al_1-Raw.bmp_Files", TinyXml);
  ::mkdir((dir / "sub").c_str(), 0755);
  // Seen from sub, this prefix leads to the readable Al_1 folder made above, so empty results show
  // that the prefix was refused and not merely that no file was found.
  auto settings = settingsWithPrefix("../Al");
  auto slice = std::make_shared<VLNSliceInfo>();
  slice->sliceNumber = 1;
  Archiver::TileList tiles;
  testing::internal::CaptureStdout();
  Archiver::ReadZeissMetaData(dir / "sub/exp.vlr", slice, settings, tiles);
  Archiver::SliceMap slices;
  Archiver::TileMap tileMap;
  Archiver::findSliceInformation(dir / "sub/exp.vlr", slices, settings, tileMap);
  EXPECT_FALSE(Archiver::mosaicXMLFileExists(dir / "sub/exp.vlr", slice, settings));
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(tiles.empty());
  // The number stays 1, as for a slice without metadata; metadata that fails to parse would set it
  // to -1.
  EXPECT_EQ(slice->sliceNumber, 1);
  EXPECT_TRUE(slices.empty());
  EXPECT_TRUE(tileMap.empty());
}

TEST(SliceDiscovery, FoldersPlainFilesAndNumbers)
{
  TempDir dir;
  writeText(dir / "exp.vlr", "FilePrefix=Al\n");
  makeSliceFolder(dir, "Al_1-Raw.bmp_Files", nullptr);
  makeSliceFolder(dir, "Al_3-Raw.bmp_Files", TinyXml);
  makeSliceFolder(dir, "Al_4-Raw.bmp_Files", TinyXml);
  // Slice 2 must be missing from the keys, because a matching name counts only when it belongs to
  // a folder.
  writeText(dir / "Al_2-Raw.bmp_Files", "a plain file");
  makeSliceFolder(dir, "Al_x-Raw.bmp_Files", TinyXml);
  makeSliceFolder(dir, "Al_-Raw.bmp_Files", nullptr);
  // Leading digits are enough for a number: 12abc gives slice 12 and 007 gives slice 7, while "x"
  // and an empty number give no slice.
  makeSliceFolder(dir, "Al_12abc-Raw.bmp_Files", nullptr);
  makeSliceFolder(dir, "Al_007-Raw.bmp_Files", TinyXml);
  makeSliceFolder(dir, "Other_5-Raw.bmp_Files", TinyXml);

  Archiver::SliceMap slices;
  Archiver::TileMap tiles;
  Archiver::findSliceInformation(dir / "exp.vlr", slices, settingsWithPrefix("Al"), tiles);
  std::vector<int> keys;
  for (const auto& e : slices) { keys.push_back(e.first); }
  EXPECT_EQ(keys, (std::vector<int>{1, 3, 4, 7, 12}));
  // Byte order lists Al_007 first, but its metadata is looked up under Al_7,
  // so it stays bare and slice 3 is the one read.
  ASSERT_EQ(tiles.size(), 1u);
  ASSERT_EQ(tiles.count(3), 1u);
  EXPECT_EQ(tiles[3].size(), 2u);
  int xy[2] = {0, 0};
  slices[3]->getTilesXY(xy);
  EXPECT_EQ(xy[0], 2);
  // Slice 4 has the same readable metadata as slice 3 but stays bare, since discovery stops
  // reading metadata after the first slice that succeeds.
  EXPECT_TRUE(slices[4]->getMetaDataEntries().empty());
  EXPECT_TRUE(slices[7]->getMetaDataEntries().empty());
}

TEST(SliceDiscovery, UnreadableMetadataIsPassedToTheNextSlice)
{
  TempDir dir;
  makeSliceFolder(dir, "Al_1-Raw.bmp_Files", nullptr);
  // Neither element is closed, so the reader rejects the file and discovery has to go on to slice
  // 4.
  makeSliceFolder(dir, "Al_3-Raw.bmp_Files", "<ROOT><p0>");
  makeSliceFolder(dir, "Al_4-Raw.bmp_Files", TinyXml);
  Archiver::SliceMap slices;
  Archiver::TileMap tiles;
  testing::internal::CaptureStdout();
  Archiver::findSliceInformation(dir / "exp.vlr", slices, settingsWithPrefix("Al"), tiles);
  testing::internal::GetCapturedStdout();
  // Slice 3 stays in the range as a bare record (no entries, no tiles), so that
  // the import reports it as left out instead of dropping it unseen.
  EXPECT_EQ(slices.size(), 3u);
  ASSERT_EQ(slices.count(3), 1u);
  EXPECT_TRUE(slices[3]->getMetaDataEntries().empty());
  EXPECT_EQ(tiles.count(3), 0u);
  ASSERT_EQ(tiles.count(4), 1u);
  EXPECT_EQ(tiles[4].size(), 2u);
}

TEST(SliceDiscovery, MissingSettingsFolderLeavesMapsUnchanged)
{
  Archiver::SliceMap slices;
  // A record put in beforehand shows that the early return neither adds to the map nor clears it.
  slices[9] = std::make_shared<VLNSliceInfo>();
  Archiver::TileMap tiles;
  testing::internal::CaptureStdout();
  Archiver::findSliceInformation("/nonexistent/run/exp.vlr", slices, settingsWithPrefix("Al"), tiles);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Archiver::findSliceInformation parentPath does not exist. '/nonexistent/run'"), std::string::npos);
  EXPECT_EQ(slices.size(), 1u);
}

TEST(SliceDiscovery, ReadZeissMetaDataAndRemoveNonExistantSlices)
{
  TempDir dir;
  makeSliceFolder(dir, "Al_1-Raw.bmp_Files", nullptr);
  makeSliceFolder(dir, "Al_3-Raw.bmp_Files", TinyXml);
  makeSliceFolder(dir, "Al_4-Raw.bmp_Files", "<ROOT><p0></p0><V>");
  auto settings = settingsWithPrefix("Al");
  const std::string vlr = dir / "exp.vlr";

  struct Case
  {
    int slice;
    int sliceAfter;
    size_t tiles;
  };
  // Missing metadata leaves the slice number alone, whether the folder is there (1) or not (8).
  // Readable metadata keeps the number and fills two tiles, and broken metadata marks the record
  // with -1 and leaves the list empty.
  for (const Case& c : {Case{1, 1, 0}, Case{3, 3, 2}, Case{4, -1, 0}, Case{8, 8, 0}})
  {
    auto record = std::make_shared<VLNSliceInfo>();
    record->sliceNumber = c.slice;
    Archiver::TileList list;
    testing::internal::CaptureStdout();
    Archiver::ReadZeissMetaData(vlr, record, settings, list);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(record->sliceNumber, c.sliceAfter) << c.slice;
    EXPECT_EQ(list.size(), c.tiles) << c.slice;
  }

  Archiver::SliceMap map;
  for (int n : {1, 3, 4})
  {
    map[n] = std::make_shared<VLNSliceInfo>();
    map[n]->sliceNumber = n;
  }
  // Held to show that the surviving entry is the same object and not a newly made record.
  auto kept = map[3];
  // The folder exists already, so this call changes nothing in it; the next line deletes the
  // broken file. Slices 1 and 4 then both have a folder without _meta.xml, and both must go.
  makeSliceFolder(dir, "Al_4-Raw.bmp_Files", nullptr);
  ::remove((dir / "Al_4-Raw.bmp_Files/_meta.xml").c_str());
  Archiver::removeNonExistantSlices(vlr, map, settings);
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map[3], kept);
}
