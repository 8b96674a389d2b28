/* A slice's stored values checked before use: the presence of its group, values that
 * are not numbers or out of range, a grid that disagrees with its count, a count past
 * the tiles it holds, a size its tiles cannot cover, and each tile's image, centre and
 * place in the slice's frame. */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "DVX/DVXConstants.h"
#include "DVX/DVXDataDimension.h"
#include "DVX/DVXDataModel.h"
#include "DVX/DVXDataRecord.h"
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

// A stored value past what a specimen on a stage can mean is refused like one that is
// no number, named with its slice, the attribute, the value and the bounds; the bounds
// themselves (as the nearest floats) are usable.
TEST(VLNSliceChecks, ValuesOutsideWhatAStageCanMeanAreNamed)
{
  const float pi = 3.14159265358979f;
  const struct
  {
    std::string attribute;
    float value;
    std::string expected;  // "" when usable
  } cases[] = {
      {MX::ScaleFactorForWidth, 1.0e30f, "\"ScaleFactorForWidth\" is 1.00000002e+30 (outside 1e-05 to 10000 um per pixel)"},
      {MX::ScaleFactorForHeight, 1.0e30f, "\"ScaleFactorForHeight\" is 1.00000002e+30 (outside 1e-05 to 10000 um"},
      {MX::ScaleFactorForWidth, 1.0e-6f, "\"ScaleFactorForWidth\" is 9.99999997e-07 (outside 1e-05 to 10000 um"},
      {MX::ScaleFactorForHeight, 10001.0f, "\"ScaleFactorForHeight\" is 10001 (outside 1e-05 to 10000 um per pixel)"},
      {MX::ImageCoordinateU, 1.0e30f, "\"ImageCoordinateU\" is 1.00000002e+30 (outside -10000000 to 10000000 um)"},
      {MX::ImageCoordinateU, -1.0e30f, "\"ImageCoordinateU\" is -1.00000002e+30 (outside -10000000 to 10000000 um)"},
      {MX::ImageCoordinateV, 1.5e7f, "\"ImageCoordinateV\" is 15000000 (outside -10000000 to 10000000 um)"},
      {VLN::Slice::RotationAngleRadians, 1.0e30f,
       "\"RotationAngleRadians\" is 1.00000002e+30 (outside -3.14159265 to 3.14159265 radians)"},
      {VLN::Slice::RotationAngleRadians, -3.2f, "\"RotationAngleRadians\" is -3.20000005 (outside -3.14159265"},
      {VLN::Slice::CenterOfRotationX, 1.0e30f, "\"CenterOfRotationX\" is 1.00000002e+30 (outside -10000000 to 10000000 um)"},
      {VLN::Slice::CenterOfRotationY, -2.0e7f, "\"CenterOfRotationY\" is -20000000 (outside -10000000 to 10000000 um)"},
      {MX::ScaleFactorForWidth, 1.0e-5f, ""},
      {MX::ScaleFactorForHeight, 1.0e4f, ""},
      {MX::ImageCoordinateU, -1.0e7f, ""},
      {VLN::Slice::RotationAngleRadians, pi, ""},
      {VLN::Slice::RotationAngleRadians, -pi, ""},
      {VLN::Slice::CenterOfRotationX, 1.0e7f, ""},
  };
  for (const auto& c : cases)
  {
    H5Scratch f;
    writeSlice(f, "/Data/7");
    H5Lite::writeScalarAttribute(f.id(), "/Data/7", c.attribute, c.value);
    VLNSliceInfo::Pointer info = read(f, "/Data/7", 7);
    const std::string why = VLNSliceChecks::unusableValue(*info);
    if (c.expected.empty())
    {
      EXPECT_EQ(why, "") << c.attribute << " = " << c.value;
      continue;
    }
    EXPECT_EQ(why.rfind("Slice 7 cannot be used: its " + c.expected, 0), 0u) << c.attribute << ": " << why;
    // The rotation alone, as the export checks it before composing the turn.
    const bool rotation = c.attribute == VLN::Slice::RotationAngleRadians ||
                          c.attribute == VLN::Slice::CenterOfRotationX || c.attribute == VLN::Slice::CenterOfRotationY;
    EXPECT_EQ(VLNSliceChecks::unusableRotation(*info), rotation ? why : "") << c.attribute;
  }
}

