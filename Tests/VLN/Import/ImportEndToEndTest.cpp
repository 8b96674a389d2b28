// End to end: vln-make-experiment writes an experiment, vln-import imports it, and
// the archive holds the model, the settings and tiles that reassemble into the
// generator's slice images.
#include "ImportTestSupport.h"
#include "Support/Experiment/SampleExperiment.h"
#include "Support/Process.h"

#include "VLN/Import/VLNImageProcessingProperties.h"
#include "VLN/Panoprint/Panoprint.h"
#include "VLN/Panoprint/VLNMosaicExportProperties.h"
#include "VLN/SliceModel/VLNMosaic.h"
#include "VLN/SliceModel/VLNSliceInfo.h"
#include "VLN/ZeissMetaData/H5LiteScalar.h"

#include "DVX/DVXFileSystemPath.h"
#include "DVX/H5DVXDataFile.h"
#include "DVX/H5Image.h"
#include "DVX/H5Utilities.h"
#include "DVX/IDVXArray.h"
#include "DVX/IDataDimension.h"
#include "DVX/IDataModel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cstdlib>

using ImportTest::TempDir;

namespace
{

std::string binDir()
{
  const char* d = std::getenv("VLN_BIN_DIR");
  return d ? d : "../../../bin";
}

// Runs a command line, returns its exit status and its standard output and error.
int runCommand(const std::string& cmd, std::string* out = nullptr)
{
  const VLNTest::ProcessResult r = VLNTest::runCommand(cmd + " 2>&1");
  if (out) { *out = r.output; }
  return r.status;
}

// Writes a generated experiment into the folder with the generator's options.
int writeExperiment(const std::string& folder, const std::string& options, std::string* out)
{
  return runCommand(binDir() + "/vln-make-experiment -o " + folder + " " + options, out);
}

} // namespace

TEST(ImportEndToEnd, GeneratedExperimentImportsAndReassembles)
{
  TempDir dir;
  const std::string exp = dir / "exp";
  std::string out;
  ASSERT_EQ(writeExperiment(exp, "--slices 1,2,3 --grid 3x2 --tile 64x48 --overlap 16x12 --stage-error 3 --seed 5", &out), 0) << out;
  VLNTestExperiment::ExperimentTruth truth;
  ASSERT_TRUE(VLNTestExperiment::readTruthFile(exp + "/truth.txt", truth));
  ASSERT_EQ(truth.slices.size(), 3u);
  ASSERT_EQ(truth.tiles.size(), 18u);

  const std::string archive = dir / "exp.h5";
  ASSERT_EQ(runCommand(binDir() + "/vln-import -f " + exp + "/experiment.vlr -o " + archive, &out), 0) << out;
  EXPECT_NE(out.find("Import Complete."), std::string::npos) << out;

  auto file = H5DVXDataFile::OpenFile(archive, true);
  ASSERT_TRUE(file);
  auto model = file->getDataModel();
  EXPECT_EQ(model->getNumberOfUserMetaData(), 57);
  EXPECT_TRUE(model->getUserMetaData("Scaling"));
  EXPECT_EQ(model->getUserMetaData("FilePrefix")->valueToString(','), "Exp");
  EXPECT_EQ(model->getDataDimension(0)->getStartValue(), 1);
  EXPECT_EQ(model->getDataDimension(0)->getEndValue(), 3);
  EXPECT_EQ(model->getDataDimension(1)->getCount(), 6);

  // With stage errors the tiles sit at their taken positions; place them at their
  // true centres and the mosaic must equal the generator's slice image.
  VLNTestExperiment::ExperimentPlan plan;
  plan.tilesX = 3;
  plan.tilesY = 2;
  plan.seed = 5;
  file.reset();
  {
    auto rw = H5DVXDataFile::OpenFile(archive, false);
    ASSERT_TRUE(rw);
    for (const auto& t : truth.tiles)
    {
      const std::string path = "/Data/" + std::to_string(t.slice) + "/" + std::to_string(t.index) + "/Zeiss Image";
      ASSERT_EQ(H5Lite::writeScalarAttribute(rw->getFileId(), path, "ImageCoordinateU", t.trueU), 0);
      ASSERT_EQ(H5Lite::writeScalarAttribute(rw->getFileId(), path, "ImageCoordinateV", t.trueV), 0);
    }
    rw->closeFile(false);
  }
  file = H5DVXDataFile::OpenFile(archive, true);
  for (const auto& s : truth.slices)
  {
    auto props = std::make_shared<VLNMosaicExportProperties>();
    props->sliceNumber = s.slice;
    props->dataRecordName = "Zeiss Image";
    testing::internal::CaptureStdout();
    auto mosaic = Panoprint::ExportMosaic(props, file);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(mosaic) << s.slice;
    ASSERT_EQ(mosaic->imagePixelSize[0], truth.mosaicWidth);
    ASSERT_EQ(mosaic->imagePixelSize[1], truth.mosaicHeight);
    const std::vector<uint8_t> expected = VLNTestExperiment::sliceImage(plan, s.slice);
    EXPECT_EQ(0, std::memcmp(mosaic->getImageBuffer(), expected.data(), expected.size())) << "slice " << s.slice;
    EXPECT_FLOAT_EQ(mosaic->origin[0], truth.originX);
    EXPECT_FLOAT_EQ(mosaic->origin[1], truth.originY);
  }
}

