// Panoprint run as a user runs it on imported experiments: tiles at stage coordinates of
// 1e5 um land where their stored positions put them (and where the stage put them when
// the stored floats cannot tell the two apart), damaged values are named and cost
// neither memory nor the other slices, a slice missing from the archive is named once,
// a slice that cannot be assembled still turns the slices after it, frames no tile lands
// in are refused, a heavily cropped archive is exported, a disk that fills leaves no cut
// file, and the working volume in pixels is the size the export writes.
#include "EndToEndExperiment.h"

#include "DVX/H5DVXDataFile.h"
#include "DVX/H5Image.h"
#include "DVX/H5Lite.h"
#include "DVX/IDVXArray.h"
#include "DVX/IDataModel.h"
#include "Support/Archives/ArchiveSurgery.h"
#include "Support/Archives/SyntheticArchive.h"
#include "Support/Archives/TurnedStack.h"
#include "Support/Experiment/SampleExperiment.h"
#include "VLN/SliceModel/VLNPixelGrid.h"
#include "VLN/SliceModel/VLNSliceInfo.h"
#include "VLN/SliceModel/ZeissTileInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>

using namespace E2E;
using VLNTestExperiment::ExperimentPlan;

namespace
{

const std::string kRecord = "Zeiss Image";
const int kTimeLimitSeconds = 120;
// A 5e7 um slice took 10.9 GB; the export of these slices takes tens of megabytes (more
// under the sanitizers).
const long kPeakLimitKiB = 1024L * 1024L;

bool contains(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

std::string str(double v)
{
  std::ostringstream s;
  s.precision(10);
  s << v;
  return s.str();
}

// Writes the experiment and imports it into dir/a.h5 with the import options given.
ImportedExperiment makeArchive(const TempDir& dir, ExperimentPlan& plan, const std::vector<std::string>& importOptions = {},
                               const std::function<void()>& beforeImport = {})
{
  plan.folder = dir / "experiment";
  ImportedExperiment imported;
  generateAndImport(plan, dir / "a.h5", kTimeLimitSeconds, imported, importOptions, beforeImport);
  return imported;
}

RunResult exportSlices(const TempDir& dir, int first, int last, const std::vector<std::string>& more = {})
{
  std::vector<std::string> args = {program("Panoprint"), "-i", dir / "a.h5", "-r", kRecord, "-s", std::to_string(first),
                                   "-e", std::to_string(last), "-o", dir / "s"};
  args.insert(args.end(), more.begin(), more.end());
  return run(args, kTimeLimitSeconds);
}

RunResult workingVolume(const TempDir& dir, int first, int last)
{
  return run({program("Panoprint"), "-i", dir / "a.h5", "-s", std::to_string(first), "-e", std::to_string(last),
              "--working_volume"},
             kTimeLimitSeconds);
}

// The slice's tiles pasted over its own frame where their stored values put them: the
// tile's corner (stored centre less half its stored image, at the stored scale) less the
// frame's origin (stored centre less half the stored size), in pixels, to the whole pixel
// with the snap every program places by (a twentieth of a pixel, or the spacings of
// floats as large as the tile's and the frame's coordinates, summed, where that is
// larger); later tiles
// of the walk (row by row, left to right) over earlier ones. Empty when the archive does
// not read.
std::vector<uint8_t> pastedTiles(const std::string& archive, int slice, int& width, int& height)
{
  IDataFile::Pointer file = H5DVXDataFile::OpenFile(archive, true);
  if (!file)
  {
    return {};
  }
  const hid_t id = file->getFileId();
  const std::string group = "/" + file->getDataModel()->getDataRoot() + std::to_string(slice);
  VLNSliceInfo::Pointer info = VLNSliceInfo::New();
  if (VLNSliceInfo::ReadMinimalSliceInfo(id, group, info) < 0)
  {
    return {};
  }
  float scale[2], size[2], centre[2];
  int grid[2];
  info->getScaleFactor(scale);
  info->getRealImageDimensions(size);
  info->getImageCoordinate(centre);
  info->getTilesXY(grid);
  const double origin[2] = {double(centre[0]) - 0.5 * double(size[0]), double(centre[1]) - 0.5 * double(size[1])};
  width = int(std::floor(double(size[0]) / double(scale[0]) + VLNPixelGrid::kPixelSnap));
  height = int(std::floor(double(size[1]) / double(scale[1]) + VLNPixelGrid::kPixelSnap));
  std::vector<uint8_t> image(size_t(width) * size_t(height), 0);
  for (int row = 0; row < grid[1]; ++row)
  {
    for (int column = 0; column < grid[0]; ++column)
    {
      const int t = VLNTestExperiment::tileIndexForCell(column, row, grid[0]);
      const std::string path = group + "/" + std::to_string(t) + "/" + kRecord;
      ZeissTileInfo::Pointer tile = ZeissTileInfo::New();
      hsize_t dims[2] = {0, 0};
      std::unique_ptr<IDVXArray> pixels(H5Lite::readDVXArray(id, path));
      if (ZeissTileInfo::ReadMinimalZeissTileInfo(id, path, tile) < 0 ||
          H5Image::H5IMget_image_dimensions(id, path, dims) < 0 || !pixels)
      {
        return {};
      }
      float u = 0.0f, v = 0.0f;
      tile->getAsAligned(u, v);
      const double corner[2] = {double(u) - 0.5 * double(dims[0]) * double(scale[0]),
                                double(v) - 0.5 * double(dims[1]) * double(scale[1])};
      long place[2] = {0, 0};
      for (int k = 0; k < 2; ++k)
      {
        const double far = corner[k] + double(dims[k]) * double(scale[k]);
        const double tile = std::max(std::fabs(corner[k]), std::fabs(far));
        const double frame = std::max(std::fabs(origin[k]), std::fabs(origin[k] + double(size[k])));
        const double precision =
            (VLNPixelGrid::floatSpacing(tile) + VLNPixelGrid::floatSpacing(frame)) / double(scale[k]);
        const double snap = std::max(VLNPixelGrid::kPixelSnap, std::min(0.5, precision));
        place[k] = long(std::floor((corner[k] - origin[k]) / double(scale[k]) + snap));
      }
      const long x0 = place[0], y0 = place[1];
      const uint8_t* p = static_cast<const uint8_t*>(pixels->getVoidPointer(0));
      for (long y = 0; y < long(dims[1]); ++y)
      {
        for (long x = 0; x < long(dims[0]); ++x)
        {
          if (x0 + x >= 0 && x0 + x < width && y0 + y >= 0 && y0 + y < height)
          {
            image[size_t(y0 + y) * size_t(width) + size_t(x0 + x)] = p[size_t(y) * dims[0] + size_t(x)];
          }
        }
      }
    }
  }
  return image;
}

size_t differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
  size_t n = a.size() == b.size() ? 0 : std::max(a.size(), b.size());
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
  {
    n += a[i] != b[i];
  }
  return n;
}

// The program ended by itself, without a signal, a sanitizer report or a runaway allocation.
void expectContained(const RunResult& r, const std::string& what)
{
  EXPECT_FALSE(r.timedOut) << what << "\n" << r.output;
  EXPECT_EQ(r.signal, 0) << what << "\n" << r.output;
  EXPECT_FALSE(contains(r.output, "Sanitizer")) << what << "\n" << r.output;
  EXPECT_FALSE(contains(r.output, "runtime error:")) << what << "\n" << r.output;
  EXPECT_LT(r.peakKiB, kPeakLimitKiB) << what << " peaked at " << r.peakKiB << " KiB";
}

} // namespace

