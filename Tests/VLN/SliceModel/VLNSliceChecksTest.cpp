/* A slice's stored values checked before use: the presence of its group, values that
 * are not numbers or out of range, a grid that disagrees with its count, a count past
 * the tiles it holds, and a size its tiles cannot cover. */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "H5Scratch.h"
#include "VLN/SliceModel/VLNSliceChecks.h"
#include "VLN/SliceModel/VLNSliceInfo.h"
#include "VLN/ZeissMetaData/H5LiteScalar.h"
#include "VLN/ZeissMetaData/VLNConstants.h"

namespace MX = Zeiss::MetaXML;

namespace
{
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// A slice of 3 x 2 tiles of 64 x 48 px at 0.37 um/px, 160 x 80 px in all.
void writeSlice(H5Scratch& f, const std::string& path)
{
  const hid_t id = f.id();
  f.group(path);
  H5Lite::writeScalarAttribute(id, path, MX::ImageCoordinateU, 1234.567f);
  H5Lite::writeScalarAttribute(id, path, MX::ImageCoordinateV, 876.321f);
  H5Lite::writeScalarAttribute(id, path, MX::ImageOrgCoordinateU, 1234.567f);
  H5Lite::writeScalarAttribute(id, path, MX::ImageOrgCoordinateV, 876.321f);
  H5Lite::writeScalarAttribute(id, path, MX::ScaleFactorForWidth, 0.37f);
  H5Lite::writeScalarAttribute(id, path, MX::ScaleFactorForHeight, 0.37f);
  H5Lite::writeScalarAttribute(id, path, MX::ScaleWidth, 160 * 0.37f);
  H5Lite::writeScalarAttribute(id, path, MX::ScaleHeight, 80 * 0.37f);
  H5Lite::writeScalarAttribute(id, path, MX::ImageWidth, int32_t(160));
  H5Lite::writeScalarAttribute(id, path, MX::ImageHeight, int32_t(80));
  H5Lite::writeScalarAttribute(id, path, MX::ImageCountU, int32_t(3));
  H5Lite::writeScalarAttribute(id, path, MX::ImageCountV, int32_t(2));
  H5Lite::writeScalarAttribute(id, path, MX::ImageCountRaw, int32_t(6));
  H5Lite::writeScalarAttribute(id, path, VLN::Slice::CenterOfRotationX, 1234.567f);
  H5Lite::writeScalarAttribute(id, path, VLN::Slice::CenterOfRotationY, 876.321f);
  H5Lite::writeScalarAttribute(id, path, VLN::Slice::RotationAngleRadians, 0.0f);
}

VLNSliceInfo::Pointer read(H5Scratch& f, const std::string& path, int slice)
{
  VLNSliceInfo::Pointer info = VLNSliceInfo::New();
  info->sliceNumber = slice;
  EXPECT_EQ(VLNSliceInfo::ReadMinimalSliceInfo(f.id(), path, info), 1);
  return info;
}
} // namespace

TEST(VLNSliceChecks, ASliceIsInTheArchiveOnlyAsAGroup)
{
  H5Scratch f;
  writeSlice(f, "/Data/2");
  f.image("/Data/2/0/Zeiss Image", 64, 48);
  EXPECT_TRUE(VLNSliceChecks::isInArchive(f.id(), "/Data/2"));
  EXPECT_FALSE(VLNSliceChecks::isInArchive(f.id(), "/Data/3"));
  EXPECT_FALSE(VLNSliceChecks::isInArchive(f.id(), "/Nothing/3"));
  EXPECT_FALSE(VLNSliceChecks::isInArchive(f.id(), "/Data/2/0/Zeiss Image")) << "a dataset is no slice";
  EXPECT_FALSE(VLNSliceChecks::isInArchive(-1, "/Data/2"));
  EXPECT_EQ(VLNSliceChecks::notInArchive(3), "Slice 3 is not in the archive");
}

TEST(VLNSliceChecks, AnUntouchedSliceIsUsable)
{
  H5Scratch f;
  writeSlice(f, "/Data/1");
  VLNSliceInfo::Pointer info = read(f, "/Data/1", 1);
  EXPECT_EQ(VLNSliceChecks::unusableValue(*info), "");
  EXPECT_EQ(VLNSliceChecks::unfillableSize(*info, 64, 48), "");
}

