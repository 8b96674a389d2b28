// Zeiss "_meta.xml" reader: element grammar, entry placement, slice centre and
// rotation entries, and the refusal of files that describe no complete slice.
#include "VLN/Import/ZeissXMLReader.h"

#include "ImportTestSupport.h"

#include "VLN/SliceModel/VLNSliceInfo.h"
#include "VLN/SliceModel/ZeissTileInfo.h"
#include "VLN/ZeissMetaData/ZeissMetaEntry.h"

#include <gtest/gtest.h>

using ImportTest::TempDir;
using ImportTest::writeText;

namespace
{

std::string pair(const std::string& value, int id)
{
  return "<V>" + value + "</V><I>" + std::to_string(id) + "</I>\n";
}

// Mosaic pairs, then one tile; the slice centre example of the reader.
std::string centreExample()
{
  return "<?xml version=\"1.0\"?>\n<ROOT><Tags>" + pair("1", 2073) + pair("2", 2074) + pair("3", 2841) +
         pair("4", 2842) + pair("0.5", 769) + pair("0.5", 772) + pair("1000", 771) + pair("800", 774) +
         "</Tags>\n<p0><Tags>" + pair("400", 515) + pair("300", 516) + pair("100", 2841) + pair("75", 2842) +
         pair("0", 2822) + "</Tags></p0>\n</ROOT>\n";
}

float floatEntry(const AbstractZeissMetaData::Pointer& e)
{
  auto f = std::dynamic_pointer_cast<FloatZeissMetaEntry>(e);
  return f ? f->value : -12345.0f;
}

struct Parsed
{
  int32_t result = 0;
  VLNSliceInfo::Pointer slice;
  std::vector<ZeissTileInfo::Pointer> tiles;
  std::vector<ZeissUnparsedValue> unparsed;
  std::string out;
  std::string failure;
};

Parsed parseText(const std::string& text)
{
  TempDir dir;
  writeText(dir / "_meta.xml", text);
  ZeissXMLReader reader(dir / "_meta.xml", 5);
  Parsed p;
  testing::internal::CaptureStdout();
  p.result = reader.parse();
  p.out = testing::internal::GetCapturedStdout();
  p.slice = reader.sliceInfo;
  p.tiles = reader.getTileInfos();
  p.unparsed = reader.getUnparsedValues();
  p.failure = reader.failure();
  return p;
}

} // namespace

TEST(ZeissXMLReader, SliceCentreFromFirstTileStoredAsBothCoordinates)
{
  Parsed p = parseText(centreExample());
  ASSERT_EQ(p.result, 1);
  EXPECT_EQ(p.slice->sliceNumber, 5);
  float c[2] = {0, 0}, o[2] = {0, 0};
  p.slice->getImageCoordinate(c);
  p.slice->getImageOrgCoordinate(o);
  EXPECT_FLOAT_EQ(c[0], 500.0f);
  EXPECT_FLOAT_EQ(c[1], 400.0f);
  EXPECT_FLOAT_EQ(o[0], 500.0f);
  EXPECT_FLOAT_EQ(o[1], 400.0f);
  ASSERT_EQ(p.tiles.size(), 1u);
  EXPECT_EQ(p.tiles[0]->getTileIndex(), 0);
}

TEST(ZeissXMLReader, RotationEntriesAreForcedToZero)
{
  std::string text = "<ROOT><Tags>" + pair("2.5", 100000) + pair("3.5", 100001) + pair("0.7", 100002) +
                     "</Tags><p0>" + pair("0", 2822) + "</p0></ROOT>";
  Parsed p = parseText(text);
  ASSERT_EQ(p.result, 1);
  const auto& e = p.slice->getMetaDataEntries();
  ASSERT_EQ(e.count(100000), 1u);
  ASSERT_EQ(e.count(100002), 1u);
  EXPECT_EQ(floatEntry(e.at(100000)), 0.0f);
  EXPECT_EQ(floatEntry(e.at(100001)), 0.0f);
  EXPECT_EQ(floatEntry(e.at(100002)), 0.0f);
}