// 3 x 2 tiles of 333 x 197 near 65536 and 1e5 um, exact stage: the export is the tiles
// pasted at their stored positions, pixel for pixel, and the true slice. Placed in
// single precision, the first two cases differed in 115,691 and 115,333 pixels and the
// 0.1234 um/px case in 174,383. In the two 0.1 um/px cases near 65536 um, whose floats
// lie 0.04 to 0.08 pixel apart, the tiles land where the stage put them because a
// position the stored floats cannot tell from a whole pixel is placed on it (with a snap
// of 0.05 pixel alone they lay a pixel off there).
TEST(ExportPlacement, LargeStageOriginsGiveTheTilesPastedAtTheirStoredPositions)
{
  const struct
  {
    float scale;
    double x, y;
  } cases[] = {
      {0.1f, 65535.0431, 76216.8842},   {0.1f, 65524.6923, 21614.0730},   {0.1234f, 65535.0431, 76216.8842},
      {0.1f, 98765.4321, 54321.0987},   {0.1f, 77777.7777, 33333.3333},   {0.37f, 98765.4321, 54321.0987},
      {0.37f, 77777.7777, 33333.3333},  {0.37f, 65535.0431, -5000.1234},  {0.1234f, 98765.4321, 54321.0987},
      {0.1234f, 77777.7777, 33333.3333},
  };
  for (const auto& c : cases)
  {
    TempDir dir;
    ExperimentPlan plan;
    plan.slices = {1};
    plan.tileWidth = 333;
    plan.tileHeight = 197;
    // A mosaic of 965 x 380 pixels: the export's padding of 0.2 a side is whole pixels.
    plan.overlapX = 17;
    plan.overlapY = 14;
    plan.scaleX = plan.scaleY = c.scale;
    plan.originX = float(c.x);
    plan.originY = float(c.y);
    const std::string what = "scale " + str(c.scale) + " origin " + str(c.x) + ", " + str(c.y);
    const ImportedExperiment imported = makeArchive(dir, plan);
    ASSERT_TRUE(imported.failure.empty()) << what << "\n" << imported.failure;
    const RunResult r = exportSlices(dir, 1, 1);
    expectContained(r, what);
    ASSERT_EQ(r.exitCode, 0) << what << "\n" << r.output;

    int w = 0, h = 0, pw = 0, ph = 0;
    std::vector<uint8_t> got;
    ASSERT_TRUE(readGreyTiff(dir / "s1.tif", w, h, got)) << what << "\n" << r.output;
    const std::vector<uint8_t> pasted = pastedTiles(dir / "a.h5", 1, pw, ph);
    ASSERT_EQ(w, pw) << what;
    ASSERT_EQ(h, ph) << what;
    EXPECT_EQ(differing(got, pasted), 0u) << what;
    EXPECT_EQ(differing(got, VLNTestExperiment::sliceImage(plan, 1)), 0u) << what << ": against the true slice";
  }
}

