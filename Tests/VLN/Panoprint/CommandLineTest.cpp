// The Panoprint program run on generated archives: the roads and exit statuses as a
// table, the files it writes, and the export recovering the known slice textures for
// every fraction of a pixel of its padding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "DVX/DVXDataDimension.h"
#include "DVX/DVXDataModel.h"
#include "DVX/DVXFileSystemPath.h"
#include "DVX/H5DVXDataFile.h"
#include "Support/Archives/SyntheticArchive.h"
#include "PanoprintTestUtil.h"

using PanoprintTest::countOf;
using PanoprintTest::runProgram;

namespace
{
class PanoprintProgram : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    dir = new VLNTest::TempDir();
    VLNTest::SyntheticArchiveSpec layout;
    layout.slices = 3;
    archive = dir->file("fix.h5");
    truth = new VLNTest::SyntheticArchiveTruth(VLNTest::writeSyntheticArchive(archive, layout));

    // The same slices with a planted rotation of slice 3 against slice 2, stored as
    // the rotation registration would.
    VLNTest::SyntheticArchiveSpec rotated = layout;
    rotated.rotations.resize(2);
    rotated.rotations[1].angleRadians = -0.08;
    rotated.texture.octaves = 2; // smooth enough for linear interpolation to stay close
    rotated.storePlantedRotations = true;
    rotatedArchive = dir->file("rotated.h5");
    rotatedTruth = new VLNTest::SyntheticArchiveTruth(VLNTest::writeSyntheticArchive(rotatedArchive, rotated));

    // A model without any data record.
    noRecords = dir->file("norecords.h5");
    IDataModel::Pointer model = DVXDataModel::New(0.4f, "DVX", "Data");
    model->addDataDimension(DVXDataDimension::New("Slice", "Slice", 0, 1, 1, 1, 1, 1));
    IDataFile::Pointer f = H5DVXDataFile::CreateFileWithModel(noRecords, model);
    if (f)
      f->closeFile(false);
  }
  static void TearDownTestSuite()
  {
    delete truth;
    delete rotatedTruth;
    delete dir;
  }

  PanoprintTest::RunResult run(const std::vector<std::string>& args)
  {
    return runProgram("Panoprint", args, dir->file("stdout.txt"));
  }

  static VLNTest::TempDir* dir;
  static std::string archive, rotatedArchive, noRecords;
  static VLNTest::SyntheticArchiveTruth* truth;
  static VLNTest::SyntheticArchiveTruth* rotatedTruth;
};
VLNTest::TempDir* PanoprintProgram::dir = nullptr;
std::string PanoprintProgram::archive;
std::string PanoprintProgram::rotatedArchive;
std::string PanoprintProgram::noRecords;
VLNTest::SyntheticArchiveTruth* PanoprintProgram::truth = nullptr;
VLNTest::SyntheticArchiveTruth* PanoprintProgram::rotatedTruth = nullptr;

double meanAbsDiff(const PanoprintTest::TiffImage& a, const std::vector<uint8_t>& b, int margin)
{
  double sum = 0;
  size_t n = 0;
  for (uint32_t y = margin; y + margin < a.height; ++y)
    for (uint32_t x = margin; x + margin < a.width; ++x)
    {
      sum += std::abs(int(a.at(x, y)) - int(b[size_t(y) * a.width + x]));
      ++n;
    }
  return n ? sum / n : 1e9;
}
} // namespace

