// Bad inputs given to the programs: each gives a clear message, a non-zero exit
// where the program fails, and leaves an archive that is already there as it was.
#include "EndToEndSupport.h"

#include "Support/Experiment/SampleExperiment.h"

#include "DVX/H5DVXDataFile.h"
#include "DVX/IDataFile.h"
#include "VLN/ZeissMetaData/H5LiteScalar.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

using namespace E2E;

namespace
{

// One small imported experiment shared by the cases.
struct Fixture
{
  // Both the experiment folder and good.h5 are placed under it.
  TempDir dir;
  VLNTestExperiment::ExperimentPlan plan;
  std::string vlr;
  std::string archive;
  // Empty after a successful set-up; otherwise the reason, which SetUp reports for each case.
  std::string error;
};
// Owned by the running suite: set by SetUpTestSuite, deleted and set back to null by
// TearDownTestSuite. The two parameterized suites below inherit both functions, so each generates
// and imports an experiment of its own.
Fixture* g_fx = nullptr;

// The good experiment and its archive are made once per suite, and the cases treat them as
// read-only: a case that damages files, or runs a program that may write to an archive, works on a
// copy in its own TempDir.
class BadInput : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    // Assigned before the first step that can fail, so that SetUp can read the error through it
    // whatever happens below.
    g_fx = new Fixture;
    Fixture& f = *g_fx;
    f.plan.folder = f.dir / "experiment";
    f.plan.slices = {1, 2, 3};
    f.plan.tilesX = 2;
    f.plan.tilesY = 2;
    f.plan.tileWidth = 64;
    f.plan.tileHeight = 48;
    f.plan.stageErrorMicrons = 1.0f;
    f.plan.rotationDegrees = {{2, 0.3}};
    if (VLNTestExperiment::makeExperiment(f.plan) != 0)
    {
      // Only recorded here; the assertion in SetUp turns it into a failure of each case. Without
      // the generated files the import would have nothing to read, hence the early return.
      f.error = "the generator failed";
      return;
    }
    f.vlr = f.plan.folder + "/" + f.plan.vlrName;
    f.archive = f.dir / "good.h5";
    const RunResult r = run({program("vln-import"), "-f", f.vlr, "-o", f.archive});
    if (r.exitCode != 0) { f.error = "the import of the good experiment failed:\n" + r.output; }
  }
  static void TearDownTestSuite()
  {
    delete g_fx;
    g_fx = nullptr;
  }
  // A fatal failure in SetUp keeps the test body from running, so no case works on a missing
  // archive.
  void SetUp() override { ASSERT_TRUE(g_fx->error.empty()) << g_fx->error; }

  // A private copy of the good experiment's folder tree for one case to damage.
  std::string copyExperiment(const TempDir& dir)
  {
    const std::string to = dir / "experiment";
    // EXPECT, because the ASSERT macros return without a value and so cannot stand in a function
    // that returns a string. After a failed copy the path is still returned and the case fails
    // further on. The target must not exist yet, or cp would put the folder inside it; call this
    // once per TempDir.
    EXPECT_EQ(run({"/bin/cp", "-r", g_fx->plan.folder, to}).exitCode, 0);
    return to;
  }
};

// For slice 2 this gives folder/Exp_2-Raw.bmp_Files/_meta.xml. "Exp" is the FilePrefix that the
// experiment's settings file holds.
std::string metaXml(const std::string& folder, int slice)
{
  return folder + "/Exp_" + std::to_string(slice) + "-Raw.bmp_Files/_meta.xml";
}

// Tiles count from 0, so the 2 x 2 tiles of a slice are p0 to p3; slice 1, tile 2 is
// Exp_1-Raw.bmp_Files/Exp_1-Raw_p2.bmp.
std::string tileBmp(const std::string& folder, int slice, int tile)
{
  return folder + "/Exp_" + std::to_string(slice) + "-Raw.bmp_Files/Exp_" + std::to_string(slice) + "-Raw_p" +
         std::to_string(tile) + ".bmp";
}

// The slice's centre as stored ("ImageCoordinateU"/"ImageCoordinateV").
bool sliceCentre(const std::string& archive, int slice, float centre[2])
{
  IDataFile::Pointer file = H5DVXDataFile::OpenFile(archive, true);
  const std::string group = "/Data/" + std::to_string(slice);
  // The file is tested first, since its id cannot be asked of a null pointer. A negative status
  // means the attribute was not read; centre may then be filled only in part, so use it only after
  // true.
  return file && H5Lite::readScalarAttribute(file->getFileId(), group, "ImageCoordinateU", centre[0]) >= 0 &&
         H5Lite::readScalarAttribute(file->getFileId(), group, "ImageCoordinateV", centre[1]) >= 0;
}

} // namespace