namespace
{

// A 3-slice archive of 3 x 2 tiles of 64 x 48 at 0.5 um/px, imported from an experiment;
// every case of a table starts from a fresh copy.
class DamagedArchive : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    source = new TempDir;
    ExperimentPlan plan;
    plan.slices = {1, 2, 3};
    const ImportedExperiment imported = makeArchive(*source, plan);
    ASSERT_TRUE(imported.failure.empty()) << imported.failure;
  }
  static void TearDownTestSuite()
  {
    delete source;
    source = nullptr;
  }
  void SetUp() override
  {
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(dir.path());
    ASSERT_TRUE(copyFile(*source / "a.h5", dir / "a.h5"));
  }
  static std::string tilePath(int slice, int tile)
  {
    return "/Data/" + std::to_string(slice) + "/" + std::to_string(tile) + "/" + kRecord;
  }

  static TempDir* source;
  TempDir dir;
};
TempDir* DamagedArchive::source = nullptr;

// A tile dataset of one dimension: an image whose "Image Dimensions" cannot be read.
bool makeOneDimensional(VLNTest::ArchiveSurgery& s, const std::string& path)
{
  if (!s.removeLink(path))
  {
    return false;
  }
  const hsize_t n = 64 * 48;
  const hid_t space = H5Screate_simple(1, &n, nullptr);
  const hid_t ds = H5Dcreate2(s.id(), path.c_str(), H5T_NATIVE_UCHAR, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  H5Sclose(space);
  if (ds < 0)
  {
    return false;
  }
  H5Dclose(ds);
  return true;
}

} // namespace