TEST(ImportEndToEnd, HeaderDumpShowsModelSlicesAndTiles)
{
  if (runCommand("command -v h5dump >/dev/null") != 0) { GTEST_SKIP() << "h5dump not installed"; }
  TempDir dir;
  const std::string exp = dir / "exp";
  std::string out;
  ASSERT_EQ(writeExperiment(exp, "--grid 2x1 --tile 24x16 --overlap 4x4", &out), 0) << out;
  ASSERT_EQ(runCommand(binDir() + "/vln-import -f " + exp + "/experiment.vlr -o " + (dir / "a.h5"), &out), 0) << out;
  ASSERT_EQ(runCommand("h5dump -H " + (dir / "a.h5"), &out), 0);
  for (const char* part : {"GROUP \"Data\"", "GROUP \"3\"", "DATASET \"Zeiss Image\"", "ATTRIBUTE \"Signal\"",
                           "ATTRIBUTE \"ImageIndexP\"", "ATTRIBUTE \"RotationAngleRadians\"", "Scaling",
                           "Operatorname", "IMAGE_SUBCLASS"})
  {
    EXPECT_NE(out.find(part), std::string::npos) << part;
  }
}

TEST(ImportEndToEnd, DriverExitStatus)
{
  TempDir dir;
  const std::string exp = dir / "exp";
  std::string out;
  EXPECT_EQ(runCommand(binDir() + "/vln-import --help", &out), 0);
  EXPECT_NE(out.find("--vlrfile"), std::string::npos);
  EXPECT_EQ(runCommand(binDir() + "/vln-import --bogus", &out), 1);
  EXPECT_NE(out.find("** Unknown Arguments. Displaying help listing instead. **"), std::string::npos);
  EXPECT_EQ(runCommand(binDir() + "/vln-import -f " + (dir / "none.vlr") + " -o " + (dir / "a.h5"), &out), 2);
  ASSERT_EQ(writeExperiment(exp, "--grid 2x1 --tile 24x16 --overlap 4x4 --no-xml 2", &out), 0) << out;
  // Slice 2 has no metadata: the import runs but says it is incomplete.
  EXPECT_EQ(runCommand(binDir() + "/vln-import -f " + exp + "/experiment.vlr -o " + (dir / "a.h5"), &out), 3) << out;
  // A resize factor of 0 is a refused option value, as one above 10 is.
  EXPECT_EQ(runCommand(binDir() + "/vln-import -f " + exp + "/experiment.vlr -o " + (dir / "b.h5") + " -z 0", &out), 1) << out;
  EXPECT_EQ(runCommand(binDir() + "/vln-make-experiment --bogus", &out), 1);
  EXPECT_EQ(runCommand(binDir() + "/vln-make-experiment --help", &out), 0);
  EXPECT_NE(out.find("Truth file"), std::string::npos);
}