// A tile 0 whose "_meta.xml" gives another size than its BMP: the tile is stored as
// the BMP is, and the slice's frame starts at the corner of the BMP, where the later
// programs place tile 0. So the slice lies where the good experiment's does: the
// import ends with 0 and the warning, the export of the slice is the good archive's
// pixel for pixel, and the tile alignment aligns every pair.
TEST_F(BadInput, TileZeroOfAnotherSizeThanItsBmpLeavesAUsableSlice)
{
  // The true size is 64 x 48. The first case changes the width alone, to far more than the BMP
  // has; the second makes the width too large and the height too small at once.
  const struct
  {
    const char* width;
    const char* height;  // null: kept
  } cases[] = {{"100000000", nullptr}, {"70", "40"}};
  TempDir goodDir;
  // The reference for both cases, exported once: slice 2 of the untouched archive, written to
  // s2.tif from the prefix "s".
  const std::vector<std::string> exportGood = {program("Panoprint"), "-i", g_fx->archive, "-r", "Zeiss Image",
                                               "-s", "2", "-e", "2", "-o", goodDir / "s"};
  ASSERT_EQ(run(exportGood).exitCode, 0);
  int goodW = 0, goodH = 0;
  std::vector<uint8_t> good;
  ASSERT_TRUE(readGreyTiff(goodDir / "s2.tif", goodW, goodH, good));
  float goodCentre[2] = {0.0f, 0.0f};
  ASSERT_TRUE(sliceCentre(g_fx->archive, 2, goodCentre));
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.width);
    TempDir dir;
    const std::string folder = copyExperiment(dir);
    const std::string xml = metaXml(folder, 2);
    ASSERT_TRUE(VLNTestExperiment::setMetaValueText(xml, 0, 515, c.width));
    // When the height is kept, the warning below must still name 48, the plan's tile height.
    if (c.height) { ASSERT_TRUE(VLNTestExperiment::setMetaValueText(xml, 0, 516, c.height)); }
    const std::string out = dir / "out.h5";
    const RunResult r = run({program("vln-import"), "-f", folder + "/experiment.vlr", "-o", out});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // Exactly one line is asked for, so a warning repeated, or given with other numbers, fails as
    // well. The second case expects ImageWidth 70 and ImageHeight 40 against 64 x 48.
    EXPECT_EQ(countLines(r.output, "gives tile 0 of slice 2 ImageWidth " + std::string(c.width) + " and ImageHeight " +
                                     (c.height ? c.height : "48") + ", but its BMP " + tileBmp(folder, 2, 0) +
                                     " is 64 x 48 pixels; the tile is stored as the BMP is, with the values of the "
                                     "_meta.xml, and the slice's centre is taken from the BMP's size"),
              1)
        << r.output;
    EXPECT_NE(r.output.find("Import Complete, with 1 warning(s)"), std::string::npos) << r.output;
    float centre[2] = {0.0f, 0.0f};
    ASSERT_TRUE(sliceCentre(out, 2, centre));
    // Compared without a tolerance: both centres should come from the same BMP size, so even a
    // small influence of the changed xml values would show.
    EXPECT_EQ(centre[0], goodCentre[0]);
    EXPECT_EQ(centre[1], goodCentre[1]);

    const RunResult exported =
        run({program("Panoprint"), "-i", out, "-r", "Zeiss Image", "-s", "2", "-e", "2", "-o", dir / "s"});
    ASSERT_EQ(exported.exitCode, 0) << exported.output;
    int w = 0, h = 0;
    std::vector<uint8_t> pixels;
    ASSERT_TRUE(readGreyTiff(dir / "s2.tif", w, h, pixels));
    EXPECT_EQ(w, goodW);
    EXPECT_EQ(h, goodH);
    // Comparing inside EXPECT_TRUE keeps a failure from printing both pixel vectors.
    EXPECT_TRUE(pixels == good) << "the export differs from the good archive's";

    // The alignment comes last because it stores new tile positions in the archive; an export made
    // after it could no longer be compared with that of the unaligned good archive. Slices 1 to 3
    // are used so that slice 2 is aligned along with its neighbours.
    const RunResult aligned = run({program("Seamweld"), "-i", out, "-r", "Zeiss Image", "-s", "1", "-e", "3", "-R",
                                   dir / "seamweld.restart"});
    EXPECT_EQ(aligned.exitCode, 0) << aligned.output;
  }
}