// A tile's position, as taken or aligned: finite and within the stage's bounds
// (a position past them used to pass as long as it was a number).
TEST(VLNSliceChecks, ATilePositionThatIsNoNumberOrOffAnyStageIsNamed)
{
  EXPECT_EQ(VLNSliceChecks::unusableTakenPosition(2, 1, 1234.5f, -876.25f), "");
  EXPECT_EQ(VLNSliceChecks::unusableTakenPosition(2, 1, -1.0e7f, 1.0e7f), "");
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(VLNSliceChecks::unusableTakenPosition(2, 1, nan, 5.0f),
            "Slice 2 cannot be used: its tile 1's \"ImageOrgCoordinateU\" is nan (not a finite number)");
  EXPECT_EQ(VLNSliceChecks::unusableTakenPosition(7, 12, 5.0f, -inf),
            "Slice 7 cannot be used: its tile 12's \"ImageOrgCoordinateV\" is -inf (not a finite number)");
  EXPECT_EQ(VLNSliceChecks::unusableTakenPosition(2, 1, 1.0e30f, 5.0f),
            "Slice 2 cannot be used: its tile 1's \"ImageOrgCoordinateU\" is 1.00000002e+30 (outside -10000000 to "
            "10000000 um)");
  EXPECT_NE(VLNSliceChecks::unusableTakenPosition(2, 1, -3.0e38f, 3.0e38f).find("\"ImageOrgCoordinateU\" is -3"),
            std::string::npos);
  EXPECT_EQ(VLNSliceChecks::unusableAlignedPosition(3, 4, 12.5f, -2.0e7f),
            "Slice 3 cannot be used: its tile 4's \"ImageCoordinateV\" is -20000000 (outside -10000000 to 10000000 "
            "um)");
  EXPECT_EQ(VLNSliceChecks::unusableAlignedPosition(3, 4, 12.5f, -1.0e7f), "");
}

// Two tiles of one slice whose stored images differ in size: one reason, in the words
// the tile alignment gives for a pair and the export for a slice.
TEST(VLNSliceChecks, TilesOfDifferentSizesAreNamedInOneWording)
{
  EXPECT_EQ(VLNSliceChecks::tileSizesDiffer(0, 24, 16, 3, 24, 16), "");
  EXPECT_EQ(VLNSliceChecks::tileSizesDiffer(0, 24, 16, 3, 2, 2),
            "the tile sizes differ (tile 0 is 24x16, tile 3 is 2x2 pixels)");
  EXPECT_EQ(VLNSliceChecks::differentTileSizes(2, 0, 24, 16, 3, 24, 16), "");
  EXPECT_EQ(VLNSliceChecks::differentTileSizes(2, 0, 24, 16, 3, 24, 15),
            "Slice 2 cannot be used: the tile sizes differ (tile 0 is 24x16, tile 3 is 24x15 pixels)");
}

namespace
{
// Slice 2 of writeSlice (160 x 80 px at 0.37 um/px, its frame's corner at the centre less
// half the size) with its 3 x 2 tiles of 64 x 48 px laid 48 and 32 px apart, each with
// its aligned centre and the microscope's "ImageWidth"/"ImageHeight".
void writeTiles(H5Scratch& f, const std::string& slice)
{
  const double corner[2] = {1234.567 - 80 * 0.37, 876.321 - 40 * 0.37};
  for (int t = 0; t < 6; ++t)
  {
    const std::string path = slice + "/" + std::to_string(t) + "/Zeiss Image";
    f.image(path, 64, 48);
    const int column = t / 3 == 0 ? t % 3 : 2 - t % 3;
    const int row = t / 3;
    H5Lite::writeScalarAttribute(f.id(), path, MX::ImageCoordinateU, float(corner[0] + (48 * column + 32) * 0.37));
    H5Lite::writeScalarAttribute(f.id(), path, MX::ImageCoordinateV, float(corner[1] + (32 * row + 24) * 0.37));
    H5Lite::writeScalarAttribute(f.id(), path, MX::ImageWidth, int32_t(64));
    H5Lite::writeScalarAttribute(f.id(), path, MX::ImageHeight, int32_t(48));
  }
}
} // namespace