// Tile options that no tile of the experiment survives are refused before the
// archive is made, as every refused option value is: status 1, the reason naming
// the values, and no file left.
TEST(ImportEndToEnd, TileOptionsThatLeaveNoImageMakeNoArchive)
{
  TempDir dir;
  const std::string exp = dir / "exp";
  std::string out;
  ASSERT_EQ(writeExperiment(exp, "--slices 1,2 --grid 2x1 --tile 320x240 --overlap 40x30", &out), 0) << out;
  struct Case
  {
    const char* options;
    std::vector<std::string> words;
  };
  const std::string noPixel = "leave no pixel of a 320 x 240 image";
  const Case cases[] = {
    {"-c 400 0 0 0", {"insets 400, 0, 0, 0", noPixel}},
    {"-c 0 320 0 0", {"insets 0, 320, 0, 0", noPixel}},
    {"-c 0 0 120 120", {"insets 0, 0, 120, 120", noPixel}},
    {"-c 0 0 0 2147483647", {"insets 0, 0, 0, 2147483647", noPixel}},
    {"-c -5 0 0 0", {"insets -5, 0, 0, 0", "reach outside a 320 x 240 image"}},
    {"-z 1e-9", {"resize factor 1e-09", "leaves no pixel of a 320 x 240 image"}},
    {"-c 300 0 0 0 -z 0.04", {"resize factor 0.04", "leaves no pixel of a 20 x 240 image"}},
    {"-z 0", {"resize factor must be a finite number above 0; it was 0"}},
    {"-z -1", {"resize factor must be a finite number above 0; it was -1"}},
    {"-z nan", {"resize factor must be a finite number above 0; it was nan"}},
  };
  const std::string vlr = exp + "/experiment.vlr";
  for (const Case& c : cases)
  {
    const std::string archive = dir / "refused.h5";
    const int status = runCommand(binDir() + "/vln-import -f " + vlr + " -o " + archive + " " + c.options, &out);
    EXPECT_EQ(status, 1) << c.options << "\n" << out;
    for (const std::string& w : c.words) { EXPECT_NE(out.find(w), std::string::npos) << c.options << ": " << w << "\n" << out; }
    EXPECT_NE(out.find("vln-import: the tile options were refused; no archive was made"), std::string::npos) << c.options;
    EXPECT_FALSE(DVXFileSystemPath::exists(archive)) << c.options << ": an archive was left behind";

    // A file already at the output path is refused and stays as it was.
    const std::string existing = dir / "existing.h5";
    ImportTest::writeText(existing, "an archive of an earlier import");
    EXPECT_NE(runCommand(binDir() + "/vln-import -f " + vlr + " -o " + existing + " " + c.options, &out), 0)
      << c.options;
    EXPECT_EQ(VLNTest::readFile(existing), "an archive of an earlier import") << c.options;
  }
  // Options that leave a pixel import every tile.
  EXPECT_EQ(runCommand(binDir() + "/vln-import -f " + vlr + " -o " + (dir / "kept.h5") + " -c 319 0 0 239 -z 2", &out), 0)
    << out;
}

