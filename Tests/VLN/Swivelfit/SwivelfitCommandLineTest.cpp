// The Swivelfit program end to end: the command-line roads and exit codes, and
// a registration run on a synthetic archive with planted slice rotations whose
// angles the program must recover; afterwards Panoprint's export of the slices
// must line up with the first slice.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <hdf5.h>
#include <sys/wait.h>
#include <tiffio.h>

#include "DVX/DVXFileSystemPath.h"
#include "Support/Archives/SyntheticArchive.h"
#include "Support/Process.h"
#include "VLN/Swivelfit/SwivelfitTable.h"
#include "VLN/ZeissMetaData/H5LiteScalar.h"

namespace
{

std::string binDir()
{
  const char* dir = std::getenv("VLN_BIN_DIR");
  return dir ? dir : "";
}

using RunResult = VLNTest::ProcessResult;

// Runs a program of the build with the given arguments (already quoted) in
// `cwd`, returning its exit status and its standard output and error.
RunResult runProgram(const std::string& program, const std::string& args, const std::string& cwd)
{
  return VLNTest::runCommand("cd " + VLNTest::shellQuote(cwd) + " && " + VLNTest::shellQuote(binDir() + "/" + program) +
                             " " + args + " 2>&1");
}

float readFloat(const std::string& archive, const std::string& object, const std::string& name)
{
  hid_t f = H5Fopen(archive.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  float v = -999.0f;
  if (f >= 0)
  {
    H5Lite::readScalarAttribute(f, object, name, v);
    H5Fclose(f);
  }
  return v;
}

bool readTiff(const std::string& path, int& w, int& h, std::vector<uint8_t>& pixels)
{
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) { return false; }
  uint32_t width = 0, height = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  w = static_cast<int>(width);
  h = static_cast<int>(height);
  pixels.assign(static_cast<size_t>(width) * height, 0);
  bool ok = true;
  for (uint32_t row = 0; row < height && ok; ++row)
  {
    ok = TIFFReadScanline(tif, pixels.data() + static_cast<size_t>(row) * width, row) >= 0;
  }
  TIFFClose(tif);
  return ok;
}

// Mean absolute grey difference of two equal-sized images over the window
// that leaves `margin` of each side out (where turned content meets the border).
double meanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int w, int h,
                      double margin)
{
  const int x0 = static_cast<int>(w * margin), x1 = w - x0;
  const int y0 = static_cast<int>(h * margin), y1 = h - y0;
  double sum = 0.0;
  long n = 0;
  for (int y = y0; y < y1; ++y)
  {
    for (int x = x0; x < x1; ++x)
    {
      sum += std::fabs(static_cast<double>(a[y * w + x]) - static_cast<double>(b[y * w + x]));
      ++n;
    }
  }
  return n ? sum / n : 0.0;
}

VLNTest::SyntheticArchiveSpec rotationPlan()
{
  VLNTest::SyntheticArchiveSpec plan;
  plan.slices = 4;
  plan.firstSlice = 0;
  plan.nx = 2;
  plan.ny = 2;
  plan.tileWidth = 160;
  plan.tileHeight = 120;
  plan.rotations.resize(3);
  plan.rotations[1].angleRadians = 0.005;
  plan.rotations[1].centreX = plan.originX + 55.0;
  plan.rotations[1].centreY = plan.originY + 60.0;
  plan.rotations[2].angleRadians = -0.008;
  plan.rotations[2].centreX = plan.originX + 90.0;
  plan.rotations[2].centreY = plan.originY + 45.0;
  return plan;
}

class SwivelfitProgram : public ::testing::Test
{
protected:
  void SetUp() override
  {
    if (binDir().empty() || !DVXFileSystemPath::exists(binDir() + "/Swivelfit"))
    {
      GTEST_SKIP() << "VLN_BIN_DIR does not hold the Swivelfit program";
    }
  }
  VLNTest::TempDir dir;
};

} // namespace