// One damaged value at a time: the run ends by itself within bounded memory, with the
// status that says what was left undone and a line that names the value; a slice the
// export cannot use is not written, the others are.
TEST_F(DamagedArchive, EachDamagedValueIsNamedAndCostsOnlyItsSlice)
{
  const float nan = std::numeric_limits<float>::quiet_NaN();
  using Damage = std::function<bool(VLNTest::ArchiveSurgery&)>;
  const std::vector<uint8_t> grey(64 * 48 * 3, 77);
  const struct
  {
    const char* what;
    Damage damage;
    std::vector<std::string> options;  // export options beyond the range
    bool workingVolume;                // run --working_volume instead of the export
    int exitCode;
    std::vector<std::string> lines;
    std::vector<int> written;          // slices whose file is written
  } cases[] = {
      {"slice width 5e7", [](VLNTest::ArchiveSurgery& s) { return s.setFloat("/Data/2", "ScaleWidth", 5.0e7f); }, {},
       false, 1,
       {"Slice 2 cannot be used: its \"ScaleWidth\" is 50000000 (more than its 3 tiles of 64 pixels at 0.5 um per "
        "pixel can cover)",
        "1 of 3 slices were not exported"},
       {1, 3}},
      {"tile dataset 16 x 24 x 3",
       [&](VLNTest::ArchiveSurgery& s) { return s.replaceImage(tilePath(2, 4), 24, 16, 3, grey.data()); }, {}, false, 1,
       {"Slice 2 cannot be used: the image of its tile 4 (/Data/2/4/Zeiss Image) is 24 x 16 x 3 pixels (a tile image "
        "is one plane of at least 1 x 1 pixels)"},
       {1, 3}},
      {"tile dataset 3 x 16 x 24",
       [&](VLNTest::ArchiveSurgery& s) { return s.replaceImage(tilePath(2, 1), 16, 3, 24, grey.data()); }, {}, false, 1,
       {"Slice 2 cannot be used: the image of its tile 1 (/Data/2/1/Zeiss Image) is 16 x 3 x 24 pixels"},
       {1, 3}},
      {"tile dataset 16 x 0",
       [&](VLNTest::ArchiveSurgery& s) { return s.replaceImage(tilePath(2, 0), 0, 16, 1, grey.data()); }, {}, false, 1,
       {"Slice 2 cannot be used: the image of its tile 0 (/Data/2/0/Zeiss Image) is 0 x 16 x 1 pixels"},
       {1, 3}},
      {"\"Image Dimensions\" unreadable",
       [](VLNTest::ArchiveSurgery& s) { return makeOneDimensional(s, tilePath(2, 5)); }, {}, false, 1,
       {"Slice 2 cannot be used: the image of its tile 5 (/Data/2/5/Zeiss Image) cannot be read"}, {1, 3}},
      {"export, scale 0", [](VLNTest::ArchiveSurgery& s) { return s.setFloat("/Data/2", "ScaleFactorForWidth", 0.0f); },
       {}, false, 1, {"Slice 2 cannot be used: its \"ScaleFactorForWidth\" is 0 (it must be above 0)"}, {1, 3}},
      {"export, scale NaN", [&](VLNTest::ArchiveSurgery& s) { return s.setFloat("/Data/2", "ScaleFactorForHeight", nan); },
       {}, false, 1, {"Slice 2 cannot be used: its \"ScaleFactorForHeight\" is nan (not a finite number)"}, {1, 3}},
      {"working volume, slice width 5e7",
       [](VLNTest::ArchiveSurgery& s) { return s.setFloat("/Data/2", "ScaleWidth", 5.0e7f); }, {}, true, 1,
       {"Slice 2 cannot be used: its \"ScaleWidth\" is 50000000 (more than its 3 tiles of 64 pixels at 0.5 um per "
        "pixel can cover)",
        "1 of 3 slices were left out of the working volume: 2"},
       {}},
      {"working volume, a tile's centre NaN",
       [&](VLNTest::ArchiveSurgery& s) { return s.setFloat(tilePath(2, 3), "ImageCoordinateU", nan); }, {}, true, 1,
       {"Slice 2 cannot be used: its tile 3's \"ImageCoordinateU\" is nan (not a finite number)",
        "1 of 3 slices were left out of the working volume: 2"},
       {}},
      {"working volume, scale 0",
       [](VLNTest::ArchiveSurgery& s) { return s.setFloat("/Data/2", "ScaleFactorForWidth", 0.0f); }, {}, true, 1,
       {"Slice 2 cannot be used: its \"ScaleFactorForWidth\" is 0 (it must be above 0)",
        "1 of 3 slices were left out of the working volume: 2", "VLNFrame Properties"},
       {}},
      {"working volume, every scale NaN",
       [&](VLNTest::ArchiveSurgery& s) {
         return s.setFloat("/Data/1", "ScaleFactorForWidth", nan) && s.setFloat("/Data/2", "ScaleFactorForWidth", nan) &&
                s.setFloat("/Data/3", "ScaleFactorForWidth", nan);
       },
       {}, true, 1,
       {"Slice 1 cannot be used: its \"ScaleFactorForWidth\" is nan", "Slice 3 cannot be used",
        "No slice of 1 to 3 can be used: no working volume"},
       {}},
      {"region width NaN", Damage(),
       {"--voiOrigin", "-x", "1005", "-y", "2004", "--voiSize", "-w", "nan", "-h", "20"}, false, 1,
       {"The volume of interest's width (--width) nan is not a finite number above 0. Nothing exported."}, {}},
      {"region height 1e30", Damage(),
       {"--voiOrigin", "-x", "1005", "-y", "2004", "--voiSize", "-w", "30", "-h", "1e30"}, false, 1,
       {"Slice 1: no mosaic: the region's height 1.4", "Slice 3: no mosaic: the region's height 1.4",
        "3 of 3 slices were not exported"},
       {}},
  };
  for (const auto& c : cases)
  {
    SetUp();
    if (c.damage)
    {
      VLNTest::ArchiveSurgery s(dir / "a.h5");
      ASSERT_TRUE(s.ok());
      ASSERT_TRUE(c.damage(s)) << c.what;
    }
    const std::string before = readFile(dir / "a.h5");
    const RunResult r = c.workingVolume ? workingVolume(dir, 1, 3) : exportSlices(dir, 1, 3, c.options);
    expectContained(r, c.what);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.what << "\n" << r.output;
    for (const std::string& line : c.lines)
    {
      EXPECT_EQ(countLines(r.output, line), 1) << c.what << ": \"" << line << "\"\n" << r.output;
    }
    // The value at fault is named, not what follows from it.
    EXPECT_FALSE(contains(r.output, "origin nan")) << c.what << "\n" << r.output;
    EXPECT_FALSE(contains(r.output, "pixel size of 0 x 0")) << c.what << "\n" << r.output;
    for (int slice = 1; slice <= 3; ++slice)
    {
      const bool wanted = std::find(c.written.begin(), c.written.end(), slice) != c.written.end();
      EXPECT_EQ(fileExists(dir / ("s" + std::to_string(slice) + ".tif")), wanted) << c.what << ", slice " << slice;
    }
    EXPECT_TRUE(readFile(dir / "a.h5") == before) << c.what << ": the archive was changed";
  }
}