// The one check of a slice and its tiles that the export, the working volume and the
// rotation registration refuse by: one damage at a time, named with the slice, the tile
// and the value.
TEST(VLNSliceChecks, ASliceAndItsTilesAreCheckedBeforeUse)
{
  H5Scratch scratch;
  writeSlice(scratch, "/Data/2");
  writeTiles(scratch, "/Data/2");
  IDataModel::Pointer model = DVXDataModel::New(0.4f, DVX::DVXCurrentFileType, VLN::DefaultDataRoot);
  IDataRecord::Pointer record = DVXDataRecord::New(0, "Zeiss Image", "Zeiss Image");
  {
    VLNSliceInfo::Pointer info = VLNSliceInfo::New();
    info->sliceNumber = 2;
    std::vector<VLNSliceChecks::TileFacts> tiles;
    ASSERT_EQ(VLNSliceChecks::unusableSlice(scratch.id(), "/Data/2", model, record, info, &tiles), "");
    ASSERT_EQ(tiles.size(), 6u);
    EXPECT_EQ(tiles[4].index, 4);
    EXPECT_EQ(tiles[4].path, "/Data/2/4/Zeiss Image");
    EXPECT_EQ(tiles[4].width, 64);
    EXPECT_EQ(tiles[4].coverHeight, 48);
    EXPECT_NEAR(tiles[4].u, 1234.567 - 80 * 0.37 + (48 + 32) * 0.37, 1e-3);
  }
  {
    VLNSliceInfo::Pointer info = VLNSliceInfo::New();
    info->sliceNumber = 3;
    EXPECT_EQ(VLNSliceChecks::unusableSlice(scratch.id(), "/Data/3", model, record, info), "Slice 3 is not in the archive");
  }
  const struct
  {
    const char* what;
    std::function<void(H5Scratch&)> damage;
    std::string line; // ending in "(": a tile outside the frame, its rectangle and the frame's follow
  } cases[] = {
      {"a centre that is no number",
       [](H5Scratch& f) { H5Lite::writeScalarAttribute(f.id(), "/Data/2/2/Zeiss Image", MX::ImageCoordinateU, kNaN); },
       "Slice 2 cannot be used: its tile 2's \"ImageCoordinateU\" is nan (not a finite number)"},
      {"a centre far off the frame",
       [](H5Scratch& f) { H5Lite::writeScalarAttribute(f.id(), "/Data/2/5/Zeiss Image", MX::ImageCoordinateV, 1.0e6f); },
       "Slice 2 cannot be used: its tile 5 ("},
      {"a centre off any stage",
       [](H5Scratch& f) { H5Lite::writeScalarAttribute(f.id(), "/Data/2/5/Zeiss Image", MX::ImageCoordinateV, 1.0e30f); },
       "Slice 2 cannot be used: its tile 5's \"ImageCoordinateV\" is 1.00000002e+30 (outside -10000000 to 10000000 "
       "um)"},
      {"a tile image smaller than the others",
       [](H5Scratch& f) {
         H5Ldelete(f.id(), "/Data/2/3/Zeiss Image", H5P_DEFAULT);
         f.image("/Data/2/3/Zeiss Image", 2, 2);
       },
       "Slice 2 cannot be used: the tile sizes differ (tile 0 is 64x48, tile 3 is 2x2 pixels)"},
      {"a slice centre that puts its frame off its tiles",
       [](H5Scratch& f) { H5Lite::writeScalarAttribute(f.id(), "/Data/2", MX::ImageCoordinateU, -0.0f); },
       "Slice 2 cannot be used: its tile 0 ("},
      {"a pixel size that makes the frame a speck off its tiles",
       [](H5Scratch& f) {
         H5Lite::writeScalarAttribute(f.id(), "/Data/2", MX::ScaleFactorForWidth, 2.0e-5f);
         H5Lite::writeScalarAttribute(f.id(), "/Data/2", MX::ScaleFactorForHeight, 2.0e-5f);
         H5Lite::writeScalarAttribute(f.id(), "/Data/2", MX::ScaleWidth, 160 * 2.0e-5f);
         H5Lite::writeScalarAttribute(f.id(), "/Data/2", MX::ScaleHeight, 80 * 2.0e-5f);
       },
       "Slice 2 cannot be used: its tile 0 ("},
      {"an image larger than the slice",
       [](H5Scratch& f) {
         H5Ldelete(f.id(), "/Data/2/3/Zeiss Image", H5P_DEFAULT);
         f.image("/Data/2/3/Zeiss Image", 200, 48);
       },
       "Slice 2 cannot be used: the image of its tile 3 (/Data/2/3/Zeiss Image) is 200 x 48 pixels, larger than the "
       "slice's mosaic of 160 x 80 pixels"},
      {"a size its tiles cannot cover",
       [](H5Scratch& f) { H5Lite::writeScalarAttribute(f.id(), "/Data/2", MX::ScaleWidth, 5.0e7f); },
       "Slice 2 cannot be used: its \"ScaleWidth\" is 50000000 (more than its 3 tiles of 64 pixels"},
  };
  for (const auto& c : cases)
  {
    H5Scratch f;
    writeSlice(f, "/Data/2");
    writeTiles(f, "/Data/2");
    c.damage(f);
    VLNSliceInfo::Pointer info = VLNSliceInfo::New();
    info->sliceNumber = 2;
    std::vector<VLNSliceChecks::TileFacts> tiles(1);
    const std::string why = VLNSliceChecks::unusableSlice(f.id(), "/Data/2", model, record, info, &tiles);
    EXPECT_NE(why.find(c.line), std::string::npos) << c.what << ": " << why;
    if (c.line.back() == '(')
    {
      EXPECT_NE(why.find(") lies wholly outside its frame ("), std::string::npos) << c.what << ": " << why;
    }
    EXPECT_TRUE(tiles.empty()) << c.what;
  }
}

