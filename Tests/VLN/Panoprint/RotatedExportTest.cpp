// Rotated export on synthetic archives: the composed run transform, where a region's cut
// starts and the padding around it, the exact output size, the unrotated export equal to the slice texture for
// every fraction of a pixel of its padding, and per-slice toolkit failures that do not
// end the run.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>

#include "DVX/DVXFileSystemPath.h"
#include "DVX/H5DVXDataFile.h"
#include "DVX/IDataFile.h"
#include "Support/Archives/SyntheticArchive.h"
#include "VLN/Panoprint/PanoprintPipeline.h"
#include "VLN/SliceModel/VLNSliceInfo.h"
#include "PanoprintTestUtil.h"

using namespace PanoprintRun;
using PanoprintTest::ArchiveSurgery;

namespace
{
class RotatedExport : public ::testing::Test
{
protected:
  void SetUp() override
  {
    VLNTest::SyntheticArchiveSpec layout;
    layout.slices = 3;
    path = dir.file("fix.h5");
    truth = VLNTest::writeSyntheticArchive(path, layout);
  }
  void TearDown() override
  {
    _dataFile.reset();
    combinedTransform = nullptr;
  }

  void startRun()
  {
    _dataFile = H5DVXDataFile::OpenFile(path, true);
    ASSERT_TRUE(_dataFile);
    _dataRecordName = "Zeiss Image";
    combinedTransform = TransformType::New();
    _padding = 0.4f;
  }

  // The command line's per-slice steps, with the slice frame as volume of interest
  // unless sliceFrame is false (then _mosaicOrigin and _mosaicMicronDims hold it).
  int exportSlice(int slice, const std::string& file, std::string* log = nullptr, bool sliceFrame = true)
  {
    auto props = std::make_shared<VLNMosaicExportProperties>();
    props->inputFile = path;
    props->dataRecordName = _dataRecordName;
    props->sliceNumber = slice;
    props->outputFile = file;
    testing::internal::CaptureStdout();
    auto info = prepareSliceExport(props, sliceFrame);
    const int rc = exportMosaic(props, info);
    const std::string out = testing::internal::GetCapturedStdout();
    if (log)
      *log = out;
    return rc;
  }

  void plantRotation(int slice, float angle, float cx, float cy)
  {
    ArchiveSurgery s(path);
    ASSERT_TRUE(s.ok());
    const std::string g = "/Data/" + std::to_string(slice);
    ASSERT_TRUE(s.setFloat(g, "RotationAngleRadians", angle));
    ASSERT_TRUE(s.setFloat(g, "CenterOfRotationX", cx));
    ASSERT_TRUE(s.setFloat(g, "CenterOfRotationY", cy));
  }

  VLNTest::TempDir dir;
  std::string path;
  VLNTest::SyntheticArchiveTruth truth;
};
} // namespace

// A region starts at the pixel of the slice's grid that holds its origin (the whole-pixel
// rule: a hair short of a pixel is that pixel) and is cut there from an image assembled
// whole pixels before it, on the same grid; at 0.5 and 0.37 um/px, the frame origin off
// the micron grid.
namespace
{
SliceGrid gridAt(const float frame[2], float scale)
{
  SliceGrid grid;
  for (int k = 0; k < 2; ++k)
  {
    grid.corner[k] = frame[k];
    grid.frameOrigin[k] = frame[k];
    grid.scale[k] = scale;
  }
  return grid;
}
} // namespace