// An experiment whose slice folder 3 of 1-4 is missing: the import leaves the slice out,
// the export names it once and writes the others, the working volume is that of the
// others and names it; both runs end with 1 and the count.
TEST(MissingSlice, IsNamedOnceAndTheOthersAreDone)
{
  TempDir dir;
  ExperimentPlan plan;
  plan.slices = {1, 2, 3, 4};
  const ImportedExperiment imported = makeArchive(dir, plan, {}, [&] {
    std::filesystem::remove_all(plan.folder + "/" + plan.filePrefix + "_3-Raw.bmp_Files");
  });
  ASSERT_TRUE(fileExists(dir / "a.h5")) << imported.failure;
  ASSERT_EQ(readableSlices(dir / "a.h5", 1, 4), (std::vector<int>{1, 2, 4}));

  const RunResult exported = exportSlices(dir, 1, 4);
  expectContained(exported, "export");
  EXPECT_EQ(exported.exitCode, 1) << exported.output;
  EXPECT_EQ(countLines(exported.output, "Slice 3 is not in the archive"), 1) << exported.output;
  EXPECT_EQ(countLines(exported.output, "Error reading attribute"), 0) << exported.output;
  EXPECT_EQ(countLines(exported.output, "1 of 4 slices were not exported"), 1) << exported.output;
  for (int slice : {1, 2, 4})
  {
    int w = 0, h = 0;
    std::vector<uint8_t> got;
    ASSERT_TRUE(readGreyTiff(dir / ("s" + std::to_string(slice) + ".tif"), w, h, got)) << "slice " << slice;
    EXPECT_EQ(got, VLNTestExperiment::sliceImage(plan, slice)) << "slice " << slice;
  }
  EXPECT_FALSE(fileExists(dir / "s3.tif"));

  const RunResult volume = workingVolume(dir, 1, 4);
  expectContained(volume, "working volume");
  EXPECT_EQ(volume.exitCode, 1) << volume.output;
  EXPECT_EQ(countLines(volume.output, "Slice 3 is not in the archive"), 1) << volume.output;
  EXPECT_EQ(countLines(volume.output, "Could not read minimal slice info"), 0) << volume.output;
  EXPECT_EQ(countLines(volume.output, "1 of 4 slices were left out of the working volume: 3"), 1) << volume.output;
  std::ostringstream frame;
  frame << "  Width x Height: " << VLNTestExperiment::mosaicWidth(plan) * plan.scaleX << " X "
        << VLNTestExperiment::mosaicHeight(plan) * plan.scaleY;
  EXPECT_EQ(countLines(volume.output, frame.str()), 1) << volume.output;
}

// 832 x 432 pixels at 0.37 um/px (307.84 x 159.84 um): the working volume in pixels is
// the size of the exported image, by the one rule (a float quotient truncated gave 831).
TEST(WorkingVolumePixels, AreTheSizeTheExportWrites)
{
  for (const double origin : {1234.567, 98765.4321})
  {
    TempDir dir;
    ExperimentPlan plan;
    plan.slices = {1, 2};
    plan.tileWidth = 320;
    plan.tileHeight = 240;
    plan.overlapX = 64;
    plan.overlapY = 48;
    plan.scaleX = plan.scaleY = 0.37f;
    plan.originX = float(origin);
    plan.originY = float(origin / 2);
    ASSERT_EQ(VLNTestExperiment::mosaicWidth(plan), 832);
    ASSERT_EQ(VLNTestExperiment::mosaicHeight(plan), 432);
    const ImportedExperiment imported = makeArchive(dir, plan);
    ASSERT_TRUE(imported.failure.empty()) << imported.failure;

    const RunResult volume = workingVolume(dir, 1, 2);
    EXPECT_EQ(volume.exitCode, 0) << volume.output;
    EXPECT_EQ(countLines(volume.output, "  Pixels:         832 X 432 at 0.37, 0.37 um per pixel"), 1)
        << origin << "\n" << volume.output;

    const RunResult exported = exportSlices(dir, 1, 2);
    ASSERT_EQ(exported.exitCode, 0) << exported.output;
    int w = 0, h = 0;
    std::vector<uint8_t> got;
    ASSERT_TRUE(readGreyTiff(dir / "s2.tif", w, h, got));
    EXPECT_EQ(w, 832) << origin;
    EXPECT_EQ(h, 432) << origin;
  }
}