// The tiles of a slice are numbered from 0: a tile dimension that starts elsewhere is
// refused by the check every program takes, whichever tiles the slice holds, and no
// tile number is made past it (INT_MAX plus the tiles would overflow an int).
TEST(VLNSliceChecks, ATileDimensionThatDoesNotStartAtZeroIsNamed)
{
  H5Scratch f;
  writeSlice(f, "/Data/2");
  writeTiles(f, "/Data/2");
  IDataRecord::Pointer record = DVXDataRecord::New(0, "Zeiss Image", "Zeiss Image");
  const struct
  {
    int32_t start;
    const char* line;
  } cases[] = {
      {0, ""},
      {1, "Slice 2 cannot be used: the archive's \"Tile Index\" dimension starts at 1 (the tiles of a slice are "
          "numbered from 0)"},
      {-1, "Slice 2 cannot be used: the archive's \"Tile Index\" dimension starts at -1 (the tiles of a slice are "
           "numbered from 0)"},
      {std::numeric_limits<int32_t>::max(),
       "Slice 2 cannot be used: the archive's \"Tile Index\" dimension starts at 2147483647 (the tiles of a slice "
       "are numbered from 0)"},
  };
  for (const auto& c : cases)
  {
    IDataModel::Pointer model = DVXDataModel::New(0.4f, DVX::DVXCurrentFileType, VLN::DefaultDataRoot);
    model->addDataDimension(DVXDataDimension::New(VLN::SliceDimName, VLN::SliceDimName, 0, 1, 2, 2, 1, 1));
    // Only the start is read.
    model->addDataDimension(DVXDataDimension::New(VLN::TileDimName, VLN::TileDimName, 1, 6, c.start, c.start, 1, 1));
    VLNSliceInfo::Pointer info = read(f, "/Data/2", 2);
    std::vector<int64_t> held = {99};
    EXPECT_EQ(VLNSliceChecks::heldTiles(f.id(), "/Data/2", model, *info, held), c.line) << c.start;
    EXPECT_EQ(held.size(), c.line[0] ? 0u : 6u) << c.start;
    std::vector<VLNSliceChecks::TileFacts> tiles;
    EXPECT_EQ(VLNSliceChecks::unusableSlice(f.id(), "/Data/2", model, record, info, &tiles), c.line) << c.start;
  }
  // Tiles the slice lacks are named as before.
  IDataModel::Pointer model = DVXDataModel::New(0.4f, DVX::DVXCurrentFileType, VLN::DefaultDataRoot);
  H5Ldelete(f.id(), "/Data/2/5", H5P_DEFAULT);
  VLNSliceInfo::Pointer info = read(f, "/Data/2", 2);
  std::vector<int64_t> held;
  EXPECT_EQ(VLNSliceChecks::heldTiles(f.id(), "/Data/2", model, *info, held),
            "Slice 2 cannot be used: its \"ImageCountRaw\" is 6 (the slice holds 5 of them)");
  EXPECT_TRUE(held.empty());
}

