// Rotated export on synthetic archives: the composed run transform, the truncated cut
// start, the exact output size, the unrotated export equal to the slice texture for
// every fraction of a pixel of its padding, and per-slice toolkit failures that do not
// end the run.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>

#include <itkImageIOFactory.h>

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

TEST(RegionOfInterest, StartIsTruncatedTowardZeroNotRounded)
{
  const float scale[2] = {0.5f, 0.5f};
  const float d[2] = {83.0f, 43.2f};
  const double imageOrigin[2] = {100.0, 200.0};
  float start[2];
  int64_t index[2], size[2];
  // Centre of the padded region chosen so that the start lies 2.7 px and -0.3 px from
  // the image origin: ITK's rounding would give 3 and 0 (and -0.6 px would round to -1).
  const float s[2] = {100.0f, 60.0f};
  const float o[2] = {100.0f + 1.35f + 0.5f * d[0] - 0.5f * s[0], 200.0f - 0.15f + 0.5f * d[1] - 0.5f * s[1]};
  computeRegionOfInterest(o, s, d, imageOrigin, scale, start, index, size);
  EXPECT_EQ(index[0], 2);
  EXPECT_EQ(index[1], 0);
  EXPECT_NEAR(start[0], 101.35f, 1e-3);
  EXPECT_EQ(size[0], 166);
  EXPECT_EQ(size[1], 86); // trunc(86.4)
}

TEST(RegionOfInterest, StartWithinFloatErrorOfAWholePixelIsThatPixel)
{
  const float scale[2] = {0.5f, 0.5f};
  const float d[2] = {40.0f, 40.0f};
  const float s[2] = {56.0f, 56.0f};
  const double imageOrigin[2] = {0.0, 0.0};
  // The start lies at o + s/2 - d/2; one pixel or more before the image is outside it.
  auto startIndex = [&](float startPixels) {
    const float o[2] = {startPixels * scale[0] - 0.5f * s[0] + 0.5f * d[0], 0.0f};
    float start[2];
    int64_t index[2], size[2];
    computeRegionOfInterest(o, s, d, imageOrigin, scale, start, index, size);
    EXPECT_EQ(size[0], 80);
    return index[0];
  };
  struct Case
  {
    float startPixels;
    int64_t index;
  } cases[] = {{4.998f, 5}, {5.0f, 5}, {5.9f, 5}, {-0.3f, 0}, {-0.999f, 0}};
  for (const Case& c : cases)
  {
    EXPECT_EQ(startIndex(c.startPixels), c.index) << c.startPixels;
  }
  EXPECT_LT(startIndex(-1.5f), 0);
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
  // A padded region whose centre lies far from the unpadded size: the cut starts left
  // of the resampled image.
  const float o[2] = {truth.originX, truth.originY};
  const float s[2] = {10.0f, 10.0f};
  _mosaicMicronDims[0] = 200.0f;
  _mosaicMicronDims[1] = 200.0f;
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

TEST(TiffIO, FactoryIsRegisteredForWriting)
{
  registerTiffIO();
  registerTiffIO(); // a second call changes nothing
  auto io = itk::ImageIOFactory::CreateImageIO("slice.tif", itk::IOFileModeEnum::WriteMode);
  ASSERT_TRUE(io);
  EXPECT_STREQ(io->GetNameOfClass(), "TIFFImageIO");
}