TEST(RegionOfInterest, StartsAtThePixelThatHoldsTheOrigin)
{
  const float frame[2] = {1234.5f, 876.25f};
  struct Case
  {
    float scale;
    double offset[2];   // the region's origin, pixels from the frame's corner
    int64_t start[2];   // the pixel that holds it
    float micronSize[2];
    int64_t size[2];
  } cases[] = {
      {0.5f, {31.246, 28.412}, {31, 28}, {200.5f, 100.25f}, {401, 200}},
      {0.5f, {0.0, 0.5}, {0, 0}, {10.0f, 10.0f}, {20, 20}},
      {0.5f, {6.97, -0.98}, {7, -1}, {10.0f, 10.0f}, {20, 20}},
      {0.5f, {5.9, -1.5}, {5, -2}, {10.0f, 10.0f}, {20, 20}},
      {0.37f, {42.7, 42.049}, {42, 42}, {307.84f, 159.84f}, {832, 432}},
      {0.37f, {42.96, 0.25}, {43, 0}, {419.0f * 0.37f, 0.37f}, {419, 1}},
      {0.37f, {-3.02, 17.75}, {-3, 17}, {0.3f, 74.0f}, {0, 200}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.scale << " um/px, " << c.offset[0] << ", " << c.offset[1] << " px in");
    const SliceGrid grid = gridAt(frame, c.scale);
    const float origin[2] = {float(frame[0] + c.offset[0] * c.scale), float(frame[1] + c.offset[1] * c.scale)};
    RegionCut cut;
    ASSERT_TRUE(regionOnSliceGrid(grid, origin, c.micronSize, cut));
    // An image assembled 9 and 4 pixels before the region.
    const double image[2] = {frame[0] + (c.start[0] - 9) * double(c.scale), frame[1] + (c.start[1] - 4) * double(c.scale)};
    float point[2];
    int64_t index[2], size[2];
    computeRegionOfInterest(grid, origin, c.micronSize, image, point, index, size);
    for (int k = 0; k < 2; ++k)
    {
      EXPECT_EQ(cut.start[k], c.start[k]) << k;
      EXPECT_EQ(cut.size[k], c.size[k]) << k;
      EXPECT_EQ(size[k], c.size[k]) << k;
      EXPECT_NEAR(point[k], frame[k] + c.start[k] * double(c.scale), 1e-3) << k;
    }
    EXPECT_EQ(index[0], 9);
    EXPECT_EQ(index[1], 4);
  }
  const float nan[2] = {std::nanf(""), 0.0f};
  const float one[2] = {1.0f, 1.0f};
  RegionCut cut;
  EXPECT_FALSE(regionOnSliceGrid(gridAt(frame, 1.0f), nan, one, cut));
  EXPECT_FALSE(regionOnSliceGrid(gridAt(frame, 0.0f), frame, one, cut));
}

// The volume assembled around a region: whole pixels of the slice's grid on each side,
// so that its tiles land where they land in the slice's whole mosaic.
TEST_F(RotatedExport, PaddingIsWholePixelsOfTheSliceGrid)
{
  startRun();
  auto info = VLNSliceInfo::New();
  info->sliceNumber = 1;
  testing::internal::CaptureStdout();
  ASSERT_EQ(master_readSliceInfo(info), 1);
  testing::internal::GetCapturedStdout();
  const float region[2] = {truth.originX + 3.3f, truth.originY + 2.1f};  // 6.6 and 4.2 px in
  const float size[2] = {20.3f, 10.1f};                                 // 40.6 and 20.2 px
  double paddedOrigin[2], paddedSize[2];
  padRegion(info, 0.4f, region, size, paddedOrigin, paddedSize);
  // 6 and 4: the pixels that hold the origin; 40 and 20 pixels, 8 and 4 more each side.
  EXPECT_DOUBLE_EQ(paddedOrigin[0], truth.originX + (6 - 8) * 0.5);
  EXPECT_DOUBLE_EQ(paddedOrigin[1], truth.originY + (4 - 4) * 0.5);
  EXPECT_DOUBLE_EQ(paddedSize[0], (40 + 16) * 0.5);
  EXPECT_DOUBLE_EQ(paddedSize[1], (20 + 8) * 0.5);
  // A padding that is no number pads nothing the assembly could take.
  padRegion(info, std::nanf(""), region, size, paddedOrigin, paddedSize);
  EXPECT_TRUE(std::isnan(paddedSize[0]));
  // A region past any pixel count is padded in proportion, for the assembly to refuse.
  const float huge[2] = {1.0e30f, 10.0f};
  padRegion(info, 0.4f, region, huge, paddedOrigin, paddedSize);
  EXPECT_DOUBLE_EQ(paddedSize[0], double(huge[0]) * (1.0 + double(0.4f)));
}