// The import window's largest resize is vln-import's too: a factor past it
// is refused, named, before anything is read or made; the largest imports.
TEST(ImportEndToEnd, ResizePastTheWindowsLargestIsRefused)
{
  TempDir dir;
  const std::string exp = dir / "exp";
  std::string out;
  ASSERT_EQ(writeExperiment(exp, "--slices 1 --grid 2x1 --tile 24x16 --overlap 4x4", &out), 0) << out;
  const std::string vlr = exp + "/experiment.vlr";
  ASSERT_EQ(VLNImageProcessingProperties::MaxResizeFactor, 10.0);
  ASSERT_EQ(VLNImageProcessingProperties::MaxResizePercent, 1000.0);
  const struct
  {
    const char* factor;
    const char* named;
  } refused[] = {{"10.01", "10.01"}, {"100", "100"}, {"1e9", "1e+09"}, {"inf", "inf"}};
  for (const auto& c : refused)
  {
    const std::string archive = dir / "big.h5";
    EXPECT_EQ(runCommand(binDir() + "/vln-import -f " + vlr + " -o " + archive + " -z " + c.factor, &out), 1) << out;
    EXPECT_NE(out.find(std::string("--resize takes a factor of at most 10 (1000 %, as in the import window); it was ") +
                       c.named + "."),
              std::string::npos)
      << c.factor << "\n" << out;
    EXPECT_EQ(out.find("Starting"), std::string::npos) << c.factor << ": the import started";
    EXPECT_FALSE(DVXFileSystemPath::exists(archive)) << c.factor;
  }
  ASSERT_EQ(runCommand(binDir() + "/vln-import -f " + vlr + " -o " + (dir / "largest.h5") + " -z 10", &out), 0) << out;
  auto file = H5DVXDataFile::OpenFile(dir / "largest.h5", true);
  ASSERT_TRUE(file);
  int32_t dims[2] = {0, 0};
  EXPECT_GE(H5Image::H5IMget_image_dimensions(file->getFileId(), "/Data/1/1/Zeiss Image", dims), 0);
  EXPECT_EQ(dims[0], 240);
  EXPECT_EQ(dims[1], 160);
}

// An archive the system will not create: the failure line keeps its words and
// adds the system's reason; nothing is made.
TEST(ImportEndToEnd, ArchiveThatCannotBeCreatedGivesTheSystemsReason)
{
  TempDir dir;
  const std::string exp = dir / "exp";
  std::string out;
  ASSERT_EQ(writeExperiment(exp, "--slices 1 --grid 2x1 --tile 24x16 --overlap 4x4", &out), 0) << out;
  const struct
  {
    std::string archive;
    const char* reason;
  } cases[] = {
    {dir / "no/such/folder/a.h5", "No such file or directory"},
    {exp + "/experiment.vlr/a.h5", "Not a directory"},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(runCommand(binDir() + "/vln-import -f " + exp + "/experiment.vlr -o " + c.archive, &out), 2) << out;
    EXPECT_NE(out.find("Archiver::import Error - Could not open or otherwise initialize the output file " + c.archive +
                       ": " + c.reason + "\n"),
              std::string::npos)
      << out;
  }
}

// A tile whose BMP is not the size its "_meta.xml" gives imports with a
// warning that names it; the run still ends complete.
TEST(ImportEndToEnd, BmpSizeThatDiffersFromTheMetaDataIsNamed)
{
  TempDir dir;
  const std::string exp = dir / "exp";
  std::string out;
  ASSERT_EQ(writeExperiment(exp, "--slices 1,2 --grid 2x1 --tile 16x16 --overlap 4x4", &out), 0) << out;
  const std::string xml = exp + "/Exp_2-Raw.bmp_Files/_meta.xml";
  ASSERT_TRUE(VLNTestExperiment::setMetaValueText(xml, 0, 515, "100000000"));
  ASSERT_EQ(runCommand(binDir() + "/vln-import -f " + exp + "/experiment.vlr -o " + (dir / "a.h5"), &out), 0) << out;
  EXPECT_NE(out.find("Warning: Archiver::import() - " + xml + " gives tile 0 of slice 2 ImageWidth 100000000 and "
                     "ImageHeight 16, but its BMP " + exp + "/Exp_2-Raw.bmp_Files/Exp_2-Raw_p0.bmp is 16 x 16 pixels"),
            std::string::npos)
    << out;
  EXPECT_NE(out.find("Import Complete, with 1 warning(s): tiles whose BMP size differs from their _meta.xml size were "
                     "imported as the BMP is."),
            std::string::npos)
    << out;
}