TEST(ZeissXMLReader, PairPlacementRules)
{
  // I before V takes the previous pair's value; unknown and non-numeric ids add
  // nothing; a pair after the first tile, outside any tile, is dropped; two
  // pairs of one id in a tile leave the later one; tiles keep file order.
  std::string text = "<ROOT><Tags>" + pair("0.25", 769) + "<I>772</I>" + pair("7", 999) +
                     "<V>9</V><I>abc</I>" + "</Tags>" +
                     "<p1>" + pair("3", 2822) + pair("10", 2073) + pair("11", 2073) + "</p1>" +
                     pair("42", 2838) +
                     "<p0>" + pair("1", 2822) + "</p0></ROOT>";
  Parsed p = parseText(text);
  ASSERT_EQ(p.result, 1);
  float s[2] = {0, 0};
  p.slice->getScaleFactor(s);
  EXPECT_FLOAT_EQ(s[0], 0.25f);
  EXPECT_FLOAT_EQ(s[1], 0.25f);
  int tiles[2] = {-1, -1};
  p.slice->getTilesXY(tiles);
  EXPECT_EQ(tiles[0], -1);
  EXPECT_EQ(p.slice->getMetaDataEntries().count(999), 0u);
  ASSERT_EQ(p.tiles.size(), 2u);
  EXPECT_EQ(p.tiles[0]->getTileIndex(), 3);
  EXPECT_EQ(p.tiles[1]->getTileIndex(), 1);
  float a[2] = {0, 0};
  p.tiles[0]->getAsAligned(a);
  EXPECT_FLOAT_EQ(a[0], 11.0f);
}

TEST(ZeissXMLReader, PairBeforeFirstTileGoesToSlice)
{
  Parsed p = parseText("<ROOT>" + pair("42", 2838) + "<p0>" + pair("0", 2822) + "</p0></ROOT>");
  ASSERT_EQ(p.result, 1);
  int tiles[2] = {0, 0};
  p.slice->getTilesXY(tiles);
  EXPECT_EQ(tiles[0], 42);
}

TEST(ZeissXMLReader, EntitySplitValueArrivesWhole)
{
  Parsed p = parseText("<ROOT><p0>" + pair("0", 2822) + pair("Tile &amp; &#65;one", 1549) + "</p0></ROOT>");
  ASSERT_EQ(p.result, 1);
  auto e = std::dynamic_pointer_cast<StringZeissMetaEntry>(p.tiles[0]->getMetaDataEntries().at(1549));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->value, "Tile & Aone");
}

TEST(ZeissXMLReader, FilesThatDescribeNoCompleteSliceFail)
{
  struct Case
  {
    const char* name;
    std::string text;
    int32_t result;
    const char* message;
  };
  const Case cases[] = {
    {"no tile element", "<ROOT><Tags>" + pair("0.5", 769) + "</Tags></ROOT>", ZeissXMLReader::NoTileElements,
     "no tile elements"},
    {"not well formed", "<ROOT>\n<p0>" + pair("0", 2822) + "</p0>\n<p1><V>1</I>\n</ROOT>",
     ZeissXMLReader::NotWellFormed, "line 4"},
    {"truncated", "<ROOT><p0>" + pair("0", 2822) + "</p0><p1>", ZeissXMLReader::NotWellFormed, "not well formed"},
    {"empty file", "", ZeissXMLReader::NotWellFormed, "not well formed"},
  };
  for (const Case& c : cases)
  {
    Parsed p = parseText(c.text);
    EXPECT_EQ(p.result, c.result) << c.name;
    // Said once, by the import that reads the file for good; the reader prints nothing.
    EXPECT_NE(p.failure.find(c.message), std::string::npos) << c.name << ": " << p.failure;
    EXPECT_EQ(p.out, "") << c.name;
    // A failed read leaves no centre or rotation entries.
    EXPECT_EQ(p.slice->getMetaDataEntries().count(100002), 0u) << c.name;
  }
}