TEST_F(RotatedExport, UnrotatedExportEqualsTheTexture)
{
  startRun();
  const std::string out = dir.file("s1.tif");
  ASSERT_EQ(exportSlice(1, out), 1);
  const auto img = PanoprintTest::readTiff(out);
  ASSERT_TRUE(img.ok);
  ASSERT_EQ(int(img.width), truth.mosaicWidth);
  ASSERT_EQ(int(img.height), truth.mosaicHeight);
  EXPECT_EQ(img.pixels, truth.slice(1).texture);
  // Angle 0 everywhere: the run transform stays the identity.
  EXPECT_NEAR(combinedTransform->GetAngle(), 0.0, 1e-12);
}

TEST_F(RotatedExport, EveryPaddingFractionExportsTheSourcePixels)
{
  for (const PanoprintTest::PaddingLayout& c : PanoprintTest::paddingLayouts())
  {
    SCOPED_TRACE(c.name());
    truth = VLNTest::writeSyntheticArchive(path, c.archiveLayout());
    const int W = truth.mosaicWidth, H = truth.mosaicHeight;
    const std::vector<uint8_t>& texture = truth.slice(1).texture;

    startRun();
    const std::string whole = dir.file("whole.tif");
    ASSERT_EQ(exportSlice(1, whole), 1);
    const auto img = PanoprintTest::readTiff(whole);
    ASSERT_TRUE(img.ok);
    EXPECT_EQ(PanoprintTest::differingPixels(img.pixels, texture), 0u) << "the slice's own frame";

    // A region 3 and 2 pixels in, 7 and 5 pixels smaller: as W and H run through every
    // remainder of 5, so do its sizes, and its padding through every fifth of a pixel.
    const int x = 3, y = 2, w = W - 7, h = H - 5;
    _mosaicOrigin[0] = truth.originX + x * truth.scaleX;
    _mosaicOrigin[1] = truth.originY + y * truth.scaleY;
    _mosaicMicronDims[0] = w * truth.scaleX;
    _mosaicMicronDims[1] = h * truth.scaleY;
    startRun();
    const std::string part = dir.file("part.tif");
    ASSERT_EQ(exportSlice(1, part, nullptr, false), 1);
    const auto cut = PanoprintTest::readTiff(part);
    ASSERT_TRUE(cut.ok);
    EXPECT_EQ(PanoprintTest::differingPixels(cut.pixels, PanoprintTest::block(texture, W, x, y, w, h)), 0u)
        << "a region inside the slice";
  }
}

TEST_F(RotatedExport, AnglesComposeAboutOneCentre)
{
  const float a = 0.05f, b = -0.02f;
  const float cx = truth.sliceCentreU, cy = truth.sliceCentreV;
  plantRotation(1, a, cx, cy);
  plantRotation(2, b, cx, cy);
  startRun();
  ASSERT_EQ(exportSlice(1, dir.file("s1.tif")), 1);
  EXPECT_NEAR(combinedTransform->GetAngle(), a, 1e-6);
  ASSERT_EQ(exportSlice(2, dir.file("s2.tif")), 1);
  // p -> Rot(a + b)(p - c) + c
  const double t = double(a) + double(b);
  for (const auto& q : {std::array<double, 2>{cx + 30.0, cy - 12.0}, std::array<double, 2>{0.0, 0.0}})
  {
    TransformType::InputPointType p;
    p[0] = q[0];
    p[1] = q[1];
    const auto r = combinedTransform->TransformPoint(p);
    const double ex = std::cos(t) * (q[0] - cx) - std::sin(t) * (q[1] - cy) + cx;
    const double ey = std::sin(t) * (q[0] - cx) + std::cos(t) * (q[1] - cy) + cy;
    EXPECT_NEAR(r[0], ex, 1e-3);
    EXPECT_NEAR(r[1], ey, 1e-3);
  }
  // Exact output size whatever the padding and rotation.
  const auto img = PanoprintTest::readTiff(dir.file("s2.tif"));
  ASSERT_TRUE(img.ok);
  EXPECT_EQ(int(img.width), int(std::trunc(truth.sliceMicronWidth / truth.scaleX)));
  EXPECT_EQ(int(img.height), int(std::trunc(truth.sliceMicronHeight / truth.scaleY)));
}

