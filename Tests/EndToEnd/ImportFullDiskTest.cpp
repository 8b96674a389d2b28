// The import run as a user runs it, on a disk that fills part-way (the test
// shim preloaded into vln-import), and on "_meta.xml" files that the
// microscope software or a hand wrote differently: decimal commas, trailing
// blanks, tiles listed last index first.
#include "EndToEndSupport.h"

#include "Support/Experiment/SampleExperiment.h"
#include "Support/FullDisk/FullDisk.h"

#include "DVX/H5DVXDataFile.h"
#include "DVX/H5Image.h"
#include "DVX/H5Utilities.h"
#include "DVX/IDataDimension.h"
#include "DVX/IDataModel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cctype>

using namespace E2E;

namespace
{
VLNTestExperiment::ExperimentPlan threeSlices(const std::string& folder)
{
  VLNTestExperiment::ExperimentPlan plan;
  plan.folder = folder;
  plan.slices = {1, 2, 3};
  plan.tilesX = 3;
  plan.tilesY = 2;
  plan.tileWidth = 320;
  plan.tileHeight = 240;
  plan.overlapX = 40;
  plan.overlapY = 30;
  plan.scaleX = 0.37f;
  plan.scaleY = 0.37f;
  plan.originX = 1000.25f;
  plan.originY = 2000.75f;
  plan.seed = 4;
  return plan;
}

// The tile image stored in the archive equals the generator's.
bool tileMatchesTruth(hid_t file, const VLNTestExperiment::ExperimentPlan& plan,
                      const VLNTestExperiment::ExperimentTruth& truth, int slice, int tile)
{
  std::vector<uint8_t> stored(size_t(plan.tileWidth) * size_t(plan.tileHeight));
  const std::string path = "/Data/" + std::to_string(slice) + "/" + std::to_string(tile) + "/Zeiss Image";
  if (H5Image::H5IMread_image(file, path, stored.data(), stored.size()) < 0) { return false; }
  const std::vector<uint8_t> image = VLNTestExperiment::sliceImage(plan, slice);
  const VLNTestExperiment::TileTruth* t = truth.tile(slice, tile);
  for (int y = 0; y < plan.tileHeight; ++y)
  {
    if (std::memcmp(&stored[size_t(y) * plan.tileWidth],
                    &image[size_t(t->pixelY + y) * size_t(truth.mosaicWidth) + size_t(t->pixelX)],
                    size_t(plan.tileWidth)) != 0)
    {
      return false;
    }
  }
  return true;
}
// The three slices' experiment, made afresh, and the archive to import it
// into on a disk that fills.
class ImportFullDisk : public ::testing::Test
{
protected:
  void SetUp() override { ASSERT_EQ(VLNTestExperiment::makeExperiment(plan, &truth), 0); }

  // The slice named by the line that names the refused write (the tile, the
  // slice and the reason), or -1 when the output holds no such line.
  int refusedSlice(const std::string& output) const
  {
    const std::string head = "Error: Archiver::import() - tile ";
    const std::string tail = " could not be written into " + archive +
                             ": No space left on device. The import stops here.";
    for (size_t at = output.find(head); at != std::string::npos; at = output.find(head, at + 1))
    {
      size_t p = at + head.size();
      const size_t tileStart = p;
      while (p < output.size() && std::isdigit(static_cast<unsigned char>(output[p]))) { ++p; }
      const std::string ofSlice = " of slice ";
      if (p == tileStart || output.compare(p, ofSlice.size(), ofSlice) != 0) { continue; }
      p += ofSlice.size();
      const size_t sliceStart = p;
      while (p < output.size() && std::isdigit(static_cast<unsigned char>(output[p]))) { ++p; }
      if (p == sliceStart || output.compare(p, tail.size(), tail) != 0) { continue; }
      return std::stoi(output.substr(sliceStart, p - sliceStart));
    }
    return -1;
  }