// One value altered at a time: each is named with its slice and its value.
TEST(VLNSliceChecks, ValuesThatCannotBeUsedAreNamed)
{
  const struct
  {
    std::string attribute;
    float floatValue;
    int32_t intValue;
    bool isInt;
    std::string expected;
  } cases[] = {
      {MX::ScaleFactorForWidth, 0.0f, 0, false, "\"ScaleFactorForWidth\" is 0 (it must be above 0)"},
      {MX::ScaleFactorForHeight, kNaN, 0, false, "\"ScaleFactorForHeight\" is nan (not a finite number)"},
      {MX::ScaleFactorForWidth, -0.37f, 0, false, "\"ScaleFactorForWidth\" is -0.370000005 (it must be above 0)"},
      {MX::ScaleWidth, kInf, 0, false, "\"ScaleWidth\" is inf (not a finite number)"},
      {MX::ScaleHeight, 0.0f, 0, false, "\"ScaleHeight\" is 0 (it must be above 0)"},
      {MX::ImageCoordinateU, kNaN, 0, false, "\"ImageCoordinateU\" is nan"},
      {VLN::Slice::RotationAngleRadians, kInf, 0, false, "\"RotationAngleRadians\" is inf (not a finite number)"},
      {VLN::Slice::RotationAngleRadians, -kInf, 0, false, "\"RotationAngleRadians\" is -inf"},
      {VLN::Slice::CenterOfRotationY, kNaN, 0, false, "\"CenterOfRotationY\" is nan"},
      {MX::ImageCountU, 0.0f, 0, true, "\"ImageCountU\" is 0"},
      {MX::ImageCountV, 0.0f, -3, true, "\"ImageCountV\" is -3"},
      {MX::ImageCountU, 0.0f, 100000, true, "\"ImageCountRaw\" is 6 (its tile grid"},
      {MX::ImageCountU, 0.0f, 2, true, "\"ImageCountU\" x \"ImageCountV\" is 2 x 2 = 4 tiles"},
      {MX::ImageCountRaw, 0.0f, 2000000000, true, "\"ImageCountRaw\" is 2000000000"},
  };
  for (const auto& c : cases)
  {
    H5Scratch f;
    writeSlice(f, "/Data/7");
    if (c.isInt)
    {
      if (c.attribute == MX::ImageCountU && c.intValue == 2) { H5Lite::writeScalarAttribute(f.id(), "/Data/7", MX::ImageCountV, int32_t(2)); }
      H5Lite::writeScalarAttribute(f.id(), "/Data/7", c.attribute, c.intValue);
    }
    else
    {
      H5Lite::writeScalarAttribute(f.id(), "/Data/7", c.attribute, c.floatValue);
    }
    VLNSliceInfo::Pointer info = read(f, "/Data/7", 7);
    const std::string why = VLNSliceChecks::unusableValue(*info);
    EXPECT_NE(why.find("Slice 7 cannot be used: its "), std::string::npos) << c.attribute << ": " << why;
    EXPECT_NE(why.find(c.expected), std::string::npos) << c.attribute << ": " << why;
  }
}

TEST(VLNSliceChecks, ASizeBeyondWhatItsTilesCoverIsNamed)
{
  H5Scratch f;
  writeSlice(f, "/Data/1");
  VLNSliceInfo::Pointer info = read(f, "/Data/1", 1);
  // Four tiles of 64 px side by side reach 256 px: a slice of 256 px still passes.
  info->setRealImageDimensions(256 * 0.37f, 80 * 0.37f);
  EXPECT_EQ(VLNSliceChecks::unfillableSize(*info, 64, 48), "");
  info->setRealImageDimensions(5e7f, 80 * 0.37f);
  const std::string wide = VLNSliceChecks::unfillableSize(*info, 64, 48);
  EXPECT_NE(wide.find("Slice 1 cannot be used: its \"ScaleWidth\" is 50000000 (more than its 3 tiles of 64 "
                      "pixels at 0.370000005 um per pixel can cover)"),
            std::string::npos)
      << wide;
  info->setRealImageDimensions(160 * 0.37f, 4 * 48 * 0.37f);
  EXPECT_NE(VLNSliceChecks::unfillableSize(*info, 64, 48).find("\"ScaleHeight\""), std::string::npos);
  // A resized archive's tiles are smaller in pixels but cover the same microns.
  info->setRealImageDimensions(160 * 0.37f, 80 * 0.37f);
  info->setScaleFactor(0.74f, 0.74f);
  EXPECT_EQ(VLNSliceChecks::unfillableSize(*info, 32, 24), "");
}

