/* Slice metadata record: absent entries, whether it holds any entry, typed accessors, the sixteen-attribute read
 * and partial failing writes. */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "H5Scratch.h"
#include "VLN/SliceModel/VLNSliceInfo.h"
#include "VLN/ZeissMetaData/H5LiteScalar.h"
#include "VLN/ZeissMetaData/VLNConstants.h"
#include "VLN/ZeissMetaData/ZeissMetaEntry.h"
#include "VLN/ZeissMetaData/ZeissTagMapping.h"

namespace MX = Zeiss::MetaXML;

namespace
{
// Goes through the tag mapping so that the entry gets the concrete type tied to its id; the typed
// accessors treat an entry of another type as absent.
AbstractZeissMetaData::Pointer entry(int32_t id, const std::string& text)
{
  return ZeissTagMapping::instance()->metaDataForId(id, text);
}

// All sixteen slice attributes with distinct values on the group.
void writeAllSliceAttributes(H5Scratch& f, const std::string& path, bool withRotationAngle)
{
  const hid_t id = f.id();
  H5Lite::writeScalarAttribute(id, path, MX::ImageCoordinateU, 10.0f);
  H5Lite::writeScalarAttribute(id, path, MX::ImageCoordinateV, 20.0f);
  H5Lite::writeScalarAttribute(id, path, MX::ImageOrgCoordinateU, 11.0f);
  H5Lite::writeScalarAttribute(id, path, MX::ImageOrgCoordinateV, 21.0f);
  H5Lite::writeScalarAttribute(id, path, MX::ScaleFactorForWidth, 0.5f);
  H5Lite::writeScalarAttribute(id, path, MX::ScaleFactorForHeight, 0.25f);
  H5Lite::writeScalarAttribute(id, path, MX::ScaleWidth, 100.0f);
  H5Lite::writeScalarAttribute(id, path, MX::ScaleHeight, 60.0f);
  // The explicit int32_t picks the stored attribute type through the template argument: pixel
  // sizes and counts are integers, the other attributes are floats.
  H5Lite::writeScalarAttribute(id, path, MX::ImageWidth, int32_t(200));
  H5Lite::writeScalarAttribute(id, path, MX::ImageHeight, int32_t(240));
  H5Lite::writeScalarAttribute(id, path, MX::ImageCountU, int32_t(3));
  H5Lite::writeScalarAttribute(id, path, MX::ImageCountV, int32_t(2));
  H5Lite::writeScalarAttribute(id, path, MX::ImageCountRaw, int32_t(6));
  H5Lite::writeScalarAttribute(id, path, VLN::Slice::CenterOfRotationX, 55.0f);
  H5Lite::writeScalarAttribute(id, path, VLN::Slice::CenterOfRotationY, 66.0f);
  // Leaving out the angle makes exactly one read fail, directly after CenterOfRotationY, whose 66
  // is then still in the read buffer.
  if(withRotationAngle)
  {
    H5Lite::writeScalarAttribute(id, path, VLN::Slice::RotationAngleRadians, -0.01f);
  }
}

// Counts occurrences rather than lines: the search resumes one character after each hit, so two
// hits on one line count as 2 and overlapping hits count too ("aa" in "aaa" gives 2).
int countLines(const std::string& s, const std::string& needle)
{
  int n = 0;
  for(size_t p = s.find(needle); p != std::string::npos; p = s.find(needle, p + 1))
  {
    ++n;
  }
  return n;
}
} // namespace