  // The import onto a disk with `bytes` free, and what every such run shows:
  // status 2, never a signal or a library stack.
  RunResult importOnADisk(int64_t bytes, VLNTest::RoomTold told)
  {
    RunResult r;
    {
      VLNTest::ScopedFullDisk disk(archive, bytes, VLNTest::DiskCounting::Pages, told);
      r = run({program("vln-import"), "-f", truth.vlrPath, "-o", archive});
    }
    EXPECT_EQ(r.signal, 0) << r.output;
    EXPECT_EQ(r.exitCode, 2) << r.output;
    EXPECT_EQ(r.output.find("HDF5-DIAG"), std::string::npos) << r.output;
    return r;
  }

  // The ending of a run that could not keep the archive, and no file left.
  void expectRemoved(const RunResult& r) const
  {
    EXPECT_NE(r.output.find("Import failed (No space left on device): the archive " + archive +
                            " could not be written whole and was removed"),
              std::string::npos)
      << r.output;
    EXPECT_FALSE(fileExists(archive));
  }

  TempDir dir;
  const VLNTestExperiment::ExperimentPlan plan = threeSlices(dir / "exp");
  VLNTestExperiment::ExperimentTruth truth;
  const std::string archive = dir / "full.h5";
};
} // namespace

// The tmpfs sweep of the import, done with a disk that fills at a given size:
// at every size the run stops at the first refused write with one line naming
// the slice, the tile and the reason, ends with status 2 (never a signal), and
// leaves either an archive whose "Slice" range holds only the slices it
// imported whole, each tile equal to the experiment's, or no file; the last
// line says which.
TEST_F(ImportFullDisk, StopsAtTheFirstRefusedWriteAndLeavesAWholeArchiveOrNone)
{
  int kept = 0, removed = 0;
  // From no room at all to nearly the whole archive (1.4 MB).
  for (int64_t bytes : {int64_t(0), int64_t(300000), int64_t(520000), int64_t(700000), int64_t(990000),
                        int64_t(1050000), int64_t(1230000), int64_t(1400000)})
  {
    SCOPED_TRACE(bytes);
    const RunResult r = importOnADisk(bytes, VLNTest::RoomTold::Yes);
    EXPECT_EQ(r.output.find("Import Complete."), std::string::npos);
    if (r.output.find("Could not open or otherwise initialize the output file " + archive + ": No space left on device") !=
        std::string::npos)
    {
      // Not even the archive's start fits.
      EXPECT_EQ(countLines(r.output, "No space left on device"), 1) << r.output;
      EXPECT_FALSE(fileExists(archive));
      ++removed;
      continue;
    }
    const int failedSlice = refusedSlice(r.output);
    ASSERT_GE(failedSlice, 0) << r.output;
    EXPECT_NE(r.output.find("vln-import: the import failed with status -18"), std::string::npos) << r.output;
    // The refused write and the ending, nothing more.
    EXPECT_EQ(countLines(r.output, "No space left on device"), 2) << r.output;
    if (r.output.find("; its \"Slice\" range is 1 to " + std::to_string(failedSlice - 1)) != std::string::npos)
    {
      ++kept;
      EXPECT_NE(r.output.find("Import failed (No space left on device): the archive " + archive +
                              " keeps the slices imported before the failed write"),
                std::string::npos);
      // Readable, by the suite and by h5dump, with the whole slices only.
      if (VLNTest::runCommand("command -v h5dump >/dev/null").status == 0)
      {
        EXPECT_EQ(VLNTest::runCommand("h5dump -H " + VLNTest::shellQuote(archive) + " >/dev/null 2>&1").status, 0);
      }
      H5Utilities::ErrorPrintingOff quiet;
      IDataFile::Pointer file = H5DVXDataFile::OpenFile(archive, true);
      ASSERT_TRUE(file);
      IDataDimension::Pointer slices = file->getDataModel()->getDataDimension(0);
      EXPECT_EQ(slices->getStartValue(), 1);
      EXPECT_EQ(slices->getEndValue(), failedSlice - 1);
      EXPECT_EQ(slices->getCount(), failedSlice - 1);
      for (int s = 1; s < failedSlice; ++s)
      {
        for (int t = 0; t < 6; ++t) { EXPECT_TRUE(tileMatchesTruth(file->getFileId(), plan, truth, s, t)) << s << "/" << t; }
      }
      EXPECT_FALSE(H5Utilities::objectExists(file->getFileId(), "/Data/" + std::to_string(failedSlice)))
        << "the slice cut short is given up";
      file.reset();
      // The next step of the road takes it over its range.
      RunResult volume = run({program("Panoprint"), "-i", archive, "-s", "1", "-e", std::to_string(failedSlice - 1),
                              "--working_volume"});
      EXPECT_EQ(volume.exitCode, 0) << volume.output;
    }
    else
    {
      ++removed;
      expectRemoved(r);
    }
    ::remove(archive.c_str());
  }
  EXPECT_GT(kept, 0);
  EXPECT_GT(removed, 0);
  std::printf("[ figure ] full-disk import: %d of 8 sizes kept the whole slices, %d left no file\n", kept, removed);
}

