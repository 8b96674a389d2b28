// Working volume of a slice range: intersection of the slice frames, the progress
// calls, the log lines, the slices left out (by the export's own check of a slice and
// its tiles), its size in pixels and the failure roads (no slice left, no overlap, bad
// step).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DVX/H5DVXDataFile.h"
#include "DVX/IDataDimension.h"
#include "DVX/IDataFile.h"
#include "DVX/IDataModel.h"
#include "Support/Archives/SyntheticArchive.h"
#include "VLN/Panoprint/IVLNProgress.h"
#include "VLN/Panoprint/Panoprint.h"
#include "VLN/SliceModel/VLNFrame.h"
#include "PanoprintTestUtil.h"

using PanoprintTest::ArchiveSurgery;
using PanoprintTest::countOf;

namespace
{
class RecordingProgress : public IVLNProgress
{
public:
  void setMessage(const std::string& m) override { messages.push_back(m); }
  void cancelProcess() override { cancelled = true; }
  bool isCancelled() override { return cancelled; }
  void setProgress(float v) override { progress.push_back(v); }
  void finished() override { ++finishedCalls; }

  std::vector<std::string> messages;
  std::vector<float> progress;
  int finishedCalls = 0;
  bool cancelled = false;
};

class WorkingVolume : public ::testing::Test
{
protected:
  void SetUp() override
  {
    VLNTest::SyntheticArchiveSpec layout;
    layout.slices = 3;
    layout.firstSlice = 0;
    layout.nx = 1;
    layout.ny = 1;
    path = dir.file("frames.h5");
    VLNTest::writeSyntheticArchive(path, layout);
    setFrame(0, 0, 0, 100, 80);
    setFrame(1, 10, -5, 105, 70);
    setFrame(2, -3, 4, 98, 90);
  }

  // The slice's frame, its tile moved with it (a slice the export can use).
  void setFrame(int slice, float x0, float y0, float x1, float y1, float scale = 0.5f)
  {
    ArchiveSurgery s(path);
    ASSERT_TRUE(PanoprintTest::frameSlice(s, slice, x0, y0, x1, y1, scale));
  }

  std::shared_ptr<VLNFrame> run(int start, int end, std::shared_ptr<IVLNProgress> progress, std::string& log)
  {
    PanoprintTest::LogCapture capture(dir.file("wv.log"));
    testing::internal::CaptureStdout();
    auto frame = Panoprint::ComputeWorkingVolume(path, start, end, progress);
    testing::internal::GetCapturedStdout();
    log = capture.text();
    return frame;
  }

  VLNTest::TempDir dir;
  std::string path;
};

void expectFrame(const std::shared_ptr<VLNFrame>& f, float x0, float y0, float x1, float y1)
{
  ASSERT_TRUE(f);
  EXPECT_FLOAT_EQ(f->origin[0], x0);
  EXPECT_FLOAT_EQ(f->origin[1], y0);
  EXPECT_FLOAT_EQ(f->oppositeOrigin[0], x1);
  EXPECT_FLOAT_EQ(f->oppositeOrigin[1], y1);
}
} // namespace

TEST_F(WorkingVolume, ThreeFramesIntersect)
{
  auto sink = std::make_shared<RecordingProgress>();
  std::string log;
  auto frame = run(0, 2, sink, log);
  expectFrame(frame, 10, 4, 98, 70);
  EXPECT_EQ(sink->progress, (std::vector<float>{1.0f, 2.0f}));
  EXPECT_EQ(sink->finishedCalls, 0);
  ASSERT_EQ(sink->messages.size(), 1u);
  std::ostringstream expected;
  frame->printSelf(expected);
  EXPECT_EQ(sink->messages[0], expected.str());
  EXPECT_EQ(countOf(log, "Slice 1 of 2"), 1u) << log;
  EXPECT_EQ(countOf(log, "Slice 2 of 2"), 1u);

  // Without a sink: the same result and lines.
  std::string log2;
  expectFrame(run(0, 2, nullptr, log2), 10, 4, 98, 70);
  EXPECT_EQ(countOf(log2, "Slice "), 2u);
}