// 3 x 2 tiles of 333 x 197 at 0.1 um/px with the stage origin at (98765.4321, 54321.0987)
// um, perfect stage: tile 1's stored centre lies 265.9375 px from tile 0's, where the
// stage put it 266 px; floats there are 0.078 px apart and cannot tell the two apart.
// The tiles land where the stage put them: the export is the true slice (with a snap of a
// twentieth of a pixel alone, 194,590 of its 307,075 pixels differed).
TEST(ExportPlacement, PositionsTheStoredFloatsCannotTellFromAWholePixelAreThatPixel)
{
  TempDir dir;
  VLNTest::SyntheticArchiveSpec spec;
  spec.slices = 1;
  spec.tileWidth = 333;
  spec.tileHeight = 197;
  spec.scale = 0.1f;
  spec.originX = 98765.4321;
  spec.originY = 54321.0987;
  const VLNTest::SyntheticArchiveTruth truth = VLNTest::writeSyntheticArchive(dir / "a.h5", spec);
  const std::vector<VLNTest::SyntheticTile>& tiles = truth.slice(1).tiles;
  ASSERT_EQ(tiles[1].truePixelX - tiles[0].truePixelX, 266);
  EXPECT_NEAR((double(tiles[1].storedCentreU) - double(tiles[0].storedCentreU)) / double(spec.scale), 265.9375, 1e-4);
  const RunResult r = exportSlices(dir, 1, 1);
  expectContained(r, "export");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  int w = 0, h = 0;
  std::vector<uint8_t> got;
  ASSERT_TRUE(readGreyTiff(dir / "s1.tif", w, h, got)) << r.output;
  ASSERT_EQ(w, truth.mosaicWidth);
  ASSERT_EQ(h, truth.mosaicHeight);
  EXPECT_EQ(differing(got, truth.slice(1).texture), 0u);
}

// Slice 3's tile 2 has its "ImageCoordinateU" set to NaN: slice 3 is refused and named,
// and its stored turn still enters the run, so that slice 4 comes out pixel for pixel as
// from the undamaged archive (without that turn, 72,649 of its 89,856 pixels differed).
TEST(DamagedSlice, StillTurnsTheSlicesAfterIt)
{
  TempDir dir;
  const VLNTest::SyntheticArchiveTruth truth = VLNTest::writeSyntheticArchive(dir / "a.h5", VLNTest::turnedStack());
  ASSERT_TRUE(copyFile(dir / "a.h5", dir / "damaged.h5"));
  {
    VLNTest::ArchiveSurgery s(dir / "damaged.h5");
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(s.setFloat(truth.slice(3).tiles[2].datasetPath, "ImageCoordinateU",
                           std::numeric_limits<float>::quiet_NaN()));
  }
  const RunResult whole = run({program("Panoprint"), "-i", dir / "a.h5", "-s", "1", "-e", "4", "-o", dir / "whole"},
                              kTimeLimitSeconds);
  ASSERT_EQ(whole.exitCode, 0) << whole.output;
  const RunResult damaged = run(
      {program("Panoprint"), "-i", dir / "damaged.h5", "-s", "1", "-e", "4", "-o", dir / "damaged"}, kTimeLimitSeconds);
  expectContained(damaged, "damaged stack");
  EXPECT_EQ(damaged.exitCode, 1) << damaged.output;
  EXPECT_EQ(countLines(damaged.output,
                       "Slice 3 cannot be used: its tile 2's \"ImageCoordinateU\" is nan (not a finite number)"),
            1)
      << damaged.output;
  EXPECT_EQ(countLines(damaged.output, "1 of 4 slices were not exported"), 1) << damaged.output;
  EXPECT_EQ(countLines(damaged.output, "without the turn"), 0) << damaged.output;
  EXPECT_FALSE(fileExists(dir / "damaged3.tif"));
  for (int slice : {1, 2, 4})
  {
    int w = 0, h = 0, dw = 0, dh = 0;
    std::vector<uint8_t> expected, got;
    ASSERT_TRUE(readGreyTiff(dir / ("whole" + std::to_string(slice) + ".tif"), w, h, expected));
    ASSERT_TRUE(readGreyTiff(dir / ("damaged" + std::to_string(slice) + ".tif"), dw, dh, got)) << slice;
    EXPECT_EQ(dw, w);
    EXPECT_EQ(dh, h);
    EXPECT_EQ(differing(got, expected), 0u) << "slice " << slice;
  }
}