TEST(VLNSliceChecks, ACountPastTheTilesHeldIsNamed)
{
  H5Scratch f;
  writeSlice(f, "/Data/4");
  VLNSliceInfo::Pointer info = read(f, "/Data/4", 4);
  EXPECT_EQ(VLNSliceChecks::tilesMissing(*info, 6), "");
  EXPECT_EQ(VLNSliceChecks::tilesMissing(*info, 7), "");
  EXPECT_EQ(VLNSliceChecks::tilesMissing(*info, 5),
            "Slice 4 cannot be used: its \"ImageCountRaw\" is 6 (the slice holds 5 of them)");
}

// A tile's stored image is placed only as one plane of at least 1 x 1 pixels;
// otherwise the line names the slice, the tile, its dataset and what it holds.
TEST(VLNSliceChecks, ATileImageThatCannotBePlacedIsNamed)
{
  H5Scratch f;
  writeSlice(f, "/Data/2");
  f.image("/Data/2/0/Zeiss Image", 64, 48);
  f.group("/Data/2/1");
  f.group("/Data/2/2");
  auto dataset = [&](const std::string& path, std::vector<hsize_t> dims) {
    const hid_t space = H5Screate_simple(int(dims.size()), dims.data(), nullptr);
    const hid_t ds = H5Dcreate2(f.id(), path.c_str(), H5T_NATIVE_UCHAR, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    H5Dclose(ds);
    H5Sclose(space);
  };
  dataset("/Data/2/1/Zeiss Image", {48, 64, 3});
  dataset("/Data/2/2/Zeiss Image", {0, 64});
  const struct
  {
    int tile;
    std::string expected;  // "" when usable
  } cases[] = {
      {0, ""},
      {1, "Slice 2 cannot be used: the image of its tile 1 (/Data/2/1/Zeiss Image) is 64 x 48 x 3 pixels (a tile "
          "image is one plane of at least 1 x 1 pixels)"},
      {2, "Slice 2 cannot be used: the image of its tile 2 (/Data/2/2/Zeiss Image) is 64 x 0 x 1 pixels"},
      {3, "Slice 2 cannot be used: the image of its tile 3 (/Data/2/3/Zeiss Image) cannot be read"},
  };
  for (const auto& c : cases)
  {
    int64_t width = -1, height = -1;
    const std::string path = "/Data/2/" + std::to_string(c.tile) + "/Zeiss Image";
    const std::string why = VLNSliceChecks::unusableTileImage(f.id(), path, 2, c.tile, width, height);
    if (c.expected.empty())
    {
      EXPECT_EQ(why, "");
      EXPECT_EQ(width, 64);
      EXPECT_EQ(height, 48);
    }
    else
    {
      EXPECT_NE(why.find(c.expected), std::string::npos) << c.tile << ": " << why;
      EXPECT_EQ(width, -1) << c.tile;
    }
  }
}

TEST(VLNSliceChecks, ATilePositionAsTakenThatIsNoNumberIsNamed)
{
  EXPECT_EQ(VLNSliceChecks::unusableTakenPosition(2, 1, 1234.5f, -876.25f), "");
  EXPECT_EQ(VLNSliceChecks::unusableTakenPosition(2, 1, -3.0e38f, 3.0e38f), "");
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(VLNSliceChecks::unusableTakenPosition(2, 1, nan, 5.0f),
            "Slice 2 cannot be used: the \"ImageOrgCoordinateU\" of its tile 1 is nan (not a finite number)");
  EXPECT_EQ(VLNSliceChecks::unusableTakenPosition(7, 12, 5.0f, -inf),
            "Slice 7 cannot be used: the \"ImageOrgCoordinateV\" of its tile 12 is -inf (not a finite number)");
}