// A size or tile count in a "_meta.xml" that is not a whole number ("1e8" is no
// width of 1) leaves its slice out, named in the words of a value that is not a
// number; the other slices are imported and the run ends with 3.
TEST(ImportEndToEnd, SizesThatAreNotWholeNumbersLeaveTheirSliceOut)
{
  const struct
  {
    int tileElement;  // -1: the slice's own pairs
    int id;
    const char* text;
    const char* named;
    const char* notA;
  } cases[] = {
    {0, 515, "1e8", "tag 515 \"ImageWidth\" of tile 0 holds \"1e8\"", "whole number"},
    {1, 516, "16.0", "tag 516 \"ImageHeight\" of tile 1 holds \"16.0\"", "whole number"},
    {-1, 2838, "2e0", "tag 2838 \"ImageCountU\" of the slice holds \"2e0\"", "whole number"},
    {-1, 515, "32px", "tag 515 \"ImageWidth\" of the slice holds \"32px\"", "number"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.text);
    TempDir dir;
    const std::string exp = dir / "exp";
    std::string out;
    ASSERT_EQ(writeExperiment(exp, "--slices 1,2,3 --grid 2x1 --tile 16x16 --overlap 4x4", &out), 0) << out;
    const std::string xml = exp + "/Exp_2-Raw.bmp_Files/_meta.xml";
    ASSERT_TRUE(VLNTestExperiment::setMetaValueText(xml, c.tileElement, c.id, c.text));
    const std::string archive = dir / "a.h5";
    EXPECT_EQ(runCommand(binDir() + "/vln-import -f " + exp + "/experiment.vlr -o " + archive, &out), 3) << out;
    EXPECT_NE(out.find("Error: Archiver::import() - " + xml + ": " + c.named + ", which is not a " + c.notA +
                       ". Slice 2 will not be imported."),
              std::string::npos)
      << out;
    EXPECT_NE(out.find("Import finished with errors: 1 slice(s) or tile(s) not imported: slice(s) 2 left out"),
              std::string::npos)
      << out;
    auto file = H5DVXDataFile::OpenFile(archive, true);
    ASSERT_TRUE(file);
    EXPECT_FALSE(H5Utilities::objectExists(file->getFileId(), "/Data/2"));
    EXPECT_TRUE(H5Image::H5IMis_image(file->getFileId(), "/Data/3/1/Zeiss Image"));
  }
}

TEST(SampleExperiment, TruthFileRoundTripAndRotatedSlices)
{
  TempDir dir;
  VLNTestExperiment::ExperimentPlan plan;
  plan.folder = dir.path();
  plan.tileWidth = 32;
  plan.tileHeight = 24;
  plan.overlapX = 8;
  plan.overlapY = 6;
  plan.rotationDegrees[2] = 3.0;
  plan.rotationDegrees[3] = 5.0;
  plan.stageErrorMicrons = 2.0f;
  VLNTestExperiment::ExperimentTruth written, read;
  ASSERT_EQ(VLNTestExperiment::makeExperiment(plan, &written), 0);
  ASSERT_TRUE(VLNTestExperiment::readTruthFile(dir / "truth.txt", read));
  ASSERT_EQ(read.tiles.size(), written.tiles.size());
  EXPECT_EQ(read.mosaicWidth, 32 * 3 - 16);
  EXPECT_NEAR(read.slice(3)->relativeAngleRadians, 2.0 * 3.141592653589793 / 180.0, 1e-9);
  EXPECT_NEAR(read.slice(2)->angleRadians, 3.0 * 3.141592653589793 / 180.0, 1e-9);
  EXPECT_EQ(read.slice(1)->relativeAngleRadians, 0.0);
  for (size_t i = 0; i < read.tiles.size(); ++i)
  {
    EXPECT_FLOAT_EQ(read.tiles[i].takenU, written.tiles[i].takenU);
    EXPECT_EQ(read.tiles[i].pixelX, written.tiles[i].pixelX);
  }
  const auto* t0 = read.tile(1, 0);
  EXPECT_EQ(t0->takenU, t0->trueU) << "tile 0 has no stage error by default";
  const auto* t4 = read.tile(1, 4);
  EXPECT_EQ(t4->column, 1);
  EXPECT_EQ(t4->row, 1);
  EXPECT_NE(t4->takenU, t4->trueU);
  // A rotated slice differs from the unrotated one but keeps the texture's statistics.
  const auto a = VLNTestExperiment::sliceImage(plan, 1), b = VLNTestExperiment::sliceImage(plan, 2);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_NE(a, b);
}