// A slice whose frame no tile lands in, or that holds a tile wholly outside its frame,
// is refused with one line that names the slice and the tile; the export ends with the
// count and status 1 and writes no black file for it, and the rotation registration
// refuses it in the same words. A value off any stage (a pixel size, a centre) is refused
// with its slice, named.
TEST(EmptyFrame, IsRefusedByTheExportAndTheRotationRegistration)
{
  VLNTest::SyntheticArchiveSpec spec;
  spec.slices = 3;
  TempDir source;
  const VLNTest::SyntheticArchiveTruth truth = VLNTest::writeSyntheticArchive(source / "a.h5", spec);
  const float W = truth.sliceMicronWidth / truth.scaleX, H = truth.sliceMicronHeight / truth.scaleY;
  auto scaled = [W, H](float scale) {
    return [=](VLNTest::ArchiveSurgery& s) {
      return s.setFloat("/Data/2", "ScaleFactorForWidth", scale) && s.setFloat("/Data/2", "ScaleFactorForHeight", scale) &&
             s.setFloat("/Data/2", "ScaleWidth", W * scale) && s.setFloat("/Data/2", "ScaleHeight", H * scale);
    };
  };
  auto centred = [](float at) {
    return [=](VLNTest::ArchiveSurgery& s) {
      return s.setFloat("/Data/2", "ImageCoordinateU", at) && s.setFloat("/Data/2", "ImageCoordinateV", at);
    };
  };
  const std::string tile4 = truth.slice(2).tiles[4].datasetPath;
  const struct
  {
    const char* what;
    std::function<bool(VLNTest::ArchiveSurgery&)> damage;
    std::string line; // in the export's output, and the same line in the registration's
    bool offFrame;    // the line says a tile lies wholly outside the frame; else it names a value off any stage
  } cases[] = {
      {"pixel size 2e-5 um, sizes scaled to keep the pixels", scaled(2.0e-5f), "Slice 2 cannot be used: its tile 0 (",
       true},
      {"pixel size 1e-30 um, sizes scaled to keep the pixels", scaled(1.0e-30f),
       "Slice 2 cannot be used: its \"ScaleFactorForWidth\" is 1e-30 (outside 1e-05 to 10000 um per pixel)",
       false},
      {"slice centre -0", centred(-0.0f), "Slice 2 cannot be used: its tile 0 (", true},
      {"slice centre a denormal", centred(1.0e-40f), "Slice 2 cannot be used: its tile 0 (", true},
      {"slice centre 3.4e38 um", centred(3.4e38f),
       "Slice 2 cannot be used: its \"ImageCoordinateU\" is 3.39999995e+38 (outside -10000000 to 10000000 um)", false},
      {"one tile at 1e6 um",
       [&](VLNTest::ArchiveSurgery& s) { return s.setFloat(tile4, "ImageCoordinateU", 1.0e6f); },
       "Slice 2 cannot be used: its tile 4 (", true},
      {"one tile at 1e30 um",
       [&](VLNTest::ArchiveSurgery& s) { return s.setFloat(tile4, "ImageCoordinateU", 1.0e30f); },
       "Slice 2 cannot be used: its tile 4's \"ImageCoordinateU\" is 1.00000002e+30 (outside -10000000 to 10000000 "
       "um)",
       false},
  };
  for (const auto& c : cases)
  {
    TempDir dir;
    ASSERT_TRUE(copyFile(source / "a.h5", dir / "a.h5"));
    {
      VLNTest::ArchiveSurgery s(dir / "a.h5");
      ASSERT_TRUE(s.ok());
      ASSERT_TRUE(c.damage(s)) << c.what;
    }
    const RunResult r = exportSlices(dir, 1, 3);
    expectContained(r, c.what);
    EXPECT_EQ(r.exitCode, 1) << c.what << "\n" << r.output;
    EXPECT_EQ(countLines(r.output, c.line), 1) << c.what << "\n" << r.output;
    EXPECT_EQ(countLines(r.output, "lies wholly outside its frame"), c.offFrame ? 1 : 0) << c.what << "\n" << r.output;
    EXPECT_EQ(countLines(r.output, "1 of 3 slices were not exported"), 1) << c.what << "\n" << r.output;
    EXPECT_FALSE(fileExists(dir / "s2.tif")) << c.what;
    EXPECT_TRUE(fileExists(dir / "s1.tif") && fileExists(dir / "s3.tif")) << c.what;

    const size_t at = r.output.find(c.line);
    ASSERT_NE(at, std::string::npos);
    const std::string line = r.output.substr(at, r.output.find('\n', at) - at);
    const RunResult registered = run(alignCommand("Swivelfit", dir / "a.h5", 1, 3, dir / "r.dat"), kTimeLimitSeconds);
    EXPECT_EQ(registered.exitCode, 3) << c.what << "\n" << registered.output;
    EXPECT_TRUE(contains(registered.output, line)) << c.what << ": \"" << line << "\"\n" << registered.output;
  }

  // The slice's tiles and frame scaled alike to 1e-7 um per pixel: every tile lands, but
  // the pixel size is below any a microscope takes (and no TIFF could say its resolution).
  TempDir tiny;
  spec.slices = 1;
  spec.scale = 1.0e-7f;
  spec.originX = spec.originY = 0.0;
  VLNTest::writeSyntheticArchive(tiny / "a.h5", spec);
  const RunResult r = exportSlices(tiny, 1, 1);
  expectContained(r, "1e-7 um per pixel");
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_EQ(countLines(r.output, "Slice 1 cannot be used: its \"ScaleFactorForWidth\" is 1.00000001e-07 (outside "
                                 "1e-05 to 10000 um per pixel)"),
            1)
      << r.output;
  EXPECT_FALSE(fileExists(tiny / "s1.tif"));
}