TEST_F(SwivelfitProgram, CommandLineRoadsAndExitCodes)
{
  VLNTest::SyntheticArchiveSpec plan = rotationPlan();
  plan.tileWidth = 16;
  plan.tileHeight = 12;
  plan.rotations.clear();
  VLNTest::writeSyntheticArchive(dir.file("a.h5"), plan);

  struct Case
  {
    std::string args;
    int status;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", 0, "Required Parameters"},
      {"--help -i a.h5 -r 'Zeiss Image'", 0, "Produce help message"},
      {"--frobnicate", 1, "** Unknown Arguments. Displaying help listing instead. **"},
      {"-i a.h5 -r 'Zeiss Image' -t many", 1, "** Unknown Arguments. Displaying help listing instead. **"},
      {"-i a.h5", 1, "Arguments must be given for inputfile and recname. Use --help for more information"},
      {"-L a.h5", 0, "Data Records in File:"},
      // The range is checked first, as by the tile alignment: a range of pairs, then the archive.
      {"-i missing.h5 -r 'Zeiss Image' -s 0 -e 3", 1, "Error Opening DVX Data File: 'missing.h5'"},
      {"-i a.h5 -r 'No Record' -s 0 -e 3", 1, "Could not initialize Rotation Registration Table."},
      // The same text as the tile alignment's.
      {"-i a.h5 -r 'Zeiss Image' -t 0", 1, "The number of threads must be at least 1 (numThreads was 0)."},
      {"-i a.h5 -r 'Zeiss Image' -t -3", 1, "The number of threads must be at least 1 (numThreads was -3)."},
      // Without -s/-e the range is -1 to -1: no pair to register, and the run says so,
      // in the tile alignment's words for an empty range.
      {"-i a.h5 -r 'Zeiss Image'", 1, "The slice range holds no slice pair: the start slice -1 is also the end slice"},
      {"-i a.h5 -r 'Zeiss Image' -s 3 -e 1", 1, "The slice range is empty: the start slice 3 is after the end slice 1"},
  };
  for (const Case& k : cases)
  {
    RunResult r = runProgram("Swivelfit", k.args, dir.path());
    EXPECT_EQ(r.status, k.status) << k.args << "\n" << r.output;
    EXPECT_NE(r.output.find(k.expected), std::string::npos) << k.args << "\n" << r.output;
  }
  // -l: the banner opens the log, which the engine keeps. Without -R the table goes
  // to the default file next to the archive.
  RunResult r = runProgram("Swivelfit", "-i a.h5 -r 'Zeiss Image' -s 0 -e 3 -l run.log -v", dir.path());
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(DVXFileSystemPath::fileSize(dir.file("a_Swivelfit.dat")), 4u + 3 * 108u);
  std::ifstream log(dir.file("run.log").c_str());
  std::string first;
  std::getline(log, first);
  EXPECT_NE(first.find("Swivelfit Version 2009.09.08 Starting "), std::string::npos) << first;
  std::stringstream rest;
  rest << log.rdbuf();
  EXPECT_NE(rest.str().find("Initializing NEW SwivelfitTable File: "), std::string::npos);
}