TEST(ZeissXMLReader, MissingFileAndMissingPath)
{
  ZeissXMLReader noPath("", 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(noPath.parse(), -3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(noPath.failure(), "Input XML File must be set.");
  ZeissXMLReader missing("/nonexistent/_meta.xml", 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(missing.parse(), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(missing.failure(), "Could Not Open XML File for reading: /nonexistent/_meta.xml");
  EXPECT_STREQ(missing.getNameOfClass(), "ZeissXMLReader");
}

// One tile element: index, size and centre as taken.
std::string tileElement(int index, int u, int v)
{
  return "<p" + std::to_string(index) + "><Tags>" + pair(std::to_string(index), 2822) + pair("400", 515) +
         pair("300", 516) + pair(std::to_string(u), 2841) + pair(std::to_string(v), 2842) + "</Tags></p" +
         std::to_string(index) + ">\n";
}

// The slice centre comes from tile 0, the tile with the lowest ImageIndexP,
// wherever the file lists it; a file listing tile 0 first gives the centre of
// the reader's own example, bit for bit.
TEST(ZeissXMLReader, SliceCentreFromTileZeroWhateverTheListOrder)
{
  const std::string mosaic = "<?xml version=\"1.0\"?>\n<ROOT><Tags>" + pair("9", 2073) + pair("9", 2074) +
                             pair("9", 2841) + pair("9", 2842) + pair("0.5", 769) + pair("0.5", 772) +
                             pair("1000", 771) + pair("800", 774) + "</Tags>\n";
  // Tile 0 at (100, 75) gives the centre (500, 400); the others lie elsewhere.
  const struct
  {
    const char* name;
    std::string tiles;
  } cases[] = {
    {"tile 0 first", tileElement(0, 100, 75) + tileElement(1, 300, 75) + tileElement(2, 500, 75)},
    {"last index first", tileElement(2, 500, 75) + tileElement(1, 300, 75) + tileElement(0, 100, 75)},
    {"tile 0 in the middle", tileElement(1, 300, 75) + tileElement(0, 100, 75) + tileElement(2, 500, 75)},
  };
  for(const auto& c : cases)
  {
    Parsed p = parseText(mosaic + c.tiles + "</ROOT>\n");
    ASSERT_EQ(p.result, 1) << c.name;
    float centre[2] = {0, 0}, org[2] = {0, 0};
    p.slice->getImageCoordinate(centre);
    p.slice->getImageOrgCoordinate(org);
    EXPECT_EQ(centre[0], 500.0f) << c.name;
    EXPECT_EQ(centre[1], 400.0f) << c.name;
    EXPECT_EQ(org[0], 500.0f) << c.name;
    EXPECT_EQ(org[1], 400.0f) << c.name;
  }
  // Bit for bit the centre of the file that lists tile 0 first.
  Parsed first = parseText(centreExample());
  float c[2] = {0, 0};
  first.slice->getImageCoordinate(c);
  EXPECT_EQ(c[0], 100.0f - 0.5f * (400.0f * 0.5f) + 0.5f * 1000.0f);
  EXPECT_EQ(c[1], 75.0f - 0.5f * (300.0f * 0.5f) + 0.5f * 800.0f);
}

// Value texts that their entry does not take are kept with their place, the
// entry holding its default; text entries take any text.
TEST(ZeissXMLReader, ValueTextsThatDoNotParseAreRecordedWithTheirPlace)
{
  const std::string text = "<?xml version=\"1.0\"?>\n<ROOT><Tags>" + pair("0,5", 769) + pair("0.5", 772) +
                           pair("1000 ", 771) + pair("800", 774) + pair("Sample Microscope", 2075) + pair("4", 2838) +
                           pair("abc", 2839) + "</Tags>\n<p0><Tags>" + pair("0", 2822) + pair("400", 515) +
                           pair("300", 516) + pair("1442,5", 2841) + pair("75", 2842) + "</Tags></p0>\n<p1><Tags>" +
                           pair("1", 2822) + pair("x", 2841) + pair("300", 2841) + pair("20 ", 2072) +
                           pair("1e8", 515) + pair(" +24", 516) + "</Tags></p1>\n</ROOT>\n";
  Parsed p = parseText(text);
  ASSERT_EQ(p.result, 1);
  struct Expected
  {
    bool inTile;
    size_t element;
    int32_t id;
    const char* text;
  };
  const Expected expected[] = {
    {false, 0, 769, "0,5"}, {false, 0, 771, "1000 "}, {false, 0, 2839, "abc"},
    {true, 0, 2841, "1442,5"}, {true, 1, 2072, "20 "}, {true, 1, 515, "1e8"},
  };
  ASSERT_EQ(p.unparsed.size(), sizeof(expected) / sizeof(expected[0]));
  for(size_t i = 0; i < p.unparsed.size(); ++i)
  {
    EXPECT_EQ(p.unparsed[i].inTile, expected[i].inTile) << i;
    EXPECT_EQ(p.unparsed[i].tileElement, expected[i].element) << i;
    EXPECT_EQ(p.unparsed[i].id, expected[i].id) << i;
    EXPECT_EQ(p.unparsed[i].text, expected[i].text) << i;
  }
  // The entries keep their defaults, as the entries' rule has it.
  float sf[2] = {-1, -1};
  p.slice->getScaleFactor(sf);
  EXPECT_EQ(sf[0], 0.0f);
  EXPECT_EQ(sf[1], 0.5f);
  float taken[2] = {-1, -1};
  p.tiles[0]->getAsTaken(taken);
  EXPECT_EQ(taken[0], 0.0f);
  // "x" was followed by a value that parses: the later pair holds, and counts.
  p.tiles[1]->getAsTaken(taken);
  EXPECT_EQ(taken[0], 300.0f);
  // A whole-number tag takes its whole text or nothing: "1e8" is not 1; a sign and
  // leading blanks are its own.
  EXPECT_TRUE(p.unparsed.back().notWhole);
  EXPECT_FALSE(p.unparsed.front().notWhole);
  int width = -1, height = -1;
  p.tiles[1]->getImageDimensions(width, height);
  EXPECT_EQ(width, 0);
  EXPECT_EQ(height, 24);
  EXPECT_EQ(p.out.find("not a number"), std::string::npos) << "the reader stays silent";
}