TEST_F(PanoprintProgram, RoadsAndExitStatuses)
{
  const std::string unknown = "** Unknown Arguments. Displaying help listing instead. **";
  struct Case
  {
    std::vector<std::string> args;
    int exitCode;
    std::string mustShow;
  };
  const std::string missing = dir->file("missing.h5");
  const std::vector<Case> cases = {
      {{}, 0, "Required Parameters"},
      {{"--help"}, 0, "Produce help message"},
      {{"--bogus"}, 1, unknown},
      {{"-s", "notanumber"}, 1, unknown},
      {{"-i"}, 1, unknown},
      {{"-L", archive}, 0, "  Zeiss Image"},
      {{"-L", archive, "-i", missing, "--working_volume"}, 0, "Data Records in File:"},
      {{"-i", archive, "-s", "1", "-e", "3", "--working_volume"}, 0, "VLNFrame Properties"},
      {{"-i", missing, "-s", "1", "-e", "3", "--working_volume"}, 1, "No working volume"},
      // A range without a slice exports nothing and says so; a whole run says so too.
      {{"-i", archive, "-s", "3", "-e", "2", "-o", dir->file("empty")}, 1,
       "The slice range is empty: the start slice 3 is after the end slice 2. Nothing exported."},
      {{"-i", archive, "-s", "3", "-e", "2", "--working_volume"}, 1,
       "The slice range is empty: the start slice 3 is after the end slice 2. No working volume."},
      {{"-i", archive, "-s", "1", "-e", "2", "-o", dir->file("whole")}, 0, "2 of 2 slices of 1 to 2 were exported"},
      // A run that cannot start ends with 1, as the README says.
      {{"-i", missing, "-s", "1", "-e", "1"}, 1,
       "Error Opening DVX Data File: '" + missing + "' (The file does not exist: " + missing + ")."},
      {{"-i", archive, "-s", "1", "-e", "1", "--voiOrigin", "-x", "1000", "-y", "2000", "-o", dir->file("v")},
       1,
       "needs both --voiOrigin and --voiSize"},
      {{"-i", archive, "-s", "1", "-e", "1", "--voiSize", "-w", "10", "-h", "10", "-o", dir->file("v")},
       1,
       "needs both --voiOrigin and --voiSize"},
      // A volume of interest that is no region cannot start the run; the value is named.
      {{"-i", archive, "-s", "1", "-e", "1", "--voiOrigin", "-x", "1000", "-y", "inf", "--voiSize", "-w", "10", "-h",
        "10", "-o", dir->file("v")},
       1,
       "The volume of interest's origin y (--originy) inf is not a finite number. Nothing exported."},
      {{"-i", archive, "-s", "1", "-e", "1", "--voiOrigin", "-x", "1000", "-y", "2000", "--voiSize", "-w", "10", "-h",
        "0", "-o", dir->file("v")},
       1,
       "The volume of interest's height (--height) 0 is not a finite number above 0. Nothing exported."},
      {{"-i", noRecords, "-s", "1", "-e", "1", "-o", dir->file("n")}, 1, "no data record"},
      // A slice that cannot be exported fails the run, after the count line.
      {{"-i", archive, "-s", "7", "-e", "8", "-o", dir->file("m")}, 1, "Slice 7 is not in the archive"},
      {{"-i", archive, "-s", "7", "-e", "8", "-o", dir->file("m")}, 1, "2 of 2 slices were not exported"},
      {{"-i", archive, "-s", "1", "-e", "1", "-r", "Other", "-o", dir->file("r")}, 1,
       "Could not find Data Record with name Other"},
      // A region that misses every slice's mosaic writes no black files: each slice fails.
      {{"-i", archive, "-s", "1", "-e", "2", "-o", dir->file("far"), "--voiOrigin", "-x", "5000", "-y", "5000",
        "--voiSize", "-w", "40", "-h", "30"},
       1,
       "lies outside slice 2's mosaic"},
      // One that covers part of the mosaic is exported.
      {{"-i", archive, "-s", "1", "-e", "1", "-o", dir->file("part"), "--voiOrigin", "-x", "980", "-y", "1990",
        "--voiSize", "-w", "40", "-h", "30"},
       0,
       "Panoprint Version 2009.09.08 Starting "},
  };
  for (const Case& c : cases)
  {
    std::string joined;
    for (const auto& a : c.args)
      joined += a + " ";
    const auto r = run(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << joined << "\n" << r.output;
    EXPECT_NE(r.output.find(c.mustShow), std::string::npos) << joined << "\n" << r.output;
  }
  EXPECT_FALSE(DVXFileSystemPath::exists(dir->file("v1.tif")));
  EXPECT_FALSE(DVXFileSystemPath::exists(dir->file("empty3.tif")));
  EXPECT_FALSE(DVXFileSystemPath::exists(dir->file("empty2.tif")));
  EXPECT_FALSE(DVXFileSystemPath::exists(dir->file("m7.tif")));
  EXPECT_FALSE(DVXFileSystemPath::exists(dir->file("r1.tif")));
  EXPECT_FALSE(DVXFileSystemPath::exists(dir->file("far1.tif")));
  EXPECT_FALSE(DVXFileSystemPath::exists(dir->file("far2.tif")));
  EXPECT_TRUE(PanoprintTest::readTiff(dir->file("part1.tif")).ok);
}

TEST_F(PanoprintProgram, WorkingVolumeLinesFollowTheHeading)
{
  const auto r = run({"-i", archive, "-s", "1", "-e", "3", "--working_volume"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const size_t heading = r.output.find("Final Working Dimensions");
  ASSERT_NE(heading, std::string::npos);
  EXPECT_GT(r.output.find("VLNFrame Properties"), heading);
  EXPECT_NE(r.output.find("Slice 2 of 3"), std::string::npos);
  // The same slices everywhere: the working volume is the slice frame.
  std::ostringstream origin;
  origin << "  Origin:         " << truth->originX << ", " << truth->originY;
  EXPECT_NE(r.output.find(origin.str()), std::string::npos) << r.output;
}

TEST_F(PanoprintProgram, ExportWritesEverySliceAndTheLogStartsWithTheBanner)
{
  const std::string outDir = dir->file("out");
  ASSERT_EQ(std::system(("mkdir -p '" + outDir + "'").c_str()), 0);
  const std::string log = dir->file("run.log");
  const auto r = run({"-i", archive, "-s", "1", "-e", "3", "-o", outDir + "/s", "-l", log, "-v", "-d", "run"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::string text = PanoprintTest::readFile(log);
  ASSERT_GE(text.size(), 22u);
  EXPECT_EQ(text.substr(0, 1), "[");
  EXPECT_EQ(text.find("Panoprint Version 2009.09.08 Starting "), 22u) << text.substr(0, 200);
  EXPECT_NE(text.find("Exporting Mosaic for Slice 3"), std::string::npos);
  EXPECT_NE(text.find("Finished Mosaic Export"), std::string::npos);
  for (int s = 1; s <= 3; ++s)
  {
    const auto img = PanoprintTest::readTiff(outDir + "/s" + std::to_string(s) + ".tif");
    ASSERT_TRUE(img.ok) << s;
    // All rotations 0 and the volume of interest = the slice frame: the texture itself.
    ASSERT_EQ(int(img.width), truth->mosaicWidth);
    ASSERT_EQ(int(img.height), truth->mosaicHeight);
    EXPECT_EQ(img.pixels, truth->slice(s).texture) << "slice " << s;
  }
}

// With a log file the run's ending is said on the terminal too, once, as the alignment
// programs end theirs; the log holds it as well.
TEST_F(PanoprintProgram, WithALogFileTheEndingReachesTheTerminal)
{
  const struct
  {
    const char* first;
    const char* last;
    int exitCode;
    const char* ending;
  } cases[] = {
      {"1", "3", 0, "] 3 of 3 slices of 1 to 3 were exported\n"},
      {"2", "5", 1, "] 2 of 4 slices were not exported\n"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.ending);
    const std::string log = dir->file(std::string("ending") + c.first + c.last + ".log");
    const auto r = run({"-i", archive, "-s", c.first, "-e", c.last, "-o", dir->file("ending_"), "-l", log});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    EXPECT_EQ(countOf(r.output, c.ending), 1u) << r.output;
    EXPECT_EQ(countOf(PanoprintTest::readFile(log), c.ending), 1u) << PanoprintTest::readFile(log);
    EXPECT_EQ(r.output.find("Panoprint Version"), std::string::npos) << "the rest stays in the log";
  }
}

TEST_F(PanoprintProgram, ExplicitVolumeOfInterestEqualToTheFrameGivesTheTexture)
{
  const std::string prefix = dir->file("voi_");
  std::ostringstream x, y, w, h;
  x << truth->originX;
  y << truth->originY;
  w << truth->sliceMicronWidth;
  h << truth->sliceMicronHeight;
  const auto r = run({"-i", archive, "-s", "2", "-e", "2", "-o", prefix, "--voiOrigin", "-x", x.str(), "-y",
                      y.str(), "--voiSize", "-w", w.str(), "-h", h.str()});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const auto img = PanoprintTest::readTiff(prefix + "2.tif");
  ASSERT_TRUE(img.ok);
  ASSERT_EQ(int(img.width), truth->mosaicWidth);
  ASSERT_EQ(int(img.height), truth->mosaicHeight);
  EXPECT_EQ(img.pixels, truth->slice(2).texture);
}

TEST_F(PanoprintProgram, EveryPaddingFractionExportsTheSourcePixels)
{
  auto text = [](double v) {
    std::ostringstream os;
    os.precision(9);
    os << v;
    return os.str();
  };
  int k = 0;
  for (const PanoprintTest::PaddingLayout& c : PanoprintTest::paddingLayouts())
  {
    // Every fraction is here at 0.5 um/px; the other scales, which only add float error,
    // are left to the engine and pipeline tests, as each run here starts the program.
    if (c.scale != 0.5f)
    {
      continue;
    }
    SCOPED_TRACE(c.name());
    const std::string name = "pad" + std::to_string(k++);
    const std::string path = dir->file(name + ".h5");
    const auto t = VLNTest::writeSyntheticArchive(path, c.archiveLayout());
    const int W = t.mosaicWidth, H = t.mosaicHeight;

    const auto r = run({"-i", path, "-s", "1", "-e", "1", "-o", dir->file(name + "_")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto whole = PanoprintTest::readTiff(dir->file(name + "_1.tif"));
    ASSERT_TRUE(whole.ok);
    EXPECT_EQ(PanoprintTest::differingPixels(whole.pixels, t.slice(1).texture), 0u) << "no volume of interest";

    // 3 and 2 pixels in, 7 and 5 pixels smaller: its padding too takes every fraction.
    const int x = 3, y = 2, w = W - 7, h = H - 5;
    const auto v = run({"-i", path, "-s", "1", "-e", "1", "-o", dir->file(name + "_voi_"), "--voiOrigin", "-x",
                        text(t.originX + x * t.scaleX), "-y", text(t.originY + y * t.scaleY), "--voiSize", "-w",
                        text(w * t.scaleX), "-h", text(h * t.scaleY)});
    ASSERT_EQ(v.exitCode, 0) << v.output;
    const auto part = PanoprintTest::readTiff(dir->file(name + "_voi_1.tif"));
    ASSERT_TRUE(part.ok);
    EXPECT_EQ(PanoprintTest::differingPixels(part.pixels, PanoprintTest::block(t.slice(1).texture, W, x, y, w, h)),
              0u)
        << "volume of interest";
  }
}

TEST_F(PanoprintProgram, PlantedRotationIsUndone)
{
  const std::string prefix = dir->file("rot_");
  const auto r = run({"-i", rotatedArchive, "-s", "1", "-e", "3", "-o", prefix});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const auto s2 = PanoprintTest::readTiff(prefix + "2.tif");
  const auto s3 = PanoprintTest::readTiff(prefix + "3.tif");
  ASSERT_TRUE(s2.ok);
  ASSERT_TRUE(s3.ok);
  ASSERT_EQ(s3.width, s2.width);
  ASSERT_EQ(s3.height, s2.height);
  const int margin = 8;
  // Slice 3 rotated back lines up with slice 2 (up to linear interpolation), while the
  // stored, unrotated slice 3 does not.
  const double aligned = meanAbsDiff(s3, s2.pixels, margin);
  const double unaligned = meanAbsDiff(s2, rotatedTruth->slice(3).texture, margin);
  EXPECT_LT(aligned, 1.0) << "unaligned " << unaligned;
  EXPECT_GT(unaligned, 5.0) << "aligned " << aligned;
}

// Each slice's content is the slice before turned about a centre of its own, and its
// true rotation is stored: the export must carry slice 1's frame through the rotations
// in slice order, so that every exported slice shows slice 1's content in place.
TEST_F(PanoprintProgram, TurnedSlicesFollowTheComposedRotations)
{
  using namespace PanoprintTest;
  auto text = [](double v) {
    std::ostringstream os;
    os.precision(9);
    os << v;
    return os.str();
  };
  const std::string path = dir->file("stack.h5");
  const auto t = VLNTest::writeSyntheticArchive(path, turnedStackLayout());
  const std::string prefix = dir->file("stack_");
  const auto r = run({"-i", path, "-s", "1", "-e", "7", "-o", prefix, "--voiOrigin", "-x",
                      text(t.originX + kStackCutX * double(t.scaleX)), "-y",
                      text(t.originY + kStackCutY * double(t.scaleY)), "--voiSize", "-w",
                      text(kStackCutW * double(t.scaleX)), "-h", text(kStackCutH * double(t.scaleY))});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const TiffImage first = readTiff(prefix + "1.tif");
  ASSERT_TRUE(first.ok);
  ASSERT_EQ(int(first.width), kStackCutW);
  ASSERT_EQ(int(first.height), kStackCutH);
  // Slice 1 is not turned: the cut of its mosaic.
  EXPECT_EQ(first.pixels, block(t.slice(1).texture, t.mosaicWidth, kStackCutX, kStackCutY, kStackCutW, kStackCutH));
  for (int slice = 2; slice <= 7; ++slice)
  {
    const double shift = largestShift(readTiff(prefix + std::to_string(slice) + ".tif"), first);
    std::cout << "slice " << slice << ": " << shift << " px off slice 1 (the other order: "
              << orderDifference(t, size_t(slice - 1)) << " px)" << std::endl;
    EXPECT_GE(shift, 0.0) << "slice " << slice << " could not be compared";
    EXPECT_LT(shift, 0.1) << "slice " << slice;
    if (slice >= 3)
    {
      // Else the fixture could not tell the two orders apart.
      EXPECT_GT(orderDifference(t, size_t(slice - 1)), 1.0) << "slice " << slice;
    }
  }
}