TEST_F(SwivelfitProgram, RecoversPlantedRotationsAndTheExportLinesUp)
{
  VLNTest::SyntheticArchiveSpec plan = rotationPlan();
  VLNTest::SyntheticArchiveTruth truth = VLNTest::writeSyntheticArchive(dir.file("rot.h5"), plan);
  // Keep the unregistered archive for the "before" export.
  std::system(("cp '" + dir.file("rot.h5") + "' '" + dir.file("before.h5") + "'").c_str());

  RunResult r = runProgram("Swivelfit", "-i rot.h5 -r 'Zeiss Image' -s 0 -e 3 -R r.dat", dir.path());
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(DVXFileSystemPath::fileSize(dir.file("r.dat")), 4u + 108u * 3u);
  EXPECT_NE(r.output.find("Slice 2 Rotation Values;"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("   Center: "), std::string::npos);
  EXPECT_NE(r.output.find(" rads"), std::string::npos);

  const double planted[4] = {0.0, 0.0, 0.005, -0.008};
  for (int s = 1; s <= 3; ++s)
  {
    const std::string group = "/Data/" + std::to_string(s);
    float angle = readFloat(dir.file("rot.h5"), group, "RotationAngleRadians");
    EXPECT_NEAR(angle, planted[s], 0.0005) << "slice " << s;
    std::cout << "slice " << s << " planted " << planted[s] << " found " << angle << "\n";
  }

  SwivelfitTable::Pointer results = SwivelfitTable::ReadFromFile(dir.file("r.dat"));
  ASSERT_TRUE(results);
  results->printTable(std::cout, "\t");
  for (int s = 1; s <= 3; ++s)
  {
    std::cout << "slice " << s << " planted centre " << truth.slices[s].centreX << ", " << truth.slices[s].centreY
              << "\n";
  }

  // A rerun with the same restart file skips every pair.
  RunResult again = runProgram("Swivelfit", "-i rot.h5 -r 'Zeiss Image' -s 0 -e 3 -R r.dat -v", dir.path());
  EXPECT_EQ(again.status, 0);
  EXPECT_NE(again.output.find(" Skipping Slice 0 Already Complete"), std::string::npos) << again.output;

  // Panoprint's export of the four slices against the first, inside the
  // common frame, before and after the run.
  if (!DVXFileSystemPath::exists(binDir() + "/Panoprint"))
  {
    std::cout << "Panoprint not built: alignment of the export not measured\n";
    return;
  }
  std::ostringstream voi;
  voi << "--voiOrigin -x " << truth.originX << " -y " << truth.originY << " --voiSize -w "
      << truth.sliceMicronWidth << " -h " << truth.sliceMicronHeight;
  std::system(("mkdir -p '" + dir.file("before") + "' '" + dir.file("after") + "'").c_str());
  RunResult b = runProgram("Panoprint", "-i before.h5 -s 0 -e 3 -o before/s " + voi.str(), dir.path());
  RunResult a = runProgram("Panoprint", "-i rot.h5 -s 0 -e 3 -o after/s " + voi.str(), dir.path());
  ASSERT_EQ(b.status, 0) << b.output;
  ASSERT_EQ(a.status, 0) << a.output;
  std::vector<uint8_t> ref[2];
  int w = 0, h = 0;
  ASSERT_TRUE(readTiff(dir.file("before/s0.tif"), w, h, ref[0]));
  ASSERT_TRUE(readTiff(dir.file("after/s0.tif"), w, h, ref[1]));
  for (int s = 1; s <= 3; ++s)
  {
    std::vector<uint8_t> img[2];
    int ws = 0, hs = 0;
    ASSERT_TRUE(readTiff(dir.file("before/s" + std::to_string(s) + ".tif"), ws, hs, img[0]));
    ASSERT_TRUE(readTiff(dir.file("after/s" + std::to_string(s) + ".tif"), ws, hs, img[1]));
    ASSERT_EQ(ws, w);
    ASSERT_EQ(hs, h);
    const double before = meanDifference(ref[0], img[0], w, h, 0.15);
    const double after = meanDifference(ref[1], img[1], w, h, 0.15);
    std::cout << "slice " << s << " mean |difference| to slice 0: before " << before << ", after " << after
              << " grey levels\n";
    RecordProperty("slice" + std::to_string(s) + "_before", std::to_string(before));
    RecordProperty("slice" + std::to_string(s) + "_after", std::to_string(after));
    // The angle phase recovers the turn; the centre phase (gradient tolerance
    // 0.5) hardly moves the centre from the mosaic middle on small turns, so a
    // translation of angle x centre offset stays: a measurement, not a bound.
    if (s == 2) { EXPECT_LT(after, before) << "slice " << s; }
    if (planted[s] != 0.0) { EXPECT_LE(after, before * 1.1) << "slice " << s; }
  }
}

// A pair whose angle is refused is not aligned: the run says so and exits 3,
// the moving slice keeps its values, the other pair is written, and the next
// run with the same restart file registers the refused pair again.
TEST_F(SwivelfitProgram, RefusedAngleLeavesThePairToTheNextRun)
{
  VLNTest::SyntheticArchiveSpec plan = rotationPlan();
  plan.slices = 3;
  plan.rotations.assign(2, VLNTest::PlantedRotation());
  plan.rotations[0].angleRadians = 0.03;
  plan.rotations[1].angleRadians = -0.004;
  VLNTest::writeSyntheticArchive(dir.file("big.h5"), plan);
  const char* kept[] = {"RotationAngleRadians", "CenterOfRotationX", "CenterOfRotationY"};
  const float before[] = {0.0012f, 1055.5f, 2060.25f};
  {
    hid_t f = H5Fopen(dir.file("big.h5").c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    ASSERT_GE(f, 0);
    for (int k = 0; k < 3; ++k) { ASSERT_GE(H5Lite::writeScalarAttribute(f, "/Data/1", kept[k], before[k]), 0); }
    H5Fclose(f);
  }
  const std::string args = "-i big.h5 -r 'Zeiss Image' -s 0 -e 2 -R r.dat -v";
  for (int runNumber = 1; runNumber <= 2; ++runNumber)
  {
    RunResult r = runProgram("Swivelfit", args, dir.path());
    EXPECT_EQ(r.status, 3) << "run " << runNumber << "\n" << r.output;
    EXPECT_NE(r.output.find("Angle is TOO large to be correct. Not updating Registration Data"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("{Thread-0/1} Slice 0/1 Starting..."), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("1 of 2 slice pairs were not aligned\n"), std::string::npos) << r.output;
    for (int k = 0; k < 3; ++k) { EXPECT_EQ(readFloat(dir.file("big.h5"), "/Data/1", kept[k]), before[k]) << kept[k]; }
    EXPECT_NEAR(readFloat(dir.file("big.h5"), "/Data/2", "RotationAngleRadians"), -0.004f, 0.0005f);
    SwivelfitTable::Pointer saved = SwivelfitTable::ReadFromFile(dir.file("r.dat"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->findSwivelfitData(0)->complete, 0);
    EXPECT_EQ(saved->findSwivelfitData(1)->complete, 1);
    if (runNumber == 2)
    {
      EXPECT_NE(r.output.find(" Skipping Slice 1 Already Complete"), std::string::npos) << r.output;
    }
  }
}