TEST(VLNSliceInfo, NewRecordTreatsEverythingAsAbsent)
{
  VLNSliceInfo::Pointer s = VLNSliceInfo::New();
  EXPECT_EQ(s->getNameOfClass(), "VLNSliceInfo");
  EXPECT_EQ(s->sliceNumber, 0);
  EXPECT_EQ(s->getTileCount(), -1);
  // The sevens show that the origin getter overwrites its argument with 0 when the entries are
  // absent, unlike the pixel dimensions below, which leave the caller's 3 and 4 alone.
  float o[2] = {7.0f, 7.0f};
  s->getImageOrigin(o);
  EXPECT_EQ(o[0], 0.0f);
  EXPECT_EQ(o[1], 0.0f);
  VLNFrame::Pointer fr = s->getVLNFrame();
  ASSERT_TRUE(fr);
  EXPECT_EQ(fr->origin[0], 0.0f);
  EXPECT_EQ(fr->oppositeOrigin[1], 0.0f);
  int w = 3, h = 4;
  s->getImagePixelDimensions(w, h);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 4);
  H5Scratch f;
  f.group("/Data/1");
  // A record without entries is refused with -1, and the group gets no attribute at all.
  EXPECT_EQ(VLNSliceInfo::WriteSliceMetaData(f.id(), "/Data/1", s), -1);
  EXPECT_EQ(f.attributeCount("/Data/1"), 0);
}

TEST(VLNSliceInfo, LookupsLeaveEmptyEntries)
{
  VLNSliceInfo::Pointer s = VLNSliceInfo::New();
  float sc[2] = {1.0f, 1.0f};
  // Looking up an absent id inserts a null entry under it, so a plain getter makes the map grow.
  // The print below then lists both ids in ascending order with a null marker.
  s->getScaleFactor(sc);
  std::ostringstream os;
  s->printMetaData(os);
  EXPECT_EQ(os.str(), "769\tScaleFactorForWidth\tPTR WAS NULL\n772\tScaleFactorForHeight\tPTR WAS NULL\n");
  H5Scratch f;
  f.group("/Data/1");
  // The two null entries left by the getter do not count as something to write, so the result is
  // the same as for a new record.
  EXPECT_EQ(VLNSliceInfo::WriteSliceMetaData(f.id(), "/Data/1", s), -1);
}

TEST(VLNSliceInfo, HoldsAnEntryOnlyWhenOneHasAValue)
{
  VLNSliceInfo::Pointer s = VLNSliceInfo::New();
  EXPECT_FALSE(s->hasEntries());
  int xy[2] = {0, 0};
  s->getTilesXY(xy); // leaves two empty entries behind
  EXPECT_EQ(s->getMetaDataEntries().size(), 2u);
  EXPECT_FALSE(s->hasEntries());
  // Replaces the null entry under this id; the one for the V count stays null. One entry with a
  // value is enough for hasEntries().
  s->addMetaDataEntry(entry(MX::ImageCountUId, "4"));
  EXPECT_TRUE(s->hasEntries());
  // The null V entry may still be in the map here, so hasEntries() has to look at the values and
  // cannot rely on the map's size.
  s->removeMetaDataEntry(MX::ImageCountUId);
  EXPECT_FALSE(s->hasEntries());
}

TEST(VLNSliceInfo, SettersNeverCreateEntries)
{
  VLNSliceInfo::Pointer s = VLNSliceInfo::New();
  s->addMetaDataEntry(entry(MX::ImageWidthId, "10"));
  // Only the width has an entry, so 100 is stored and 200 is dropped without an error. The getter
  // then fills dims[0] and leaves the caller's -5 in dims[1].
  s->setImagePixelDimensions(100, 200);
  int dims[2] = {-5, -5};
  s->getImagePixelDimensions(dims);
  EXPECT_EQ(dims[0], 100);
  EXPECT_EQ(dims[1], -5);
  // at() would throw for a missing key, so this also shows that the lookup left a null entry under
  // the height id.
  EXPECT_FALSE(s->getMetaDataEntries().at(MX::ImageHeightId));
  // A differently typed entry counts as absent too.
  s->addMetaDataEntry(entry(MX::ImageCountUId, "4"));
  // Built by hand because the mapping would choose the matching type for this id. The U count is
  // still read as 4, while V keeps the caller's -1.
  auto wrongType = std::make_shared<FloatZeissMetaEntry>();
  wrongType->id = MX::ImageCountVId;
  wrongType->value = 9.0f;
  s->addMetaDataEntry(wrongType);
  int xy[2] = {-1, -1};
  s->getTilesXY(xy);
  EXPECT_EQ(xy[0], 4);
  EXPECT_EQ(xy[1], -1);
}