TEST_F(RotatedExport, FailedMosaicLeavesTheRunTransformAlone)
{
  plantRotation(1, 0.03f, 0.0f, 0.0f);
  startRun();
  ASSERT_EQ(exportSlice(1, dir.file("s1.tif")), 1);
  const auto before = combinedTransform->GetParameters();
  std::string log;
  EXPECT_EQ(exportSlice(9, dir.file("s9.tif"), &log), -1); // no such slice
  EXPECT_FALSE(DVXFileSystemPath::exists(dir.file("s9.tif")));
  const auto after = combinedTransform->GetParameters();
  for (unsigned i = 0; i < before.size(); ++i)
    EXPECT_DOUBLE_EQ(before[i], after[i]);
}

TEST_F(RotatedExport, ToolkitFailureIsOneFailedSliceAndTheRunGoesOn)
{
  startRun();
  std::string log;
  EXPECT_EQ(exportSlice(1, dir.file("no/such/dir/s1.tif"), &log), -1);
  EXPECT_NE(log.find("Slice 1 not exported: "), std::string::npos) << log;
  EXPECT_EQ(exportSlice(2, dir.file("s2.tif")), 1);
  EXPECT_TRUE(PanoprintTest::readTiff(dir.file("s2.tif")).ok);
}

TEST_F(RotatedExport, RegionStartOutsideTheImageIsRejectedButRotationCounts)
{
  plantRotation(1, 0.01f, 0.0f, 0.0f);
  startRun();
  auto props = std::make_shared<VLNMosaicExportProperties>();
  props->dataRecordName = _dataRecordName;
  props->sliceNumber = 1;
  props->outputFile = dir.file("out.tif");
  auto info = VLNSliceInfo::New();
  info->sliceNumber = 1;
  testing::internal::CaptureStdout();
  master_readSliceInfo(info);
  // A volume assembled from the frame's corner for a region that starts 2 microns
  // before it: the cut starts left of the resampled image.
  const float o[2] = {truth.originX, truth.originY};
  const float s[2] = {70.0f, 40.0f};
  _mosaicOrigin[0] = truth.originX - 2.0f;
  _mosaicOrigin[1] = truth.originY;
  _mosaicMicronDims[0] = 60.0f;
  _mosaicMicronDims[1] = 30.0f;
  props->setVoiOrigin(o);
  props->setVoiSize(s);
  const int rc = exportMosaic(props, info);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, -1);
  EXPECT_NE(out.find("ROI Origin: "), std::string::npos) << out;
  EXPECT_NE(out.find("Point is NOT in Image"), std::string::npos);
  EXPECT_NEAR(combinedTransform->GetAngle(), 0.01, 1e-6);
}