TEST_F(BadInput, TruncatedMetaXmlIsNamedAndItsSliceLeftOut)
{
  TempDir dir;
  const std::string folder = copyExperiment(dir);
  const std::string xml = metaXml(folder, 2);
  // Keeps the first 60 % in whole bytes, 600 of 1001 for instance, so the file is there and begins
  // as it should but lacks its end.
  ASSERT_TRUE(truncateFile(xml, fileSize(xml) * 6 / 10));
  const std::string out = dir / "out.h5";
  const RunResult r = run({program("vln-import"), "-f", folder + "/experiment.vlr", "-o", out});
  // The import has to fail as a whole even though it goes on to store the other slices.
  EXPECT_NE(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find(xml), std::string::npos) << "the message does not name the file:\n" << r.output;
  EXPECT_NE(r.output.find("slice: 2"), std::string::npos) << r.output;
  // The other slices are still imported.
  const std::vector<int> slices = readableSlices(out, 1, 3);
  // Checks both sides at once: slice 2 is not readable, and slices 1 and 3 are.
  EXPECT_EQ(slices, (std::vector<int>{1, 3}));
}

TEST_F(BadInput, BmpCutShortIsNamedAndItsTileLeftOut)
{
  TempDir dir;
  const std::string folder = copyExperiment(dir);
  const std::string bmp = tileBmp(folder, 1, 2);
  // A BMP begins with its headers, so cutting off the second half takes away pixel data while the
  // start of the file stays as it was.
  ASSERT_TRUE(truncateFile(bmp, fileSize(bmp) / 2));
  const std::string out = dir / "out.h5";
  const RunResult r = run({program("vln-import"), "-f", folder + "/experiment.vlr", "-o", out});
  EXPECT_NE(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("Exp_1-Raw_p2.bmp"), std::string::npos) << "the message does not name the file:\n"
                                                                   << r.output;
  // The tiles before it and the other slices are stored; the cut tile is not.
  std::vector<float> u, v;
  std::string err;
  // The third argument is a count of tiles from tile 0. For slice 1, 2 asks for tiles 0 and 1 and
  // must succeed, while 3 also asks for the cut tile 2 and must fail. Slice 3 must give all 4.
  EXPECT_TRUE(readAlignedCentres(out, 1, 2, u, v, &err)) << err;
  EXPECT_FALSE(readAlignedCentres(out, 1, 3, u, v, &err));
  EXPECT_TRUE(readAlignedCentres(out, 3, 4, u, v, &err)) << err;
}

TEST_F(BadInput, SettingsPrefixWithParentFolderIsRefusedAndTheArchiveKept)
{
  TempDir dir;
  const std::string folder = copyExperiment(dir);
  // A decoy beside the experiment folder that "../Exp" would reach.
  ASSERT_EQ(run({"/bin/cp", "-r", folder + "/Exp_1-Raw.bmp_Files", dir / "Exp_1-Raw.bmp_Files"}).exitCode, 0);
  const std::string vlr = folder + "/experiment.vlr";
  std::string text = readFile(vlr);
  const size_t at = text.find("FilePrefix=\"Exp\"");
  ASSERT_NE(at, std::string::npos);
  // 16 is the length of the text found: 11 characters for FilePrefix= and 5 for "Exp" with its
  // quotes. With the new prefix, the folder of slice 1 resolves to the decoy beside the experiment
  // folder.
  text.replace(at, 16, "FilePrefix=\"../Exp\"");
  ASSERT_TRUE(writeFile(vlr, text));
  const std::string out = dir / "existing.h5";
  // The import's output path already holds a good archive, so a refusal that comes after the
  // output is opened for writing would show as changed bytes.
  ASSERT_TRUE(copyFile(g_fx->archive, out));
  const std::string before = readFile(out);
  // Listed once the decoy and the archive are in place, so a different count after the run means
  // that the run left or removed something here.
  const std::vector<std::string> parentBefore = listFolder(dir.path());

  const RunResult r = run({program("vln-import"), "-f", vlr, "-o", out});
  EXPECT_NE(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("FilePrefix"), std::string::npos) << "the message does not name the setting:\n" << r.output;
  EXPECT_TRUE(readFile(out) == before) << "the existing archive was changed";
  EXPECT_EQ(listFolder(dir.path()).size(), parentBefore.size());
}