TEST(VLNSliceInfo, AnglesAndGeometry)
{
  VLNSliceInfo::Pointer s = VLNSliceInfo::New();
  // With no angle entry the getter still converts whatever the caller passed in as if it were
  // radians: pi goes in and 180 comes out.
  float deg = static_cast<float>(3.141592653589793);
  s->getRotationAngleDegrees(deg);
  EXPECT_FLOAT_EQ(deg, 180.0f);

  // The entry has to exist before the setter is called, since setters do not create one. The angle
  // is kept in radians, so 90 degrees reads back as pi/2.
  s->addMetaDataEntry(entry(VLN::Slice::RotationAngleRadiansId, "0.0"));
  s->setRotationAngleDegrees(90.0f);
  float rad = 0.0f;
  s->getRotationAngleRadians(rad);
  EXPECT_FLOAT_EQ(rad, static_cast<float>(3.141592653589793 / 2));

  for(int id : {MX::ImageCoordinateUId, MX::ImageCoordinateVId, MX::ScaleWidthId, MX::ScaleHeightId})
  {
    s->addMetaDataEntry(entry(id, "0"));
  }
  // The dimensions must be set before the origin: the record stores the centre, and
  // setImageOrigin() derives it as origin plus half the size. Here U becomes 1234.5 + 300.5 / 2 =
  // 1384.75; with the size still 0 it would be 1234.5.
  s->setRealImageDimensions(300.5f, 120.25f);
  float origin[2] = {1234.5f, -77.75f};
  s->setImageOrigin(origin);
  float back[2] = {0.0f, 0.0f};
  s->getImageOrigin(back);
  EXPECT_FLOAT_EQ(back[0], origin[0]);
  EXPECT_FLOAT_EQ(back[1], origin[1]);
  float centre[2] = {0.0f, 0.0f};
  s->getImageCoordinate(centre);
  EXPECT_FLOAT_EQ(centre[0], 1234.5f + 150.25f);
  // The frame runs from the origin over the full size, so its far V edge is -77.75 + 120.25 =
  // 42.5.
  VLNFrame::Pointer fr = s->getVLNFrame();
  EXPECT_FLOAT_EQ(fr->origin[0], 1234.5f);
  EXPECT_FLOAT_EQ(fr->oppositeOrigin[1], -77.75f + 120.25f);
}