// A disk that does not tell its room (fstatvfs tells that of another file
// system, as when another program fills the disk after the import asked): the
// import's own checks let every write through, and the disk itself refuses
// one. The run still stops there with one line naming the tile and the reason,
// ends with status 2 and never a signal or a library stack, and, the file
// being left as it stood in the middle of a tile, removes it.
TEST_F(ImportFullDisk, AWriteTheDiskRefusesUnforeseenRemovesTheArchive)
{
  // A slice is about 490 KB: within the first slice, and after one and two whole slices.
  for (int64_t bytes : {int64_t(300000), int64_t(700000), int64_t(1230000)})
  {
    SCOPED_TRACE(bytes);
    const RunResult r = importOnADisk(bytes, VLNTest::RoomTold::No);
    EXPECT_GE(refusedSlice(r.output), 0) << r.output;
    EXPECT_EQ(countLines(r.output, "No space left on device"), 2) << r.output;
    expectRemoved(r);
    ::remove(archive.c_str());
  }
}

// Values the later programs need that do not parse leave their slice out; the
// others are imported as 0 with a warning. Each is named once, with the file,
// the tag and the text.
TEST(ImportMetaValues, DecimalCommaAndTrailingBlankAreNamedAndTheSliceLeftOut)
{
  TempDir dir;
  VLNTestExperiment::ExperimentPlan plan = threeSlices(dir / "exp");
  plan.tileWidth = 64;
  plan.tileHeight = 48;
  plan.overlapX = 16;
  plan.overlapY = 12;
  VLNTestExperiment::ExperimentTruth truth;
  ASSERT_EQ(VLNTestExperiment::makeExperiment(plan, &truth), 0);
  const std::string xml2 = plan.folder + "/Exp_2-Raw.bmp_Files/_meta.xml";
  const std::string xml3 = plan.folder + "/Exp_3-Raw.bmp_Files/_meta.xml";
  ASSERT_TRUE(VLNTestExperiment::setMetaValueText(xml2, -1, 769, "0,37"));
  ASSERT_TRUE(VLNTestExperiment::setMetaValueText(xml3, 4, 2073, "1442.5 "));
  ASSERT_TRUE(VLNTestExperiment::setMetaValueText(plan.folder + "/Exp_1-Raw.bmp_Files/_meta.xml", 2, 2072, "1234,5"));

  const std::string archive = dir / "values.h5";
  RunResult r = run({program("vln-import"), "-f", truth.vlrPath, "-o", archive});
  EXPECT_EQ(r.exitCode, 3) << r.output;
  EXPECT_EQ(countLines(r.output, xml2 + ": tag 769 \"ScaleFactorForWidth\" of the slice holds \"0,37\", which is not "
                                         "a number. Slice 2 will not be imported."),
            1)
    << r.output;
  EXPECT_EQ(countLines(r.output, xml3 + ": tag 2073 \"ImageCoordinateU\" of tile 4 holds \"1442.5 \", which is not a "
                                         "number. Slice 3 will not be imported."),
            1)
    << r.output;
  EXPECT_EQ(countLines(r.output, "Warning: Archiver::import() - " + plan.folder +
                                   "/Exp_1-Raw.bmp_Files/_meta.xml: tag 2072 \"FocusPosition\" of tile 2 holds "
                                   "\"1234,5\", which is not a number; it is imported as 0"),
            1)
    << r.output;
  EXPECT_EQ(countLines(r.output, "Import finished with errors: 2 slice(s) or tile(s) not imported: slice(s) 2, 3 left out"),
            1)
    << r.output;
  EXPECT_EQ(readableSlices(archive, 1, 3), std::vector<int>({1}));

  // The later programs then work on what was imported and name what is not there.
  RunResult aligned =
    run({program("Seamweld"), "-i", archive, "-r", "Zeiss Image", "-s", "1", "-e", "1", "-R", dir / "t.bin"});
  EXPECT_EQ(aligned.exitCode, 0) << aligned.output;
}

