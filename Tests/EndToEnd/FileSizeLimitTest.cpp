// The writing programs under a file-size limit (ulimit -f). A write past the
// limit fails (EFBIG) instead of ending the program by SIGXFSZ: each program
// ends by itself with its failure status and a line naming the reason, and
// leaves no cut file (the label image, the exported TIFF, the archive being
// made, the restart file's ".saving"), and an archive it only meant to change
// keeps its bytes when the run is refused.
#include "EndToEndExperiment.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace E2E;

namespace
{

bool contains(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

// An experiment of three slices of 3 x 2 tiles of 320 x 240 pixels, imported
// without a limit once for every case (about 1.4 MB), and a grey image of
// three phases for Segmora (64 KB of labels).
class FileSizeLimit : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    shared = new TempDir;
    VLNTestExperiment::ExperimentPlan plan;
    plan.folder = *shared / "exp";
    plan.slices = {1, 2, 3};
    plan.tilesX = 3;
    plan.tilesY = 2;
    plan.tileWidth = 320;
    plan.tileHeight = 240;
    plan.overlapX = 40;
    plan.overlapY = 30;
    plan.stageErrorMicrons = 1.0;
    plan.seed = 5;
    imported = new ImportedExperiment;
    generateAndImport(plan, *shared / "archive.h5", 300, *imported);
    std::mt19937 rng(3);
    std::vector<uint8_t> grey(size_t(kSide) * kSide);
    for (size_t i = 0; i < grey.size(); ++i) { grey[i] = uint8_t(60 + 70 * (rng() % 3) + rng() % 9); }
    writeGreyTiff(*shared / "phases.tif", kSide, kSide, grey);
  }
  static void TearDownTestSuite()
  {
    delete imported;
    delete shared;
  }
  void SetUp() override
  {
    ASSERT_TRUE(imported->failure.empty()) << imported->failure;
    ASSERT_TRUE(copyFile(*shared / "archive.h5", archive));
  }

  static const int kSide = 256;
  static TempDir* shared;
  static ImportedExperiment* imported;
  TempDir dir;
  const std::string archive = dir / "a.h5";
};

TempDir* FileSizeLimit::shared = nullptr;
ImportedExperiment* FileSizeLimit::imported = nullptr;

} // namespace

TEST_F(FileSizeLimit, EveryWriterFailsCleanlyAndLeavesNoCutFile)
{
  const std::string restart = dir / "r.bin";
  struct Case
  {
    const char* what;
    std::vector<std::string> argv;
    int64_t limitBytes;
    int status;
    std::string line;                // a line of the ending, with the reason
    std::vector<std::string> absent; // files the run must not leave
    bool archiveUnchanged;
  };
  const std::vector<Case> cases = {
      {"Segmora's label image",
       {program("Segmora"), "-i", *shared / "phases.tif", "-o", dir / "labels.tif", "-c", "3", "-e", "3", "-m", "2",
        "-b", "0.5"},
       32 * 1024, 1, "Could not write tiff " + dir / "labels.tif" + " whole (File too large); the part written was removed",
       {dir / "labels.tif", dir / "labels_AUGMENT.tif", dir / "labels_HIST_ADJUSTMENT.tif"}, true},
      {"Panoprint's slice image",
       {program("Panoprint"), "-i", archive, "-r", "Zeiss Image", "-s", "1", "-e", "1", "-o", dir / "s_"},
       100 * 1024, 1, "Could not write tiff " + dir / "s_1.tif" + " whole (File too large); the part written was removed",
       {dir / "s_1.tif"}, true},
      {"vln-import's archive",
       {program("vln-import"), "-f", imported->truth.vlrPath, "-o", dir / "new.h5"},
       300 * 1024, 2, "Import failed (File too large): the archive " + dir / "new.h5" +
                          " could not be written whole and was removed",
       {dir / "new.h5"}, true},
      {"Seamweld's restart file", alignCommand("Seamweld", archive, 1, 3, restart), 1024, 1,
       "Error: the restart file '" + restart + "' cannot be written (File too large)",
       {restart, restart + ".saving"}, true},
      {"Swivelfit's restart file", alignCommand("Swivelfit", archive, 1, 3, restart), 100, 1,
       "Error: the restart file '" + restart + "' cannot be written (File too large)",
       {restart, restart + ".saving"}, true},
      {"Seamweld's archive", alignCommand("Seamweld", archive, 1, 3, restart), 4096, 4,
       "could not be written into the archive '" + archive + "' (File too large); the run stops",
       {restart + ".saving"}, false},
  };
  const std::string before = readFile(archive);
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    const RunResult r = runWithFileSizeLimit(c.argv, c.limitBytes, 300);
    EXPECT_EQ(r.signal, 0) << r.output;
    EXPECT_EQ(r.exitCode, c.status) << r.output;
    EXPECT_TRUE(contains(r.output, c.line)) << r.output;
    for (const std::string& path : c.absent) { EXPECT_FALSE(fileExists(path)) << path << " was left"; }
    if (c.archiveUnchanged) { EXPECT_TRUE(readFile(archive) == before) << "the archive was changed"; }
    ::remove(restart.c_str());
  }
}
