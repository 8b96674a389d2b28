/* The aligned centre of a tile or a slice: the one reader and writer, and the tile
 * record that writes and reads its centre through them. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "DVX/H5Lite.h"
#include "DVX/H5Utilities.h"
#include "H5Scratch.h"
#include "VLN/SliceModel/VLNAlignedCentre.h"
#include "VLN/SliceModel/ZeissTileInfo.h"
#include "VLN/ZeissMetaData/H5LiteScalar.h"
#include "VLN/ZeissMetaData/ZeissMetaEntry.h"
#include "VLN/ZeissMetaData/ZeissMetaXMLConstants.h"
#include "VLN/ZeissMetaData/ZeissTagMapping.h"

namespace MX = Zeiss::MetaXML;

namespace
{
const std::string k_Slice = "/Data/4";
const std::string k_Tile = "/Data/4/2/Zeiss Image";

bool sameBits(float a, float b)
{
  return std::memcmp(&a, &b, sizeof(float)) == 0;
}

// The stored type of an attribute is a 4-byte float.
bool storedAsFloat(hid_t file, const std::string& path, const std::string& name)
{
  const hid_t attr = H5Aopen_by_name(file, path.c_str(), name.c_str(), H5P_DEFAULT, H5P_DEFAULT);
  if(attr < 0)
  {
    return false;
  }
  const hid_t type = H5Aget_type(attr);
  const bool isFloat = H5Tget_class(type) == H5T_FLOAT && H5Tget_size(type) == 4;
  H5Tclose(type);
  H5Aclose(attr);
  return isFloat;
}

// Replaces the attribute by one of n floats.
void writeFloats(hid_t file, const std::string& path, const std::string& name, int n)
{
  H5Adelete_by_name(file, path.c_str(), name.c_str(), H5P_DEFAULT);
  const hsize_t dims[1] = {static_cast<hsize_t>(n)};
  const hid_t space = H5Screate_simple(1, dims, nullptr);
  const hid_t attr = H5Acreate_by_name(file, path.c_str(), name.c_str(), H5T_NATIVE_FLOAT, space, H5P_DEFAULT,
                                       H5P_DEFAULT, H5P_DEFAULT);
  const float values[2] = {5.0f, 6.0f};
  H5Awrite(attr, H5T_NATIVE_FLOAT, values);
  H5Aclose(attr);
  H5Sclose(space);
}

struct Objects
{
  H5Scratch file;
  Objects()
  {
    file.group(k_Slice);
    file.image(k_Tile, 4, 3);
  }
};
} // namespace

TEST(VLNAlignedCentre, TheAttributesAreTheTagNames)
{
  EXPECT_EQ(VLNAlignedCentre::attribute(0), "ImageCoordinateU");
  EXPECT_EQ(VLNAlignedCentre::attribute(1), "ImageCoordinateV");
}

// A tile's centre and a slice's are written and read back as the very floats given,
// whatever the attribute held before.
TEST(VLNAlignedCentre, WritesAndReadsTheCentreOfATileAndOfASlice)
{
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct
  {
    float u, v;
  } centres[] = {{1013.37f, 2071.9f}, {-2.25e6f, 0.1f}, {-0.0f, 7.0e-6f}, {nan, 3.0f}};
  for(const std::string& path : {k_Tile, k_Slice})
  {
    Objects o;
    const hid_t id = o.file.id();
    // Held before as a double and as an integer: replaced by floats.
    H5Lite::writeScalarAttribute(id, path, MX::ImageCoordinateU, 1.0);
    H5Lite::writeScalarAttribute(id, path, MX::ImageCoordinateV, int32_t(2));
    const int attributes = o.file.attributeCount(path);
    for(const auto& c : centres)
    {
      testing::internal::CaptureStdout();
      const VLNAlignedCentre::Centre stored = VLNAlignedCentre::write(id, path, c.u, c.v);
      const VLNAlignedCentre::Centre read = VLNAlignedCentre::read(id, path);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << path;
      EXPECT_TRUE(stored.whole()) << path << " " << c.u;
      ASSERT_TRUE(read.whole()) << path << " " << c.u;
      EXPECT_TRUE(sameBits(read.at[0], c.u)) << path << " " << read.at[0];
      EXPECT_TRUE(sameBits(read.at[1], c.v)) << path << " " << read.at[1];
      EXPECT_TRUE(sameBits(stored.at[0], c.u) && sameBits(stored.at[1], c.v)) << path;
    }
    EXPECT_TRUE(storedAsFloat(id, path, MX::ImageCoordinateU)) << path;
    EXPECT_TRUE(storedAsFloat(id, path, MX::ImageCoordinateV)) << path;
    // Nothing but the centre is written.
    EXPECT_EQ(o.file.attributeCount(path), attributes) << path;
  }
}

// An axis that does not read is not held and reads as 0, the other axis as stored;
// the reader prints nothing, by path or on the open object.
TEST(VLNAlignedCentre, AnAxisThatDoesNotReadIsNotHeld)
{
  const struct
  {
    const char* what;
    std::function<void(hid_t)> damage;
    bool heldU, heldV;
  } cases[] = {
      {"u missing", [](hid_t f) { H5Adelete_by_name(f, k_Tile.c_str(), "ImageCoordinateU", H5P_DEFAULT); }, false,
       true},
      {"v of two elements", [](hid_t f) { writeFloats(f, k_Tile, "ImageCoordinateV", 2); }, true, false},
      {"u a text", [](hid_t f) { H5Lite::writeStringAttribute(f, k_Tile, "ImageCoordinateU", "12.5"); }, false,
       true},
      {"both missing",
       [](hid_t f) {
         H5Adelete_by_name(f, k_Tile.c_str(), "ImageCoordinateU", H5P_DEFAULT);
         H5Adelete_by_name(f, k_Tile.c_str(), "ImageCoordinateV", H5P_DEFAULT);
       },
       false, false},
  };
  H5Utilities::ErrorPrintingOff quiet;
  for(const auto& c : cases)
  {
    Objects o;
    const hid_t id = o.file.id();
    ASSERT_TRUE(VLNAlignedCentre::write(id, k_Tile, 40.5f, -12.25f).whole());
    c.damage(id);
    testing::internal::CaptureStdout();
    const VLNAlignedCentre::Centre byPath = VLNAlignedCentre::read(id, k_Tile);
    const hid_t dataset = H5Dopen2(id, k_Tile.c_str(), H5P_DEFAULT);
    const VLNAlignedCentre::Centre open = VLNAlignedCentre::read(dataset);
    H5Dclose(dataset);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.what;
    for(const VLNAlignedCentre::Centre& read : {byPath, open})
    {
      EXPECT_EQ(read.held[0], c.heldU) << c.what;
      EXPECT_EQ(read.held[1], c.heldV) << c.what;
      EXPECT_EQ(read.whole(), c.heldU && c.heldV) << c.what;
      EXPECT_EQ(read.at[0], c.heldU ? 40.5f : 0.0f) << c.what;
      EXPECT_EQ(read.at[1], c.heldV ? -12.25f : 0.0f) << c.what;
    }
  }
  // No object there: nothing is held, and a write creates nothing.
  Objects o;
  EXPECT_FALSE(VLNAlignedCentre::read(o.file.id(), "/Data/4/9/Zeiss Image").held[0]);
  EXPECT_FALSE(VLNAlignedCentre::read(o.file.id(), "/Data/4/9/Zeiss Image").held[1]);
  EXPECT_FALSE(VLNAlignedCentre::read(hid_t(-1)).held[0]);
  testing::internal::CaptureStdout();
  const VLNAlignedCentre::Centre none = VLNAlignedCentre::write(o.file.id(), "/Data/4/9/Zeiss Image", 1.0f, 2.0f);
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(none.held[0] || none.held[1]);
  EXPECT_FALSE(H5Lexists(o.file.id(), "/Data/4/9", H5P_DEFAULT) > 0);
}

// A write the archive refuses is not held, and the file keeps the centre it had.
TEST(VLNAlignedCentre, ARefusedWriteIsNotHeld)
{
  Objects o;
  ASSERT_TRUE(VLNAlignedCentre::write(o.file.id(), k_Tile, 3.5f, 4.5f).whole());
  o.file.reopenReadOnly();
  H5Utilities::ErrorPrintingOff quiet;
  testing::internal::CaptureStdout();
  const VLNAlignedCentre::Centre refused = VLNAlignedCentre::write(o.file.id(), k_Tile, 30.5f, 40.5f);
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(refused.held[0]);
  EXPECT_FALSE(refused.held[1]);
  EXPECT_FALSE(refused.whole());
  o.file.reopenReadOnly();
  const VLNAlignedCentre::Centre kept = VLNAlignedCentre::read(o.file.id(), k_Tile);
  EXPECT_TRUE(kept.whole());
  EXPECT_EQ(kept.at[0], 3.5f);
  EXPECT_EQ(kept.at[1], 4.5f);
}

namespace
{
ZeissTileInfo::Pointer recordWith(const std::vector<std::pair<int32_t, std::string>>& values)
{
  ZeissTileInfo::Pointer t = ZeissTileInfo::New();
  for(const auto& v : values)
  {
    t->addMetaDataEntry(ZeissTagMapping::instance()->metaDataForId(v.first, v.second));
  }
  return t;
}
} // namespace

// The import's tile record writes its centre through the writer of centres: as the
// entries did, a record holding only one axis writes that one alone, and a refused
// write is said in the entries' own words.
TEST(VLNAlignedCentre, TheTileRecordWritesItsCentreAsItsEntriesDid)
{
  {
    Objects o;
    ZeissTileInfo::Pointer t = recordWith(
        {{MX::ImageCoordinateUId, "100.5"}, {MX::ImageCoordinateVId, "-7.25"}, {MX::ImageOrgCoordinateUId, "101"}});
    EXPECT_GE(ZeissTileInfo::WriteZeissTileInfo(o.file.id(), k_Tile, t), 0);
    const VLNAlignedCentre::Centre c = VLNAlignedCentre::read(o.file.id(), k_Tile);
    EXPECT_TRUE(c.whole());
    EXPECT_EQ(c.at[0], 100.5f);
    EXPECT_EQ(c.at[1], -7.25f);
    EXPECT_TRUE(storedAsFloat(o.file.id(), k_Tile, MX::ImageOrgCoordinateU));
  }
  {
    Objects o;
    ZeissTileInfo::Pointer t = recordWith({{MX::ImageCoordinateUId, "100.5"}});
    EXPECT_GE(ZeissTileInfo::WriteZeissTileInfo(o.file.id(), k_Tile, t), 0);
    EXPECT_TRUE(o.file.hasAttribute(k_Tile, MX::ImageCoordinateU));
    EXPECT_FALSE(o.file.hasAttribute(k_Tile, MX::ImageCoordinateV));
  }
  {
    Objects o;
    o.file.reopenReadOnly();
    ZeissTileInfo::Pointer t = recordWith(
        {{MX::ImageCoordinateUId, "100.5"}, {MX::ImageCoordinateVId, "-7.25"}, {MX::ImageOrgCoordinateUId, "101"}});
    H5Utilities::ErrorPrintingOff quiet;
    testing::internal::CaptureStdout();
    ZeissTileInfo::WriteZeissTileInfo(o.file.id(), k_Tile, t);
    const std::string out = testing::internal::GetCapturedStdout();
    for(const char* line : {"] Error writing attribute ImageCoordinateU with value 100.5 to data set ",
                                   "] Error writing attribute ImageCoordinateV with value -7.25 to data set ",
                                   "] Error writing attribute ImageOrgCoordinateU with value 101 to data set "})
    {
      EXPECT_NE(out.find(std::string(line) + k_Tile + "\n"), std::string::npos) << line << "\n" << out;
    }
  }
}

// The record reads its centre through the reader of centres: an axis that does not
// read is logged and read as 0, the other kept.
TEST(VLNAlignedCentre, TheTileRecordReadsItsCentreAxisByAxis)
{
  Objects o;
  const hid_t id = o.file.id();
  ASSERT_TRUE(VLNAlignedCentre::write(id, k_Tile, 40.5f, -12.25f).whole());
  writeFloats(id, k_Tile, MX::ImageCoordinateV, 2);
  ZeissTileInfo::Pointer t = ZeissTileInfo::New();
  H5Utilities::ErrorPrintingOff quiet;
  testing::internal::CaptureStdout();
  EXPECT_GE(ZeissTileInfo::ReadMinimalZeissTileInfo(id, k_Tile, t), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("] Error reading attribute ImageCoordinateV with value 0 from data set " + k_Tile + "\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("ImageCoordinateU"), std::string::npos) << out;
  float centre[2] = {1.0f, 1.0f};
  t->getAsAligned(centre);
  EXPECT_EQ(centre[0], 40.5f);
  EXPECT_EQ(centre[1], 0.0f);
}
