// Post-step: region classification into the augment image, the unchanged
// grey copy, the companion file names and the report of failed writes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "SegmoraTestUtil.h"
#include "VLN/Segmora/SegmoraPostStep.h"
#include "VLN/Segmora/SegmoraThreadParameters.h"
#include "VLN/Segmora/VLNSegmentationData.h"
#include "VLN/SliceModel/VLNMosaic.h"

using SegmoraTestUtil::TempDir;

namespace
{

// Builds the smallest record the tests hand to na: a grey and a label mosaic of the same size.
// Both vectors must hold w * h bytes, row by row. The inputs pointer of the parameters stays
// empty, so na has to manage with the two images alone.
std::shared_ptr<SegmoraThreadParameters> makeRecord(int w, int h, const std::vector<std::uint8_t>& grey,
                                                    const std::vector<std::uint8_t>& labels)
{
  auto data = std::make_shared<VLNSegmentationData>();
  data->inputMosaic.reset(new VLNMosaic);
  data->inputMosaic->initializeImageWithSourceData(grey.data(), w, h, false);
  data->labelMosaic.reset(new VLNMosaic);
  data->labelMosaic->initializeImageWithSourceData(labels.data(), w, h, false);
  auto params = std::make_shared<SegmoraThreadParameters>();
  params->segmentationData = data;
  return params;
}

// Runs the post-step quietly and returns the augment image.
std::vector<std::uint8_t> augmentOf(int w, int h, const std::vector<std::uint8_t>& grey,
                                    const std::vector<std::uint8_t>& labels)
{
  // The directory has to outlive the read in the return statement, because the augment image
  // exists only as a file in it.
  TempDir dir;
  testing::internal::CaptureStdout();
  const int status = na(makeRecord(w, h, grey, labels), dir.file("seg.tif"));
  const std::string out = testing::internal::GetCapturedStdout();
  // EXPECT is used because the ASSERT macros cannot return from a function that has a result. If
  // the step failed, readGreyTiff gives an empty vector, and the caller's comparison fails as
  // well.
  EXPECT_EQ(status, 0) << out;
  return SegmoraTestUtil::readGreyTiff(dir.file("seg_AUGMENT.tif"));
}

} // namespace

TEST(SegmoraPostStep, RegionsArePaintedByWeightedMean)
{
  // Row 0: an isolated labelled pixel. Row 2: a region 140/170 (-> 255) and
  // a region 140/150 (-> 140). Row 4: two pixels touching only diagonally.
  const int w = 6, h = 6;
  // Unlabelled pixels keep grey 100, which is not zero, so the zeros expected outside the regions
  // come from the missing label and not from a dark input.
  std::vector<std::uint8_t> labels(w * h, 0), grey(w * h, 100);
  labels[0 * w + 2] = 127;
  grey[0 * w + 2] = 250;
  labels[2 * w + 0] = 255;
  labels[2 * w + 1] = 127;
  grey[2 * w + 0] = 140;
  grey[2 * w + 1] = 170;
  labels[2 * w + 3] = 255;
  labels[2 * w + 4] = 255;
  grey[2 * w + 3] = 140;
  grey[2 * w + 4] = 150;
  labels[4 * w + 1] = 255;
  labels[5 * w + 2] = 255;
  std::vector<std::uint8_t> expected(w * h, 0);
  // A region of one pixel is painted 2 whatever its brightness: grey 250 here gives the same value
  // as the grey 100 of the two diagonal pixels further down.
  expected[0 * w + 2] = 2;
  // The plain means of the two regions are 155 and 145. The brighter one is painted 255 in both of
  // its pixels, the other 140, which is not its plain mean.
  expected[2 * w + 0] = 255;
  expected[2 * w + 1] = 255;
  expected[2 * w + 3] = 140;
  expected[2 * w + 4] = 140;
  // Touching at a corner does not join pixels. Each of the two is a region of its own and gets the
  // single-pixel value.
  expected[4 * w + 1] = 2;
  expected[5 * w + 2] = 2;
  EXPECT_EQ(augmentOf(w, h, grey, labels), expected);
}

TEST(SegmoraPostStep, AllClassesCountAlikeAndThresholdIsInclusiveWeighted)
{
  // One region across two classes, every grey value exactly 160: each counts
  // as 184, so the region becomes 255.
  const std::vector<std::uint8_t> labels = {127, 255, 255, 0, 0, 127};
  // In the 3 x 2 layout the top row is labelled 127, 255, 255 and the last pixel of the bottom row
  // 127. The region thus crosses a class change once sideways and once downwards.
  const std::vector<std::uint8_t> grey = {160, 160, 160, 0, 0, 160};
  EXPECT_EQ(augmentOf(3, 2, grey, labels), (std::vector<std::uint8_t>{255, 255, 255, 0, 0, 255}));
}