// A "_meta.xml" that lists its tiles last index first gives the same archive
// as the one that lists tile 0 first, and its slice exports whole.
TEST(ImportMetaValues, TilesListedLastIndexFirstGiveTheSameArchive)
{
  TempDir dir;
  VLNTestExperiment::ExperimentPlan plan = threeSlices(dir / "first");
  plan.tileWidth = 96;
  plan.tileHeight = 72;
  plan.overlapX = 24;
  plan.overlapY = 18;
  VLNTestExperiment::ExperimentTruth truth;
  ASSERT_EQ(VLNTestExperiment::makeExperiment(plan, &truth), 0);
  VLNTestExperiment::ExperimentPlan reversed = plan;
  reversed.folder = dir / "reversed";
  reversed.slicesWithReversedTileList = {1, 2, 3};
  VLNTestExperiment::ExperimentTruth reversedTruth;
  ASSERT_EQ(VLNTestExperiment::makeExperiment(reversed, &reversedTruth), 0);

  RunResult a = run({program("vln-import"), "-f", truth.vlrPath, "-o", dir / "first.h5"});
  RunResult b = run({program("vln-import"), "-f", reversedTruth.vlrPath, "-o", dir / "reversed.h5"});
  ASSERT_EQ(a.exitCode, 0) << a.output;
  ASSERT_EQ(b.exitCode, 0) << b.output;
  if (VLNTest::runCommand("command -v h5diff >/dev/null").status == 0)
  {
    // The metadata carry the time of the import and the experiment's folder.
    const VLNTest::ProcessResult diff =
      VLNTest::runCommand("h5diff --exclude-path '/Meta Data' " + VLNTest::shellQuote(dir / "first.h5") + " " +
                          VLNTest::shellQuote(dir / "reversed.h5") + " 2>&1");
    EXPECT_EQ(diff.status, 0) << diff.output;
  }
  // The slice frame is where the tiles are: slice 1 exports without a black pixel.
  RunResult exported =
    run({program("Panoprint"), "-i", dir / "reversed.h5", "-r", "Zeiss Image", "-s", "1", "-e", "1", "-o", dir / "slice_"});
  ASSERT_EQ(exported.exitCode, 0) << exported.output;
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
  ASSERT_TRUE(readGreyTiff(dir / "slice_1.tif", width, height, pixels));
  EXPECT_EQ(width, truth.mosaicWidth);
  EXPECT_EQ(height, truth.mosaicHeight);
  // The tiles lie where they were taken: the export is the slice itself.
  EXPECT_TRUE(pixels == VLNTestExperiment::sliceImage(plan, 1));
}