namespace
{

// name becomes the ending of the test's name, and program is what gets passed to program() to find
// the executable.
struct EngineCase
{
  const char* name;
  const char* program;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// EngineCase. Without it a failure would print the struct's raw bytes.
void PrintTo(const EngineCase& c, std::ostream* os) { *os << c.name; }

// BadInput already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class BadRestartFile : public BadInput, public ::testing::WithParamInterface<EngineCase>
{
};

} // namespace

TEST_P(BadRestartFile, ThreeByteRestartFileIsReportedAndTheArchiveKept)
{
  TempDir dir;
  const std::string archive = dir / "a.h5";
  // A copy, because the aligners write to the archive they are given and the good one is shared by
  // the suite.
  ASSERT_TRUE(copyFile(g_fx->archive, archive));
  const std::string before = readFile(archive);
  const std::string restart = dir / "short.dat";
  // Three bytes that begin no tag: not a save cut inside its tag ("LIT"), which resumes.
  ASSERT_TRUE(writeFile(restart, "LIX"));
  const RunResult r = run({program(GetParam().program), "-i", archive, "-r", "Zeiss Image", "-s", "1", "-e", "3",
                           "-R", restart});
  EXPECT_NE(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find(restart), std::string::npos) << "the message does not name the restart file:\n"
                                                       << r.output;
  EXPECT_TRUE(readFile(archive) == before) << "the archive was changed\n" << r.output;
  // The file that was refused must also survive, not be replaced by a fresh save.
  EXPECT_TRUE(readFile(restart) == "LIX") << "the bad restart file was overwritten";
}

// The last argument names each instance after its program; GoogleTest takes only letters, digits
// and underscores there.
INSTANTIATE_TEST_SUITE_P(EndToEnd, BadRestartFile,
                         ::testing::Values(EngineCase{"Seamweld", "Seamweld"}, EngineCase{"Swivelfit", "Swivelfit"}),
                         [](const ::testing::TestParamInfo<EngineCase>& i) { return std::string(i.param.name); });

namespace
{

// The cases use nothing of the good experiment, but the inherited SetUp still requires that it was
// made.
class TextFileAsArchive : public BadInput, public ::testing::WithParamInterface<EngineCase>
{
};

} // namespace

TEST_P(TextFileAsArchive, IsReportedWithAFailingExitAndLeftAsItWas)
{
  TempDir dir;
  const std::string notes = dir / "notes.h5";
  const std::string text = "These are my notes, not an archive.\n";
  ASSERT_TRUE(writeFile(notes, text));
  std::vector<std::string> args = {program(GetParam().program), "-i", notes, "-r", "Zeiss Image", "-s", "1", "-e", "3"};
  // Panoprint takes an output prefix where the aligners take a restart file. The std::string makes
  // this a comparison of text, not of pointers.
  if (std::string(GetParam().program) == "Panoprint")
  {
    args.push_back("-o");
    args.push_back(dir / "s");
  }
  else
  {
    args.push_back("-R");
    args.push_back(dir / "restart.dat");
  }
  const RunResult r = run(args);
  EXPECT_NE(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find(notes), std::string::npos) << "the message does not name the file:\n" << r.output;
  EXPECT_TRUE(readFile(notes) == text) << "the text file was changed";
  // Tells something for Panoprint only, whose prefix "s" would give s1.tif for slice 1.
  EXPECT_FALSE(fileExists(dir / "s1.tif"));
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, TextFileAsArchive,
                         ::testing::Values(EngineCase{"Seamweld", "Seamweld"}, EngineCase{"Swivelfit", "Swivelfit"},
                                           EngineCase{"Panoprint", "Panoprint"}),
                         [](const ::testing::TestParamInfo<EngineCase>& i) { return std::string(i.param.name); });

TEST_F(BadInput, ZeroSizeTiffForSegmoraFailsWithAMessageAndWritesNothing)
{
  TempDir dir;
  const std::string input = dir / "empty.tif";
  ASSERT_TRUE(writeFile(input, ""));
  const std::string out = dir / "labels.tif";
  const RunResult r = run({program("Segmora"), "-i", input, "-o", out, "-c", "3", "-e", "5", "-m", "3", "-b", "0.5"});
  // The exact status 1 is required here, where the other failing cases accept any non-zero one.
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find("Error reading the input tif file."), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(input), std::string::npos) << "the message does not name the file:\n" << r.output;
  // The input must be the only entry left, which rules out labels.tif as well as a partial or
  // temporary file.
  EXPECT_EQ(listFolder(dir.path()), std::vector<std::string>{"empty.tif"});
}
