/* Tile metadata record: accessors that create entries, the nine-attribute read and
 * the dataset attribute writer. */
#include <gtest/gtest.h>

#include <sstream>

#include "DVX/DVXLogger.h"
#include "DVX/H5Lite.h"
#include "DVX/H5Utilities.h"
#include "H5Scratch.h"
#include "VLN/SliceModel/ZeissTileInfo.h"
#include "VLN/ZeissMetaData/H5LiteScalar.h"
#include "VLN/ZeissMetaData/VLNConstants.h"
#include "VLN/ZeissMetaData/ZeissMetaEntry.h"
#include "VLN/ZeissMetaData/ZeissTagMapping.h"

namespace MX = Zeiss::MetaXML;

namespace
{
const std::string k_Tile = "/Data/1/3/Zeiss Image";

// The nine values all differ, so a test can tell which attribute a field was filled from.
// Coordinates are floats, sizes and indices int32. With withIndexP false only ImageIndexP is left
// out, so a reader meets a gap among attributes that are present. The dataset at path is created
// by the caller first.
void writeTileAttributes(H5Scratch& f, const std::string& path, bool withIndexP)
{
  const hid_t id = f.id();
  H5Lite::writeScalarAttribute(id, path, MX::ImageCoordinateU, 100.5f);
  H5Lite::writeScalarAttribute(id, path, MX::ImageCoordinateV, 200.5f);
  H5Lite::writeScalarAttribute(id, path, MX::ImageOrgCoordinateU, 101.0f);
  H5Lite::writeScalarAttribute(id, path, MX::ImageOrgCoordinateV, 201.0f);
  H5Lite::writeScalarAttribute(id, path, MX::ImageWidth, int32_t(64));
  H5Lite::writeScalarAttribute(id, path, MX::ImageHeight, int32_t(48));
  if(withIndexP)
  {
    H5Lite::writeScalarAttribute(id, path, MX::ImageIndexP, int32_t(3));
  }
  H5Lite::writeScalarAttribute(id, path, MX::ImageIndexU, int32_t(2));
  H5Lite::writeScalarAttribute(id, path, MX::ImageIndexV, int32_t(1));
}

// Returns -999 when the entry is not an int32 one, which keeps a wrong type apart from the 0
// stored for a missing attribute. An id the record does not hold makes at() throw, and the test
// fails.
int intValue(ZeissTileInfo::Pointer t, int32_t id)
{
  auto e = std::dynamic_pointer_cast<Int32ZeissMetaEntry>(t->getMetaDataEntries().at(id));
  return e ? e->getValue() : -999;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
int countOf(const std::string& s, const std::string& needle)
{
  int n = 0;
  for(size_t p = s.find(needle); p != std::string::npos; p = s.find(needle, p + 1))
  {
    ++n;
  }
  return n;
}
} // namespace

TEST(ZeissTileInfo, NewRecord)
{
  ZeissTileInfo::Pointer t = ZeissTileInfo::New();
  EXPECT_EQ(t->getNameOfClass(), "ZeissTileInfo");
  EXPECT_EQ(t->getTileIndex(), -1);
  EXPECT_EQ(t->getTileHorizontalIndex(), -1);
  EXPECT_EQ(t->getTileVerticalIndex(), -1);
  // The 5s show that the origin is overwritten: without entries it comes out as 0, 0.
  float scale[2] = {2.0f, 2.0f};
  float origin[2] = {5.0f, 5.0f};
  t->getAsAlignedTileOrigin(scale, origin);
  EXPECT_EQ(origin[0], 0.0f);
  EXPECT_EQ(origin[1], 0.0f);
  // Unlike the origin, the dimensions are left as the caller set them when the record holds no
  // width or height, so callers must initialise both.
  int w = 11, h = 12;
  t->getImageDimensions(w, h);
  EXPECT_EQ(w, 11);
  EXPECT_EQ(h, 12);
}

TEST(ZeissTileInfo, SettersCreateOrChangeEntries)
{
  ZeissTileInfo::Pointer t = ZeissTileInfo::New();
  t->setTileIndex(7);
  AbstractZeissMetaData::Pointer first = t->getMetaDataEntries().at(MX::ImageIndexPId);
  ASSERT_TRUE(std::dynamic_pointer_cast<Int32ZeissMetaEntry>(first));
  EXPECT_EQ(first->id, 2822);
  EXPECT_EQ(t->getTileIndex(), 7);
  t->setTileIndex(9);
  // The second set changes the value inside the existing entry; the map still holds the same
  // object, so pointers taken earlier stay current.
  EXPECT_EQ(t->getMetaDataEntries().at(MX::ImageIndexPId), first);
  EXPECT_EQ(t->getTileIndex(), 9);

  // Only U is added beforehand, so one setAsAligned call has to take both roads: change the U
  // entry in place and create the V entry with its id.
  auto u = std::make_shared<FloatZeissMetaEntry>();
  u->id = MX::ImageCoordinateUId;
  u->value = 1.0f;
  t->addMetaDataEntry(u);
  float x = 12.0f, y = 34.0f;
  t->setAsAligned(x, y);
  EXPECT_EQ(u->value, 12.0f);
  float xy[2] = {0.0f, 0.0f};
  t->getAsAligned(xy);
  EXPECT_EQ(xy[1], 34.0f);
  EXPECT_EQ(t->getMetaDataEntries().at(MX::ImageCoordinateVId)->id, MX::ImageCoordinateVId);
}

TEST(ZeissTileInfo, TileOrigin)
{
  ZeissTileInfo::Pointer t = ZeissTileInfo::New();
  auto tags = ZeissTagMapping::instance();
  t->addMetaDataEntry(tags->metaDataForId(MX::ImageCoordinateUId, "1000"));
  t->addMetaDataEntry(tags->metaDataForId(MX::ImageCoordinateVId, "2000"));
  t->addMetaDataEntry(tags->metaDataForId(MX::ImageWidthId, "640"));
  t->addMetaDataEntry(tags->metaDataForId(MX::ImageHeightId, "480"));
  float scale[2] = {0.5f, 0.5f};
  float origin[2];
  t->getAsAlignedTileOrigin(scale, origin);
  // The stored coordinate is the tile's centre, and the origin lies half the scaled size before
  // it: 1000 - 640 * 0.5 / 2 = 840 and 2000 - 480 * 0.5 / 2 = 1880.
  EXPECT_EQ(origin[0], 840.0f);
  EXPECT_EQ(origin[1], 1880.0f);
  // Nothing taken yet: the stage position counts as 0.
  t->getAsTakenTileOrigin(scale, origin);
  // The same half width taken from 0: 0 - 160.
  EXPECT_EQ(origin[0], -160.0f);
}

TEST(ZeissTileInfo, ReadsTheNineAttributes)
{
  H5Scratch f;
  f.image(k_Tile, 4, 3);
  writeTileAttributes(f, k_Tile, true);
  ZeissTileInfo::Pointer t = ZeissTileInfo::New();
  // An entry outside the nine. The size of 9 after the read shows that reading replaces what the
  // record held instead of adding to it.
  t->addMetaDataEntry(ZeissTagMapping::instance()->metaDataForId(1537, "gone"));
  testing::internal::CaptureStdout();
  EXPECT_GE(ZeissTileInfo::ReadMinimalZeissTileInfo(f.id(), k_Tile, t), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(t->getMetaDataEntries().size(), 9u);
  EXPECT_EQ(t->getTileIndex(), 3);
  EXPECT_EQ(t->getTileHorizontalIndex(), 2);
  EXPECT_EQ(t->getTileVerticalIndex(), 1);
  float a[2], b[2];
  t->getAsAligned(a);
  t->getAsTaken(b);
  // The aligned position comes from ImageCoordinateU and V, the taken one from ImageOrgCoordinateU
  // and V; 100.5 against 101 and 200.5 against 201 would show a swap.
  EXPECT_EQ(a[0], 100.5f);
  EXPECT_EQ(b[1], 201.0f);
  int d[2];
  t->getImageDimensions(d);
  EXPECT_EQ(d[0], 64);
  EXPECT_EQ(d[1], 48);
}

// A missing attribute must never take the value of the attribute read before it.
TEST(ZeissTileInfo, MissingAttributeReadsAsZero)
{
  H5Scratch f;
  f.image(k_Tile, 4, 3);
  writeTileAttributes(f, k_Tile, false);
  ZeissTileInfo::Pointer t = ZeissTileInfo::New();
  H5Utilities::ErrorPrintingOff quiet;
  testing::internal::CaptureStdout();
  EXPECT_GE(ZeissTileInfo::ReadMinimalZeissTileInfo(f.id(), k_Tile, t), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(countOf(out, "Error reading attribute"), 1);
  // The match starts at the "] " that closes the line's prefix, so the prefix itself is not
  // pinned.
  EXPECT_NE(out.find("] Error reading attribute ImageIndexP with value 0 from data set " + k_Tile + "\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(intValue(t, MX::ImageIndexPId), 0);
  // The other attributes are still read in spite of the one failure.
  EXPECT_EQ(intValue(t, MX::ImageWidthId), 64);
  EXPECT_EQ(intValue(t, MX::ImageIndexUId), 2);
}

TEST(ZeissTileInfo, AllAttributesMissingOnAnImage)
{
  H5Scratch f;
  f.image(k_Tile, 4, 3);
  ZeissTileInfo::Pointer t = ZeissTileInfo::New();
  H5Utilities::ErrorPrintingOff quiet;
  testing::internal::CaptureStdout();
  // Missing attributes alone do not fail the read: the dataset is an image, so the result stays
  // non-negative, with one message and one zero entry for each of the nine.
  EXPECT_GE(ZeissTileInfo::ReadMinimalZeissTileInfo(f.id(), k_Tile, t), 0);
  EXPECT_EQ(countOf(testing::internal::GetCapturedStdout(), "Error reading attribute"), 9);
  EXPECT_EQ(t->getMetaDataEntries().size(), 9u);
  for(const auto& item : t->getMetaDataEntries())
  {
    std::ostringstream os;
    item.second->printValue(os);
    EXPECT_EQ(os.str(), "0") << item.first;
  }
}

TEST(ZeissTileInfo, NonImageDatasetIsRejectedAndLeavesTheRecord)
{
  H5Scratch f;
  f.plainDataset(k_Tile, 4, 3);
  // All nine attributes are present, so only the dataset not being an image can cause the refusal.
  // The file holds index 3, so the 42 kept below proves the record was not touched.
  writeTileAttributes(f, k_Tile, true);
  ZeissTileInfo::Pointer t = ZeissTileInfo::New();
  t->setTileIndex(42);
  H5Utilities::ErrorPrintingOff quiet;
  testing::internal::CaptureStdout();
  EXPECT_EQ(ZeissTileInfo::ReadMinimalZeissTileInfo(f.id(), k_Tile, t), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(t->getMetaDataEntries().size(), 1u);
  EXPECT_EQ(t->getTileIndex(), 42);

  // An image without "IMAGE_SUBCLASS" is rejected as well.
  H5Scratch g;
  g.image(k_Tile, 4, 3);
  writeTileAttributes(g, k_Tile, true);
  // The result needs no check: if the attribute stayed, the read would succeed and the -1 expected
  // below would fail.
  H5Adelete_by_name(g.id(), k_Tile.c_str(), "IMAGE_SUBCLASS", H5P_DEFAULT);
  testing::internal::CaptureStdout();
  EXPECT_EQ(ZeissTileInfo::ReadMinimalZeissTileInfo(g.id(), k_Tile, t), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(t->getTileIndex(), 42);
}

TEST(ZeissTileInfo, WriteStoresSignalAndEntries)
{
  H5Scratch f;
  f.image(k_Tile, 4, 3);
  // The image helper writes attributes of its own, so the counts below are relative to this one.
  const int before = f.attributeCount(k_Tile);
  ZeissTileInfo::Pointer empty = ZeissTileInfo::New();
  EXPECT_GE(ZeissTileInfo::WriteZeissTileInfo(f.id(), k_Tile, empty), 0);
  EXPECT_EQ(f.attributeCount(k_Tile), before + 1);
  std::string signal;
  EXPECT_GE(H5Lite::readStringAttribute(f.id(), k_Tile, "Signal", signal), 0);
  EXPECT_EQ(signal, "Image");

  ZeissTileInfo::Pointer t = ZeissTileInfo::New();
  t->setTileIndex(3);
  float x = 5.0f, y = 6.0f;
  t->setAsAligned(x, y);
  t->getTileHorizontalIndex();  // leaves an empty entry, which is skipped
  auto nameless = std::make_shared<Int32ZeissMetaEntry>();
  nameless->id = 600;
  t->addMetaDataEntry(nameless);  // fails on its own; the others are still written
  testing::internal::CaptureStdout();
  EXPECT_GE(ZeissTileInfo::WriteZeissTileInfo(f.id(), k_Tile, t), 0);
  testing::internal::GetCapturedStdout();
  // Signal, ImageIndexP and the aligned U and V make four. Signal was already there from the first
  // write and is replaced, not counted twice.
  EXPECT_EQ(f.attributeCount(k_Tile), before + 4);
  ZeissTileInfo::Pointer back = ZeissTileInfo::New();
  H5Utilities::ErrorPrintingOff quiet;
  // Six of the nine attributes were never written, so this read logs errors; they are captured to
  // keep them out of the test output.
  testing::internal::CaptureStdout();
  ZeissTileInfo::ReadMinimalZeissTileInfo(f.id(), k_Tile, back);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(back->getTileIndex(), 3);
  float a[2];
  back->getAsAligned(a);
  EXPECT_EQ(a[0], 5.0f);
  EXPECT_EQ(a[1], 6.0f);

  testing::internal::CaptureStdout();
  // Without the dataset even Signal cannot be stored, and that makes the whole call fail, unlike
  // the single bad entry above.
  EXPECT_LT(ZeissTileInfo::WriteZeissTileInfo(f.id(), "/Data/9/9/Zeiss Image", t), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                "Error adding attribute Signal with value Image to data set /Data/9/9/Zeiss Image"),
            std::string::npos);
}

TEST(ZeissTileInfo, PrintMetaDataListsTheEntriesHeldBefore)
{
  ZeissTileInfo::Pointer t = ZeissTileInfo::New();
  // The getter leaves an empty entry for 2822, which is the one row the listing must show.
  t->getTileIndex();
  std::ostringstream os;
  testing::internal::CaptureStdout();
  t->printMetaData(os);
  const std::string logged = testing::internal::GetCapturedStdout();
  // With a log file open the dashes may not reach stdout, so they are checked only without one.
  if(!DVXLogger::instance()->isFileOpen())
  {
    EXPECT_EQ(logged, std::string(58, '-') + "\n");
  }
  const std::string out = os.str();
  // rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(out.rfind("Tile Index: -1\n Tile Horz. Index: -1\n Tile Vert. Index: -1\n", 0), 0u) << out;
  EXPECT_NE(out.find(" Tile Dimensions: 0 x 0\n"), std::string::npos);
  const std::string last = "2822\tImageIndexP\tPTR WAS NULL\n";
  // Guards the unsigned subtractions below, which would wrap around on a shorter output.
  ASSERT_GE(out.size(), last.size() + 22);
  EXPECT_EQ(out.substr(out.size() - last.size()), last);
  // A 22-character prefix opening with a bracket stands before the row.
  EXPECT_EQ(out[out.size() - last.size() - 22], '[');
  // Two tabs mean a single row: the horizontal and vertical indices printed above add no rows of
  // their own.
  EXPECT_EQ(countOf(out, "\t"), 2);
}