TEST_F(WorkingVolume, SingleSliceRange)
{
  for (int end : {0, -3})
  {
    auto sink = std::make_shared<RecordingProgress>();
    std::string log;
    expectFrame(run(0, end, sink, log), 0, 0, 100, 80);
    EXPECT_TRUE(sink->progress.empty());
    EXPECT_EQ(sink->messages.size(), 1u);
    EXPECT_EQ(countOf(log, "Slice "), 0u);
  }
}

// A slice not in the archive, one whose attributes cannot be read and one the export
// refuses for its values or its tiles are each named once and left out; the volume is
// that of the others, and the report lists the slices left out.
TEST_F(WorkingVolume, SlicesThatCannotBeUsedAreLeftOutAndNamed)
{
  const struct
  {
    const char* what;
    std::function<bool(ArchiveSurgery&)> damage;
    const char* line;
  } cases[] = {
      {"not in the archive", [](ArchiveSurgery& s) { return s.removeLink("/Data/1"); }, "Slice 1 is not in the archive"},
      {"attribute unreadable", [](ArchiveSurgery& s) { return s.removeAttribute("/Data/1", "ScaleWidth"); },
       "Slice 1 cannot be used: its attributes cannot be read"},
      {"scale 0", [](ArchiveSurgery& s) { return s.setFloat("/Data/1", "ScaleFactorForHeight", 0.0f); },
       "Slice 1 cannot be used: its \"ScaleFactorForHeight\" is 0 (it must be above 0)"},
      {"scale not a number", [](ArchiveSurgery& s) { return s.setFloat("/Data/1", "ScaleFactorForWidth", std::nanf("")); },
       "Slice 1 cannot be used: its \"ScaleFactorForWidth\" is nan (not a finite number)"},
      {"a size its tiles cannot cover", [](ArchiveSurgery& s) { return s.setFloat("/Data/1", "ScaleHeight", 5.0e7f); },
       "Slice 1 cannot be used: its \"ScaleHeight\" is 50000000 (more than its 1 tiles of 150 pixels"},
      {"its tile off its frame",
       [](ArchiveSurgery& s) { return s.setFloat("/Data/1/0/Zeiss Image", "ImageCoordinateU", 3.0e4f); },
       "Slice 1 cannot be used: its tile 0 ("},
  };
  for (const auto& c : cases)
  {
    SetUp();
    {
      ArchiveSurgery s(path);
      ASSERT_TRUE(s.ok());
      ASSERT_TRUE(c.damage(s)) << c.what;
    }
    auto sink = std::make_shared<RecordingProgress>();
    PanoprintTest::LogCapture capture(dir.file("wv.log"));
    testing::internal::CaptureStdout();
    WorkingVolumeReport report;
    auto frame = Panoprint::ComputeWorkingVolume(path, 0, 2, sink, &report);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string log = capture.text();
    // Slices 0 and 2: (0, 0)-(100, 80) and (-3, 4)-(98, 90).
    expectFrame(frame, 0, 4, 98, 80);
    EXPECT_EQ(countOf(log, c.line), 1u) << c.what << "\n" << log;
    EXPECT_EQ(report.slicesLeftOut, std::vector<int>{1}) << c.what;
    EXPECT_EQ(report.slicesVisited, 3) << c.what;
    EXPECT_EQ(sink->progress, (std::vector<float>{1.0f, 2.0f})) << c.what;
    EXPECT_EQ(sink->finishedCalls, 0) << c.what;
    EXPECT_EQ(sink->messages.size(), 1u) << c.what;
  }

  // The first slice left out: the volume starts from the next one.
  SetUp();
  {
    ArchiveSurgery s(path);
    ASSERT_TRUE(s.removeLink("/Data/0"));
  }
  std::string log;
  expectFrame(run(0, 2, nullptr, log), 10, 4, 98, 70);
  EXPECT_EQ(countOf(log, "Slice 0 is not in the archive"), 1u) << log;

  // None left: no volume, and the end is reported.
  {
    ArchiveSurgery s(path);
    ASSERT_TRUE(s.removeLink("/Data/1"));
    ASSERT_TRUE(s.removeLink("/Data/2"));
  }
  auto sink = std::make_shared<RecordingProgress>();
  EXPECT_FALSE(run(0, 2, sink, log));
  EXPECT_EQ(countOf(log, "can be used: no working volume"), 1u) << log;
  EXPECT_EQ(sink->finishedCalls, 1);
}