// vln-import -c 100 100 60 60 of 3 x 2 tiles of 320 x 240 with 64 and 48 pixels shared
// stores tiles of 120 x 120, each keeping the microscope's size in its attributes. The
// microscope's tiles cover the slice: every program takes it (the size check refused it
// everywhere), and the export places the cropped tiles where their stored values put
// them.
TEST(CroppedArchive, IsExportedAndUsedByEveryProgram)
{
  TempDir dir;
  ExperimentPlan plan;
  plan.slices = {1, 2};
  plan.tileWidth = 320;
  plan.tileHeight = 240;
  plan.overlapX = 64;
  plan.overlapY = 48;
  const ImportedExperiment imported = makeArchive(dir, plan, {"-c", "100", "100", "60", "60"});
  ASSERT_TRUE(imported.failure.empty()) << imported.failure;

  const RunResult exported = exportSlices(dir, 1, 2);
  expectContained(exported, "export");
  EXPECT_EQ(exported.exitCode, 0) << exported.output;
  EXPECT_EQ(countLines(exported.output, "2 of 2 slices of 1 to 2 were exported"), 1) << exported.output;
  for (int slice : {1, 2})
  {
    int w = 0, h = 0, pw = 0, ph = 0;
    std::vector<uint8_t> got;
    ASSERT_TRUE(readGreyTiff(dir / ("s" + std::to_string(slice) + ".tif"), w, h, got)) << exported.output;
    const std::vector<uint8_t> pasted = pastedTiles(dir / "a.h5", slice, pw, ph);
    EXPECT_EQ(w, 832);
    EXPECT_EQ(h, 432);
    ASSERT_EQ(w, pw);
    ASSERT_EQ(h, ph);
    EXPECT_EQ(differing(got, pasted), 0u) << "slice " << slice;
  }
  const RunResult volume = workingVolume(dir, 1, 2);
  EXPECT_EQ(volume.exitCode, 0) << volume.output;
  for (const char* name : {"Seamweld", "Swivelfit"})
  {
    const RunResult r = run(alignCommand(name, dir / "a.h5", 1, 2, dir / (std::string(name) + ".dat")), kTimeLimitSeconds);
    expectContained(r, name);
    EXPECT_FALSE(contains(r.output, "cannot be used")) << name << "\n" << r.output;
  }
}

// Files cannot grow past 8 KiB, as on a disk that fills during the export: no slice is
// reported as exported, each is named with the reason, and no cut file is left.
TEST(FullDisk, LeavesNoCutFileAndIsNotReportedAsExported)
{
  TempDir dir;
  VLNTest::SyntheticArchiveSpec spec;
  spec.slices = 2;
  spec.tileWidth = 160;
  spec.tileHeight = 120;
  VLNTest::writeSyntheticArchive(dir / "a.h5", spec);
  const RunResult r = run({"/bin/bash", "-c", "ulimit -f 8; trap '' XFSZ; exec \"$0\" \"$@\"", program("Panoprint"),
                           "-i", dir / "a.h5", "-s", "1", "-e", "2", "-o", dir / "s"},
                          kTimeLimitSeconds);
  expectContained(r, "full disk");
  EXPECT_EQ(r.exitCode, 1) << r.output;
  for (int slice : {1, 2})
  {
    const std::string file = dir / ("s" + std::to_string(slice) + ".tif");
    EXPECT_EQ(countLines(r.output, "Could not write tiff " + file + " whole (File too large); the part written was "
                                   "removed"),
              1)
        << r.output;
    EXPECT_FALSE(fileExists(file)) << slice;
  }
  EXPECT_EQ(countLines(r.output, "2 of 2 slices were not exported"), 1) << r.output;
  EXPECT_EQ(countLines(r.output, "were exported"), 0) << r.output;
}