// A slice is refused only when its file could show none of it: when the region, carried
// where the run's rotation reads it, misses the slice's frame within the padding.
TEST_F(RotatedExport, RegionOutsideTheMosaicIsRefused)
{
  startRun();
  auto info = VLNSliceInfo::New();
  info->sliceNumber = 2;
  testing::internal::CaptureStdout();
  ASSERT_EQ(master_readSliceInfo(info), 1);
  testing::internal::GetCapturedStdout();
  const float W = truth.sliceMicronWidth;
  struct Case
  {
    const char* name;
    float x, y, w, h;  // the region, microns from the frame's origin
    double angle;      // the run's rotation, about a centre 100 microns below the region
    bool refused;
  } cases[] = {
      {"inside", 10.0f, 10.0f, 20.0f, 10.0f, 0.0, false},
      {"partly left of it", -10.0f, 5.0f, 20.0f, 10.0f, 0.0, false},
      {"touching its right edge", W, 5.0f, 10.0f, 10.0f, 0.0, false},
      {"just right of it, its padding on the frame", W + 1.0f, 5.0f, 10.0f, 10.0f, 0.0, true},
      {"far away", 4000.0f, 3000.0f, 40.0f, 30.0f, 0.0, true},
      {"just right of it, turned onto it", W + 1.0f, 5.0f, 10.0f, 10.0f, -0.03, false},
      {"inside, turned off it", W - 5.0f, 5.0f, 4.0f, 10.0f, 0.06, true},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const float region[2] = {truth.originX + c.x, truth.originY + c.y};
    const float size[2] = {c.w, c.h};
    float padded[2], paddedSize[2];
    for (int k = 0; k < 2; ++k)
    {
      padded[k] = region[k] - 0.2f * size[k];
      paddedSize[k] = 1.4f * size[k];
    }
    auto props = std::make_shared<VLNMosaicExportProperties>();
    props->sliceNumber = 2;
    props->setVoiOrigin(padded);
    props->setVoiSize(paddedSize);
    TransformType::Pointer run = TransformType::New();
    TransformType::InputPointType centre;
    centre[0] = region[0];
    centre[1] = region[1] + 100.0;
    run->SetCenter(centre);
    run->SetAngle(c.angle);
    const std::string line = regionOutsideMosaic(run, info, props, region, size);
    EXPECT_EQ(!line.empty(), c.refused) << line;
    if (c.refused)
    {
      EXPECT_NE(line.find("Slice 2 not exported: the region "), std::string::npos) << line;
      EXPECT_NE(line.find("lies outside slice 2's mosaic"), std::string::npos) << line;
    }
  }
}

TEST_F(RotatedExport, SliceOutsideTheRegionWritesNoFileAndKeepsItsRotation)
{
  plantRotation(1, 0.02f, truth.sliceCentreU, truth.sliceCentreV);
  startRun();
  _mosaicOrigin[0] = 5000.0f;
  _mosaicOrigin[1] = 5000.0f;
  _mosaicMicronDims[0] = 40.0f;
  _mosaicMicronDims[1] = 30.0f;
  std::string log;
  EXPECT_EQ(exportSlice(1, dir.file("far1.tif"), &log, false), -1);
  EXPECT_FALSE(DVXFileSystemPath::exists(dir.file("far1.tif")));
  EXPECT_NE(log.find("lies outside slice 1's mosaic"), std::string::npos) << log;
  // As with any region test, the slice's rotation still counts for the slices after it.
  EXPECT_NEAR(combinedTransform->GetAngle(), 0.02, 1e-6);
}

// The file carries the resolution the pixel size gives.
TEST_F(RotatedExport, TiffResolutionIsThePixelSize)
{
  VLNTest::SyntheticArchiveSpec layout;
  layout.slices = 1;
  layout.scale = 0.37f;
  truth = VLNTest::writeSyntheticArchive(path, layout);
  startRun();
  ASSERT_EQ(exportSlice(1, dir.file("s1.tif")), 1);
  const PanoprintTest::TiffResolution r = PanoprintTest::readResolution(dir.file("s1.tif"));
  ASSERT_TRUE(r.present);
  EXPECT_NEAR(r.x, 10000.0 / 0.37, 0.01);
  EXPECT_NEAR(r.y, 10000.0 / 0.37, 0.01);
  EXPECT_EQ(r.unit, RESUNIT_CENTIMETER);
  // The pixels are still there.
  const auto img = PanoprintTest::readTiff(dir.file("s1.tif"));
  ASSERT_TRUE(img.ok);
  EXPECT_EQ(img.pixels, truth.slice(1).texture);
}