TEST(SegmoraPostStep, NoLabelledPixelGivesZeroAugment)
{
  // Grey 200 is bright enough to show up if background were painted, so the all-zero result
  // depends on the labels alone.
  EXPECT_EQ(augmentOf(4, 3, std::vector<std::uint8_t>(12, 200), std::vector<std::uint8_t>(12, 0)),
            std::vector<std::uint8_t>(12, 0));
}

TEST(SegmoraPostStep, HistAdjustmentHoldsTheGreyInput)
{
  TempDir dir;
  std::vector<std::uint8_t> grey(20 * 10), labels(20 * 10);
  for (size_t i = 0; i < grey.size(); ++i)
  {
    // The product is cut to eight bits, so the values run over the grey range again and again: i =
    // 36 gives 252 and i = 37 gives 3.
    grey[i] = static_cast<std::uint8_t>(i * 7);
    // Columns 0, 5, 10 and 15 of each row are background. The copy must hold their grey values
    // too, so masking by label would show as a difference.
    labels[i] = (i % 5 == 0) ? 0 : 255;
  }
  testing::internal::CaptureStdout();
  const int status = na(makeRecord(20, 10, grey, labels), dir.file("out.tif"));
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("Running New Algorithm....\n"), std::string::npos);
  EXPECT_NE(out.find("Running New Algorithm.... Done\n"), std::string::npos);
  int w = 0, h = 0;
  EXPECT_EQ(SegmoraTestUtil::readGreyTiff(dir.file("out_HIST_ADJUSTMENT.tif"), &w, &h), grey);
  EXPECT_EQ(w, 20);
  EXPECT_EQ(h, 10);
}

TEST(SegmoraPostStep, CompanionNames)
{
  struct Case
  {
    const char* output;
    const char* augment;
  };
  const Case cases[] = {
      {"out/seg.tif", "out/seg_AUGMENT.tif"},
      {"seg.tif", "seg_AUGMENT.tif"},
      {"/seg.tif", "/seg_AUGMENT.tif"},
      {"/data/run.7/slice.0012.tif", "/data/run.7/slice.0012_AUGMENT.tif"},
      {"a/b/noext", "a/b/noext_AUGMENT.tif"},
  };
  for (const Case& c : cases)
  {
    // Only the text after the last dot of the file name is replaced: slice.0012.tif keeps .0012,
    // the dot in the directory run.7 is left alone, and a name without an extension just gets the
    // suffix appended.
    EXPECT_EQ(SegmoraPostStep::companionFileName(c.output, "_AUGMENT.tif"), c.augment) << c.output;
  }
  EXPECT_EQ(SegmoraPostStep::companionFileName("out/seg.tif", "_HIST_ADJUSTMENT.tif"),
            "out/seg_HIST_ADJUSTMENT.tif");
}

// A bare output name puts the companions into the working directory.
TEST(SegmoraPostStep, BareOutputNameWritesIntoWorkingDirectory)
{
  TempDir dir;
  // The working directory belongs to the whole process. It is saved here and put back before the
  // results are checked, since later tests would otherwise inherit a directory meant for this test
  // alone.
  char previous[4096];
  ASSERT_TRUE(getcwd(previous, sizeof(previous)));
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  testing::internal::CaptureStdout();
  const int status = na(makeRecord(2, 2, {200, 200, 200, 200}, {255, 255, 0, 0}), "seg.tif");
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(SegmoraTestUtil::fileExists(dir.file("seg_AUGMENT.tif")));
  EXPECT_TRUE(SegmoraTestUtil::fileExists(dir.file("seg_HIST_ADJUSTMENT.tif")));
}

// A writer failure is reported instead of escaping as an exception.
TEST(SegmoraPostStep, FailedWriteIsReported)
{
  TempDir dir;
  testing::internal::CaptureStdout();
  // The directory "missing" is never created, so the images cannot be written there.
  const int status = na(makeRecord(2, 2, {1, 2, 3, 4}, {255, 0, 0, 255}), dir.file("missing/seg.tif"));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, -1);
  EXPECT_NE(out.find("Error writing the post-step images"), std::string::npos) << out;
  EXPECT_EQ(out.find("Running New Algorithm.... Done"), std::string::npos);

  // A record without images is refused, not dereferenced.
  auto empty = std::make_shared<SegmoraThreadParameters>();
  // The record itself is present but both of its mosaic pointers are empty, so a check of
  // segmentationData alone would not be enough for na to refuse it.
  empty->segmentationData = std::make_shared<VLNSegmentationData>();
  testing::internal::CaptureStdout();
  EXPECT_EQ(na(empty, dir.file("seg.tif")), -1);
  testing::internal::GetCapturedStdout();
}