// The size in pixels by the rule the exports size their images with: 307.84 um at 0.37 um
// per pixel is 832 pixels (a float quotient truncated gave 831), and frames near 1e5 um
// are intersected in double precision.
TEST_F(WorkingVolume, PixelsFollowTheExportsRule)
{
  const struct
  {
    float scale;
    float x0, y0;
    int pixels[2];
  } cases[] = {{0.37f, 0.0f, 0.0f, {832, 432}}, {0.37f, 98765.4321f, 54321.0987f, {832, 432}},
               {0.5f, 1234.5f, 876.25f, {615, 319}}};
  for (const auto& c : cases)
  {
    SetUp();
    // Stored as the import stores a slice: its size in microns and its centre.
    const double w = c.pixels[0] * double(c.scale), h = c.pixels[1] * double(c.scale);
    for (int slice = 0; slice < 3; ++slice)
    {
      ArchiveSurgery s(path);
      ASSERT_TRUE(PanoprintTest::frameSlice(s, slice, c.x0, c.y0, c.x0 + w, c.y0 + h, c.scale));
      const std::string g = "/Data/" + std::to_string(slice);
      ASSERT_TRUE(s.setFloat(g, "ScaleWidth", float(w)));
      ASSERT_TRUE(s.setFloat(g, "ScaleHeight", float(h)));
      ASSERT_TRUE(s.setFloat(g, "ImageCoordinateU", float(c.x0 + 0.5 * w)));
      ASSERT_TRUE(s.setFloat(g, "ImageCoordinateV", float(c.y0 + 0.5 * h)));
    }
    PanoprintTest::LogCapture capture(dir.file("wv.log"));
    WorkingVolumeReport report;
    ASSERT_TRUE(Panoprint::ComputeWorkingVolume(path, 0, 2, nullptr, &report)) << capture.text();
    EXPECT_EQ(report.pixels[0], c.pixels[0]) << c.scale << " at " << c.x0;
    EXPECT_EQ(report.pixels[1], c.pixels[1]) << c.scale << " at " << c.x0;
    EXPECT_FLOAT_EQ(report.scale[0], c.scale);
  }
}

TEST_F(WorkingVolume, SlicesThatStopOverlappingEndTheRun)
{
  setFrame(2, 500, 500, 600, 600);
  auto sink = std::make_shared<RecordingProgress>();
  std::string log;
  EXPECT_FALSE(run(0, 2, sink, log));
  EXPECT_NE(log.find("Slice 2 does not overlap"), std::string::npos) << log;
  EXPECT_EQ(sink->finishedCalls, 1);
  EXPECT_TRUE(sink->messages.empty());
}

TEST_F(WorkingVolume, UnopenableArchive)
{
  auto sink = std::make_shared<RecordingProgress>();
  PanoprintTest::LogCapture capture(dir.file("wv.log"));
  EXPECT_FALSE(Panoprint::ComputeWorkingVolume(dir.file("missing.h5"), 0, 2, sink));
  const std::string log = capture.text();
  EXPECT_NE(log.find("Could NOT open dvx file for reading: " + dir.file("missing.h5")), std::string::npos);
  EXPECT_EQ(sink->finishedCalls, 1);
}

TEST_F(WorkingVolume, NonPositiveIncrementStepsByOne)
{
  {
    IDataFile::Pointer file = H5DVXDataFile::OpenFile(path, false);
    ASSERT_TRUE(file);
    file->getDataModel()->getDataDimension(0)->setIncrement(0);
    ASSERT_GE(file->writeDataModel(), 0);
    file->closeFile(false);
  }
  {
    IDataFile::Pointer file = H5DVXDataFile::OpenFile(path, true);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->getDataModel()->getDataDimension(0)->getIncrement(), 0);
  }
  auto sink = std::make_shared<RecordingProgress>();
  std::string log;
  expectFrame(run(0, 2, sink, log), 10, 4, 98, 70);
  EXPECT_EQ(sink->progress, (std::vector<float>{1.0f, 2.0f}));
}