TEST(VLNSliceInfo, ReadsTheSixteenAttributes)
{
  H5Scratch f;
  f.group("/Data/4");
  writeAllSliceAttributes(f, "/Data/4", true);
  VLNSliceInfo::Pointer s = VLNSliceInfo::New();
  s->sliceNumber = 4;
  // Entries from an earlier fill (e.g. the XML reader) all go.
  s->addMetaDataEntry(entry(1537, "title"));
  s->addMetaDataEntry(entry(2817, "3"));
  // Failed reads are reported on standard output, so empty captured text means that no attribute
  // was missed.
  testing::internal::CaptureStdout();
  EXPECT_EQ(VLNSliceInfo::ReadMinimalSliceInfo(f.id(), "/Data/4", s), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // Exactly sixteen entries means the two earlier ones were cleared, not merged; the slice number
  // is no entry and survives the read.
  EXPECT_EQ(s->getMetaDataEntries().size(), 16u);
  EXPECT_EQ(s->getMetaDataEntries().count(1537), 0u);
  EXPECT_EQ(s->sliceNumber, 4);
  float sc[2];
  s->getScaleFactor(sc);
  EXPECT_EQ(sc[0], 0.5f);
  EXPECT_EQ(sc[1], 0.25f);
  EXPECT_EQ(s->getTileCount(), 6);
  float cr[2];
  s->getCenterOfRotation(cr);
  EXPECT_EQ(cr[1], 66.0f);
  float a = 0.0f;
  s->getRotationAngleRadians(a);
  EXPECT_EQ(a, -0.01f);
  std::ostringstream os;
  s->print(os);
  // The origin is not stored but computed from centre and micron size: 10 - 100 / 2 = -40 and 20 -
  // 60 / 2 = -10.
  EXPECT_EQ(os.str(),
            "VLNSliceInfo Class Print----------\nSliceNumber: 4\nTotal Tiles: 6\nTile Count (x,y): 3 x 2\n"
            "Scaling: 0.5, 0.25\nMosaic Pixel Dims: 200 x 240\nMosaic Micron Dims: 100 x 60\n"
            "Mosaic Origin: -40 x -10\nMosaic Center: 10 x 20\n");
}

TEST(VLNSliceInfo, MissingAttributesAreReportedAndCarryTheBuffer)
{
  H5Scratch f;
  f.group("/Data/1");
  writeAllSliceAttributes(f, "/Data/1", false);
  VLNSliceInfo::Pointer s = VLNSliceInfo::New();
  testing::internal::CaptureStdout();
  const int r = VLNSliceInfo::ReadMinimalSliceInfo(f.id(), "/Data/1", s);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_LT(r, 0);
  EXPECT_EQ(countLines(out, "Error reading attribute"), 1);
  // One buffer serves successive float reads and a failed read leaves it untouched, so the message
  // shows 66, the value of CenterOfRotationY read just before.
  EXPECT_NE(out.find("] Error reading attribute RotationAngleRadians with value 66 from data set /Data/1\n"),
            std::string::npos)
      << out;
  float a = 0.0f;
  s->getRotationAngleRadians(a);
  // The entry is still created from the stale buffer, which keeps the count at sixteen. Callers
  // must check the return value, because the record alone does not show that the angle was
  // missing.
  EXPECT_EQ(a, 66.0f);
  EXPECT_EQ(s->getMetaDataEntries().size(), 16u);

  // The first attribute missing: its entry and message show 0.
  H5Scratch g;
  g.group("/Data/2");
  H5Lite::writeScalarAttribute(g.id(), "/Data/2", MX::ImageCoordinateV, 5.0f);
  testing::internal::CaptureStdout();
  // The record from the first half is reused on purpose: its old U coordinate of 10 must not show
  // through.
  EXPECT_LT(VLNSliceInfo::ReadMinimalSliceInfo(g.id(), "/Data/2", s), 0);
  const std::string out2 = testing::internal::GetCapturedStdout();
  EXPECT_NE(out2.find("Error reading attribute ImageCoordinateU with value 0 from data set /Data/2"),
            std::string::npos);
  // One of the sixteen attributes exists, and the read goes on after each failure, so 16 - 1 = 15
  // messages appear.
  EXPECT_EQ(countLines(out2, "Error reading attribute"), 15);
  float c[2];
  s->getImageCoordinate(c);
  EXPECT_EQ(c[0], 0.0f);
  EXPECT_EQ(c[1], 5.0f);
}

TEST(VLNSliceInfo, ReadRestoresHDF5ErrorPrinting)
{
  H5Scratch f;
  f.group("/Data/1");
  H5E_auto2_t before = nullptr;
  void* data = nullptr;
  // HDF5 keeps the error handler as a function plus its client data, so both halves are saved and
  // compared.
  H5Eget_auto2(H5E_DEFAULT, &before, &data);
  VLNSliceInfo::Pointer s = VLNSliceInfo::New();
  testing::internal::CaptureStdout();
  // The group is empty, so the reads fail and the handler must be restored on the failing path
  // too.
  VLNSliceInfo::ReadMinimalSliceInfo(f.id(), "/Data/1", s);
  testing::internal::GetCapturedStdout();
  H5E_auto2_t after = nullptr;
  void* data2 = nullptr;
  H5Eget_auto2(H5E_DEFAULT, &after, &data2);
  EXPECT_EQ(before, after);
  EXPECT_EQ(data, data2);
}

TEST(VLNSliceInfo, WriteStopsAtTheFirstFailure)
{
  H5Scratch f;
  f.group("/Data/1");
  VLNSliceInfo::Pointer s = VLNSliceInfo::New();
  s->addMetaDataEntry(entry(MX::ImageWidthId, "10"));
  s->addMetaDataEntry(entry(MX::ImageHeightId, "20"));
  // Third in id order: an id without a tag name cannot be written.
  auto nameless = std::make_shared<Int32ZeissMetaEntry>();
  nameless->id = 600;
  s->addMetaDataEntry(nameless);
  s->addMetaDataEntry(entry(MX::ScaleFactorForWidthId, "0.5"));
  testing::internal::CaptureStdout();
  EXPECT_EQ(VLNSliceInfo::WriteSliceMetaData(f.id(), "/Data/1", s), -19);
  testing::internal::GetCapturedStdout();
  // Nothing is rolled back: the attributes written before the failure stay, and those with a
  // higher id are not attempted. Entries are written in id order, not in the order they were
  // added.
  EXPECT_TRUE(f.hasAttribute("/Data/1", "ImageWidth"));
  EXPECT_TRUE(f.hasAttribute("/Data/1", "ImageHeight"));
  EXPECT_FALSE(f.hasAttribute("/Data/1", "ScaleFactorForWidth"));
  EXPECT_EQ(f.attributeCount("/Data/1"), 2);

  // Without the failing entry every attribute is written, replacing old ones.
  s->removeMetaDataEntry(600);
  EXPECT_GE(VLNSliceInfo::WriteSliceMetaData(f.id(), "/Data/1", s), 0);
  EXPECT_EQ(f.attributeCount("/Data/1"), 3);
}

// A tile count read from the slice is checked against the tiles its group holds:
// only members named by the plain decimal number count, within [first, first + count).
TEST(VLNSliceInfo, HeldTileIndicesAreTheNumberedMembersInRange)
{
  H5Scratch f;
  const std::string slice = "/Data/4";
  // "07", "+3" and "4x" do not match the plain form of any number and are ignored. "-1" is a plain
  // form and counts once the range reaches below 0. The last two names probe the 32-bit and 64-bit
  // limits.
  for(const char* name : {"0", "1", "2", "5", "07", "+3", "4x", "-1", "2147483647", "9223372036854775807"})
  {
    f.group(slice + "/" + name);
  }
  // A sibling whose name merely starts with the slice's path; it must not disturb the search.
  f.group("/Data/4 other");
  const struct
  {
    // The bounds need 64 bits: first 2147483646 with count 2 ends at 2147483648, beyond a 32-bit
    // int. The end is exclusive, so first 0 with the largest count leaves out the member named
    // 9223372036854775807.
    int64_t first, count;
    std::vector<int64_t> held;
  } cases[] = {
      {0, 6, {0, 1, 2, 5}},
      {0, 3, {0, 1, 2}},
      {1, 4, {1, 2}},
      {0, 0, {}},
      {0, -5, {}},
      {-1, 2, {-1, 0}},
      {0, 2000000000, {0, 1, 2, 5}},
      {2147483646, 2, {2147483647}},
      {-9223372036854775807LL, 9223372036854775807LL, {-1}},
      {0, 9223372036854775807LL, {0, 1, 2, 5, 2147483647}},
  };
  for(const auto& c : cases)
  {
    SCOPED_TRACE(::testing::Message() << "first " << c.first << " count " << c.count);
    // Comparing vectors also checks the order: indices come back in numeric order, with 5 before
    // 2147483647, although the names sort the other way as text.
    EXPECT_EQ(VLNSliceInfo::HeldTileIndices(f.id(), slice, c.first, c.count), c.held);
  }
  // A slice group that does not exist gives an empty list rather than an error.
  EXPECT_TRUE(VLNSliceInfo::HeldTileIndices(f.id(), "/Data/9", 0, 10).empty());
}