// A crop at import keeps a tile's "ImageWidth"/"ImageHeight" at the microscope's size
// while its stored image shrinks: what the tile covers is the larger of the two, so that
// a slice imported with a crop passes the size check, and a size no tiles could fill is
// still refused.
TEST(VLNSliceChecks, ACroppedTileCoversWhatTheMicroscopeTook)
{
  H5Scratch f;
  writeSlice(f, "/Data/1");
  // 3 x 2 tiles of 320 x 240 with 64 and 48 px shared, cropped to 120 x 120 at 0.5 um/px.
  H5Lite::writeScalarAttribute(f.id(), "/Data/1", MX::ScaleFactorForWidth, 0.5f);
  H5Lite::writeScalarAttribute(f.id(), "/Data/1", MX::ScaleFactorForHeight, 0.5f);
  H5Lite::writeScalarAttribute(f.id(), "/Data/1", MX::ScaleWidth, 416.0f);
  H5Lite::writeScalarAttribute(f.id(), "/Data/1", MX::ScaleHeight, 216.0f);
  f.image("/Data/1/0/Zeiss Image", 120, 120);
  H5Lite::writeScalarAttribute(f.id(), "/Data/1/0/Zeiss Image", MX::ImageWidth, int32_t(320));
  H5Lite::writeScalarAttribute(f.id(), "/Data/1/0/Zeiss Image", MX::ImageHeight, int32_t(240));
  int64_t w = 0, h = 0;
  VLNSliceChecks::tileCover(f.id(), "/Data/1/0/Zeiss Image", 120, 120, w, h);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
  VLNSliceInfo::Pointer info = read(f, "/Data/1", 1);
  EXPECT_NE(VLNSliceChecks::unfillableSize(*info, 120, 120), "") << "the stored image alone cannot cover it";
  EXPECT_EQ(VLNSliceChecks::unfillableSize(*info, w, h), "");
  info->setRealImageDimensions(5.0e7f, 216.0f);
  EXPECT_NE(VLNSliceChecks::unfillableSize(*info, w, h).find("\"ScaleWidth\" is 50000000 (more than its 3 tiles of 320"),
            std::string::npos);

  // Attributes that do not read, or are no size, leave the stored image's.
  f.image("/Data/1/1/Zeiss Image", 120, 120);
  H5Lite::writeScalarAttribute(f.id(), "/Data/1/1/Zeiss Image", MX::ImageWidth, int32_t(-5));
  VLNSliceChecks::tileCover(f.id(), "/Data/1/1/Zeiss Image", 120, 120, w, h);
  EXPECT_EQ(w, 120);
  EXPECT_EQ(h, 120);
  // Larger than the microscope's (a tile stored at full size): the stored image's.
  VLNSliceChecks::tileCover(f.id(), "/Data/1/0/Zeiss Image", 400, 100, w, h);
  EXPECT_EQ(w, 400);
  EXPECT_EQ(h, 240);
}
