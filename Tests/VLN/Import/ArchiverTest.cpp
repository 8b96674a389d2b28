// Import engine: start-up failures and their texts, progress and cancellation,
// the final model (tile dimension, "Scaling", user metadata), resize of the
// slice scale factors, tile order and the reports of failures at the end.
#include "VLN/Import/Archiver.h"
#include "VLN/Import/VLNImageProcessingProperties.h"

#include "ImportTestSupport.h"
#include "Support/Experiment/SampleExperiment.h"
#include "Support/Process.h"

#include "VLN/SliceModel/VLNSliceInfo.h"
#include "VLN/ZeissMetaData/H5LiteScalar.h"

#include "DVX/DVXDataModel.h"
#include "DVX/DVXFileSystemPath.h"
#include "DVX/H5DVXDataFile.h"
#include "DVX/H5DVXRequiredMetaData.h"
#include "DVX/H5Image.h"
#include "DVX/H5Utilities.h"
#include "DVX/IDVXArray.h"
#include "DVX/IDataDimension.h"
#include "DVX/IDataRecord.h"
#include "DVX/IDataModel.h"

#include <gtest/gtest.h>

#include <hdf5.h>

#include <cmath>
#include <set>

using ImportTest::RecordingProgress;
using ImportTest::TempDir;
using ImportTest::writeText;

namespace
{

// Describes an experiment of gx by gy tiles for each of the given slices, to be written into the
// test's own folder by makeExperiment(). A test may change the returned plan first, or write two
// plans into one folder to get slices with different grids.
VLNTestExperiment::ExperimentPlan smallPlan(const TempDir& dir, std::vector<int> slices, int gx, int gy)
{
  VLNTestExperiment::ExperimentPlan s;
  s.folder = dir.path();
  s.slices = std::move(slices);
  s.tilesX = gx;
  s.tilesY = gy;
  // Width and height differ so that swapped sides show up in the checks. Several tests spell these
  // numbers out, in messages such as "24 x 16 image" and in a search of the "_meta.xml" for a
  // width of 24, so a change here has to be carried there.
  s.tileWidth = 24;
  s.tileHeight = 16;
  s.overlapX = 4;
  s.overlapY = 4;
  return s;
}

// One import ready to start: an engine with its recording sink and its options. The constructor
// only wires them, so a test can change the engine, the sink or the options before it calls go().
// The sink keeps adding to its lists, so a test that counts messages or fractions takes a new
// ImportRun for each run.
struct ImportRun
{
  std::shared_ptr<Archiver> engine = std::make_shared<Archiver>();
  std::shared_ptr<RecordingProgress> sink = std::make_shared<RecordingProgress>();
  std::shared_ptr<VLNImageProcessingProperties> props = std::make_shared<VLNImageProcessingProperties>();
  // Kept as a member so that a test can call go() as a plain statement, between captures for
  // instance, and look at the result afterwards.
  int32_t result = 0;
  std::string out;

  // The grid given here goes into the data model, not into the experiment on disk. The progress
  // total comes from it, so tests pass a grid that differs from the experiment's on purpose: too
  // small to push the fraction above 1, or 0 x 0 for a total of 0.
  ImportRun(const TempDir& dir, int first, int last, int gx, int gy)
  {
    engine->vlrFile = dir / "experiment.vlr";
    // Runs in the same folder share this path. A second run therefore meets the archive of the
    // first unless the test removes it.
    engine->outputFile = dir / "out.h5";
    engine->dataModel = Archiver::createDataModel(first, last, gx, gy, H5DVXRequiredMetaData::DefaultMetaData());
    engine->properties = props;
    engine->progress = sink;
  }
  // Runs the engine with standard output captured. Google Test allows one capture of a stream at a
  // time, so a caller must not have its own capture of standard output open here; one of standard
  // error may be.
  int32_t go()
  {
    testing::internal::CaptureStdout();
    result = engine->run();
    out = testing::internal::GetCapturedStdout();
    return result;
  }
};

// Opens the archive by its path again, so that the checks look at what the run stored and not at
// the model the engine still holds.
IDataFile::Pointer reopen(const TempDir& dir)
{
  return H5DVXDataFile::OpenFile(dir / "out.h5", true);
}

// Gives -1e30 when the key is absent, holds more or fewer than one element, or has elements that
// are not 8 bytes wide, so a comparison with a real scale fails instead of reading past the data.
// The width is all that is checked of the type, so the key has to be one that holds a double.
double userDouble(const IDataModel::Pointer& model, const std::string& key)
{
  IDVXArray::Pointer a = model->getUserMetaData(key);
  if (!a || a->getNumberOfElements() != 1 || a->getTypeSize() != 8) { return -1e30; }
  return *static_cast<double*>(a->getVoidPointer(0));
}

} // namespace

// Each case starts from a run that would succeed and breaks one thing through its set function, so
// the result and the message can be put down to that one change.
TEST(Archiver, StartUpFailures)
{
  TempDir dir;
  // One experiment serves all the cases, since a run refused at the start leaves the input as it
  // was.
  ASSERT_EQ(VLNTestExperiment::makeExperiment(smallPlan(dir, {1}, 2, 1)), 0);
  struct Case
  {
    const char* name;
    std::function<void(Archiver&)> set;
    int32_t result;
    std::string message;
  };
  // The two bad paths fail for different reasons: here a folder on the way does not exist, in the
  // next one a regular file is used as if it were a folder. The system's own text for each error
  // ends the message.
  const std::string missingOut = dir / "no/such/dir/out.h5";
  const std::string underAFile = dir / "experiment.vlr/out.h5";
  // NaN has a case of its own because each ordering comparison with it is false: a check written
  // as "factor <= 0" stops 0 and -0.5 but lets NaN through.
  const Case cases[] = {
    {"no model", [](Archiver& a) { a.dataModel.reset(); }, -11,
     "Error: Archiver::import() - DVXDataModel object is NULL and must be set first"},
    {"empty settings path", [](Archiver& a) { a.vlrFile.clear(); }, -10, "VLR File was empty"},
    {"settings unreadable", [&](Archiver& a) { a.vlrFile = dir / "missing.vlr"; }, -12,
     "Error Reading the .vlr file: " + (dir / "missing.vlr")},
    {"no Zeiss Image record",
     [](Archiver& a) { a.dataModel = DVXDataModel::New(0.4f, "DVX", "Data"); }, -1, "Error getting data record "},
    {"archive in a missing folder", [&](Archiver& a) { a.outputFile = missingOut; }, -13,
     "Archiver::import Error - Could not open or otherwise initialize the output file " + missingOut +
       ": No such file or directory"},
    {"archive under a file", [&](Archiver& a) { a.outputFile = underAFile; }, -13,
     "Archiver::import Error - Could not open or otherwise initialize the output file " + underAFile +
       ": Not a directory"},
    {"resize factor 0", [](Archiver& a) { a.properties->resize = true; a.properties->resizeFactor = 0.0; },
     Archiver::BadResizeFactor, "Error: Archiver::import() - the resize factor must be a finite number above 0; it was 0"},
    {"resize factor negative", [](Archiver& a) { a.properties->resize = true; a.properties->resizeFactor = -0.5; },
     Archiver::BadResizeFactor, "Error: Archiver::import() - the resize factor must be a finite number above 0; it was -0.5"},
    {"resize factor NaN",
     [](Archiver& a) { a.properties->resize = true; a.properties->resizeFactor = std::nan(""); },
     Archiver::BadResizeFactor, "Error: Archiver::import() - the resize factor must be a finite number above 0; it was nan"},
  };
  for (const Case& c : cases)
  {
    ::remove((dir / "out.h5").c_str());
    // A new run for each case, so the message and the finished signal counted below belong to this
    // case alone.
    ImportRun r(dir, 1, 1, 2, 1);
    c.set(*r.engine);
    {
      // HDF5 prints its error stack when a file cannot be created. That is expected here, so
      // printing is off until the end of this block.
      H5Utilities::ErrorPrintingOff quiet;
      EXPECT_EQ(r.go(), c.result) << c.name;
    }
    // A fatal check, because the next line reads the first message and there may be none.
    ASSERT_EQ(r.sink->messages.size(), 1u) << c.name;
    EXPECT_EQ(r.sink->messages[0], c.message) << c.name;
    // The end is signalled once even when nothing was started, so whoever waits for the signal is
    // released after a refusal too.
    EXPECT_EQ(r.sink->finishedCount, 1) << c.name;
    EXPECT_FALSE(DVXFileSystemPath::exists(dir / "out.h5")) << c.name << ": no archive before the checks pass";
  }
}

TEST(Archiver, FullImportProgressAndFinalModel)
{
  TempDir dir;
  ASSERT_EQ(VLNTestExperiment::makeExperiment(smallPlan(dir, {1, 2, 3}, 2, 2)), 0);
  ImportRun r(dir, 1, 3, 2, 2);
  ASSERT_GE(r.go(), 0);
  // 3 slices of 4 tiles give 12 reports, and the reset to 0 at the end is the thirteenth.
  ASSERT_EQ(r.sink->fractions.size(), 13u);
  // The fraction counts tiles already done: the first report is 1/12, not 0, and the twelfth is
  // 12/12.
  for (int i = 0; i < 12; ++i) { EXPECT_FLOAT_EQ(r.sink->fractions[size_t(i)], float(i + 1) / 12.0f); }
  EXPECT_EQ(r.sink->fractions.back(), 0.0f);
  // The end signal comes before the completion message and the reset.
  const auto& ev = r.sink->events;
  // Guards the subtractions below: with fewer than three events the unsigned index would wrap
  // round to a huge number.
  ASSERT_GE(ev.size(), 3u);
  EXPECT_EQ(ev[ev.size() - 3], "finished");
  EXPECT_EQ(ev[ev.size() - 2], "message:Import Complete.");
  EXPECT_EQ(ev.back(), "progress");
  EXPECT_TRUE(r.sink->hasMessage("Importing Slice: 2"));
  EXPECT_EQ(r.sink->finishedCount, 1);

  auto file = reopen(dir);
  ASSERT_TRUE(file);
  auto model = file->getDataModel();
  // A new model has no user metadata, as DataModelOfANewArchive shows, so these entries were added
  // by the run.
  EXPECT_EQ(model->getNumberOfUserMetaData(), 57);
  EXPECT_DOUBLE_EQ(userDouble(model, "Scaling"), 0.5);
  // Dimension 0 is the slice and dimension 1 the tile index. A 2 x 2 grid gives 4 tiles, numbered
  // 0 to 3.
  auto tiles = model->getDataDimension(1);
  EXPECT_EQ(tiles->getCount(), 4);
  EXPECT_EQ(tiles->getStartValue(), 0);
  EXPECT_EQ(tiles->getEndValue(), 3);
  for (int s = 1; s <= 3; ++s)
  {
    for (int t = 0; t < 4; ++t)
    {
      EXPECT_TRUE(H5Image::H5IMis_image(file->getFileId(), "/Data/" + std::to_string(s) + "/" + std::to_string(t) + "/Zeiss Image"));
    }
    auto info = std::make_shared<VLNSliceInfo>();
    EXPECT_EQ(VLNSliceInfo::ReadMinimalSliceInfo(file->getFileId(), "/Data/" + std::to_string(s), info), 1);
    // Starts at a value that is not expected, so a getter that leaves it alone would be noticed.
    float rot = -1.0f;
    info->getRotationAngleRadians(rot);
    EXPECT_EQ(rot, 0.0f);
  }
}

// The tile dimension takes the largest number of columns and the largest number of rows over the
// slices, each on its own, and not the largest tile count of one slice. Grids of 4 x 3 and 3 x 5
// hold 12 and 15 tiles, but the dimension becomes 4 x 5 = 20, with indices 0 to 19.
TEST(Archiver, LargestGridOverSlicesAndRangesWithoutSlices)
{
  TempDir dir;
  auto a = smallPlan(dir, {1}, 4, 3);
  ASSERT_EQ(VLNTestExperiment::makeExperiment(a), 0);
  // Written into the same folder as the first plan, so one range covers both slices and their
  // different grids.
  auto b = smallPlan(dir, {2}, 3, 5);
  ASSERT_EQ(VLNTestExperiment::makeExperiment(b), 0);
  {
    // The model expects one tile for each of two slices, a total of 2, while the slices hold 12 +
    // 15 = 27. The last report before the reset is therefore far above 1, and a sink has to cope
    // with that.
    ImportRun r(dir, 1, 2, 1, 1);
    ASSERT_GE(r.go(), 0);
    auto tiles = reopen(dir)->getDataModel()->getDataDimension(1);
    EXPECT_EQ(tiles->getCount(), 20);
    EXPECT_EQ(tiles->getStartValue(), 0);
    EXPECT_EQ(tiles->getEndValue(), 19);
    // More tiles than the model's grid push the fraction above 1.
    EXPECT_GT(r.sink->fractions[r.sink->fractions.size() - 2], 1.0f);
  }
  {
    // Start after end: no slice to visit, so no archive is made at all.
    ::remove((dir / "out.h5").c_str());
    ImportRun r(dir, 5, 4, 2, 2);
    EXPECT_EQ(r.go(), Archiver::NoSliceToImport);
    EXPECT_FALSE(DVXFileSystemPath::exists(dir / "out.h5"));
    EXPECT_FALSE(r.sink->hasMessage("Import Complete."));
    EXPECT_TRUE(r.sink->fractions.empty());
  }
  {
    ImportRun r(dir, 2, 4, 1, 1); // 3 and 4 have no folder
    // Slices without a folder do not make the run fail: the result stays at 0 or above. A caller
    // learns of them from the closing line and from notImportedCount(), so the result alone does
    // not mean that the whole range was stored.
    ASSERT_GE(r.go(), 0);
    EXPECT_TRUE(r.sink->hasMessage("Slice Info was NOT found for slice: 3. This slice will not be imported."));
    EXPECT_TRUE(r.sink->hasMessage("Slice Info was NOT found for slice: 4. This slice will not be imported."));
    // Slices left out: the run does not end as complete.
    EXPECT_FALSE(r.sink->hasMessage("Import Complete."));
    // The closing line names them.
    EXPECT_EQ(r.sink->messages.back(), "Import finished with errors: 2 slice(s) or tile(s) not imported: "
                                     "slice(s) 3, 4 left out");
    EXPECT_EQ(r.engine->notImportedCount(), 2);
  }
}

// The range is walked by the slice folders there are: slices without a folder are
// left out as one run, named in one line (up to two one by one), and counted, so a
// range of 2147483647 slices with three folders costs what the three do.
TEST(Archiver, SlicesWithoutAFolderAreLeftOutAsOneRun)
{
  // The lines are compared as a whole list, which also catches a line given twice, a line too many
  // or a wrong order.
  struct Case
  {
    const char* name;
    std::vector<int> folders;
    int first;
    int last;
    std::vector<std::string> lines; // the "NOT found" lines, in order
    // 64 bits wide because a range from 0 to 2147483647 has 2147483648 slices, one more than a
    // 32-bit count can hold.
    int64_t leftOut;
    std::string ending;
  };
  const std::string these = ". These slices will not be imported.";
  // In the first case folders 1, 5 and 6 in the range 0 to 9 leave the runs 0, 2 to 4 and 7 to 9,
  // that is 1 + 3 + 3 = 7 slices. In the second, 4 to 2147483647 is 2147483647 - 4 + 1 =
  // 2147483644 slices. Its end is the largest int, so a loop that steps an int past the last slice
  // would overflow.
  const Case cases[] = {
    {"gaps of one and three", {1, 5, 6}, 0, 9,
     {"Slice Info was NOT found for slice: 0. This slice will not be imported.",
      "Slice Info was NOT found for slices 2 to 4 (3 slices without a slice folder)" + these,
      "Slice Info was NOT found for slices 7 to 9 (3 slices without a slice folder)" + these},
     7, "Import finished with errors: 7 slice(s) or tile(s) not imported: slice(s) 0, 2 to 4, 7 to 9 left out"},
    {"the whole positive range", {1, 2, 3}, 1, 2147483647,
     {"Slice Info was NOT found for slices 4 to 2147483647 (2147483644 slices without a slice folder)" + these},
     2147483644,
     "Import finished with errors: 2147483644 slice(s) or tile(s) not imported: slice(s) 4 to 2147483647 left out"},
  };
  for (const Case& c : cases)
  {
    TempDir dir;
    // A 1 x 1 grid keeps each slice to tile 0, which is the one tile looked for below.
    ASSERT_EQ(VLNTestExperiment::makeExperiment(smallPlan(dir, c.folders, 1, 1)), 0) << c.name;
    ImportRun r(dir, c.first, c.last, 1, 1);
    ASSERT_GE(r.go(), 0) << c.name;
    std::vector<std::string> lines;
    // Picks out the lines on slices without a folder, since the sink also holds those on the
    // slices imported and the ending.
    for (const std::string& m : r.sink->messages)
    {
      if (m.find("NOT found") != std::string::npos) { lines.push_back(m); }
    }
    EXPECT_EQ(lines, c.lines) << c.name;
    EXPECT_EQ(r.sink->messages.back(), c.ending) << c.name;
    EXPECT_EQ(r.engine->notImportedCount(), c.leftOut) << c.name;
    // Every folder of the range was imported, and the model keeps the range asked for.
    auto file = reopen(dir);
    ASSERT_TRUE(file) << c.name;
    for (int n : c.folders)
    {
      EXPECT_TRUE(H5Image::H5IMis_image(file->getFileId(), "/Data/" + std::to_string(n) + "/0/Zeiss Image"))
          << c.name << ", slice " << n;
    }
    // The dimension keeps its asked-for end although the last slices are missing, so a reader of
    // the archive cannot take each number in the range for a stored slice. A cancelled run is
    // different: it shortens the range.
    auto slices = file->getDataModel()->getDataDimension(0);
    EXPECT_EQ(slices->getStartValue(), c.first) << c.name;
    EXPECT_EQ(slices->getEndValue(), c.last) << c.name;
  }
}

// A cancel is seen at a slice left out too, without a folder or without its
// "_meta.xml": no slice after it is imported, and the run says it was cancelled.
TEST(Archiver, CancelIsSeenAtASliceLeftOut)
{
  // A sink that cancels from inside the engine's own message call, which puts the cancel at an
  // exact point of the run without a second thread or a wait.
  class CancelAtLine : public RecordingProgress
  {
  public:
    // Has to be set before the run starts, to a piece of text that occurs in the one message
    // meant.
    std::string line;
    void setMessage(const std::string& message) override
    {
      // Recorded before the cancel, so that the line that caused it can be counted afterwards.
      RecordingProgress::setMessage(message);
      if (message.find(line) != std::string::npos) { cancelProcess(); }
    }
  };
  // Both cases stop after slice 1, at different kinds of gap. The first cancels at slice 2, whose
  // folder has no "_meta.xml"; the second at the run of slices 3 to 2147483646, which have no
  // folder at all.
  const struct
  {
    const char* name;
    std::string line;
  } cases[] = {{"a slice without its _meta.xml", "NOT found for slice: 2."},
               {"slices without a folder", "NOT found for slices 3 to 2147483646"}};
  for (const auto& c : cases)
  {
    TempDir dir;
    auto plan = smallPlan(dir, {1, 2, 2147483647}, 1, 1);
    plan.slicesWithoutXml = {2};
    ASSERT_EQ(VLNTestExperiment::makeExperiment(plan), 0) << c.name;
    ImportRun r(dir, 1, 2147483647, 1, 1);
    auto sink = std::make_shared<CancelAtLine>();
    sink->line = c.line;
    // Replaces the sink the constructor had set. r.sink receives nothing in this test, so the
    // checks below use the local one.
    r.engine->progress = sink;
    r.go();
    EXPECT_EQ(sink->countContaining(c.line), 1) << c.name;
    EXPECT_EQ(sink->countContaining("Import Cancelled"), 1) << c.name;
    EXPECT_FALSE(sink->hasMessage("Importing Slice: 2147483647")) << c.name;
    EXPECT_EQ(sink->finishedCount, 1) << c.name;
    auto file = reopen(dir);
    ASSERT_TRUE(file) << c.name;
    // This slice has a folder and could be imported. It would be here if the engine looked for a
    // cancel only after storing a tile, because no tile is stored between the cancel and this
    // slice.
    EXPECT_FALSE(H5Utilities::objectExists(file->getFileId(), "/Data/2147483647")) << c.name;
    // The range ends at the last whole slice, as after any cancel.
    EXPECT_EQ(file->getDataModel()->getDataDimension(0)->getEndValue(), 1) << c.name;
  }
}

// Before it creates (and so truncates) the output file, the engine makes sure
// the range holds a slice it can import; otherwise an archive already at the
// output path is left exactly as it was.
TEST(Archiver, RangeWithoutAReadableSliceLeavesTheOutputAlone)
{
  // The first three cases find no "_meta.xml" to read in the range and end with one message. In
  // the last one the file is there but does not parse, so a line with the reason comes before the
  // ending, and the ending is worded differently.
  struct Case
  {
    const char* name;
    int first, last;
    std::set<int> withoutXml; // of the experiment's slices 1 and 2
    int garbledXml;           // a slice whose "_meta.xml" is garbage, or 0
  };
  const Case cases[] = {
    {"range past the slice folders", 5, 9, {}, 0},
    {"start after end", 2, 1, {}, 0},
    {"folders without _meta.xml", 1, 2, {1, 2}, 0},
    {"_meta.xml that does not read", 2, 2, {}, 2},
  };
  for (const Case& c : cases)
  {
    TempDir dir;
    auto plan = smallPlan(dir, {1, 2}, 2, 1);
    plan.slicesWithoutXml = c.withoutXml;
    ASSERT_EQ(VLNTestExperiment::makeExperiment(plan), 0) << c.name;
    if (c.garbledXml != 0)
    {
      // The blank after \x02 also ends the escape: a hexadecimal digit there would be read as part
      // of it.
      writeText(dir / ("Exp_" + std::to_string(c.garbledXml) + "-Raw.bmp_Files/_meta.xml"), "\x01\x02 no xml");
    }
    // A good archive sits at the output path.
    {
      // The block lets go of the first engine before the bytes are read for comparison, so they
      // are not taken while it still holds the archive.
      ImportRun first(dir, 1, 2, 2, 1);
      // Narrowed to slice 1, so this import succeeds even when slice 2 has the garbled file.
      first.engine->dataModel = Archiver::createDataModel(1, 1, 2, 1, H5DVXRequiredMetaData::DefaultMetaData());
      // Without a "_meta.xml" for slice 1 this first import would itself be refused. Plain text
      // then takes the place of the archive, which is enough because the check compares bytes.
      if (!c.withoutXml.count(1)) { ASSERT_GE(first.go(), 0) << c.name; }
      else { writeText(dir / "out.h5", "an archive that must survive"); }
    }
    const std::string before = VLNTest::readFile(dir / "out.h5");
    ASSERT_FALSE(before.empty());

    ImportRun r(dir, c.first, c.last, 2, 1);
    EXPECT_EQ(r.go(), Archiver::NoSliceToImport) << c.name;
    if (c.garbledXml != 0)
    {
      // Why each slice that has a "_meta.xml" cannot be imported, then the ending.
      ASSERT_EQ(r.sink->messages.size(), 2u) << c.name;
      EXPECT_EQ(r.sink->messages[0].rfind("Error: Archiver::import() - XML File is not well formed: " +
                                            (dir / "Exp_2-Raw.bmp_Files/_meta.xml") + " line 1: ",
                                          0),
                0u)
        << r.sink->messages[0];
      EXPECT_EQ(r.sink->messages[1], "Error: Archiver::import() - no slice from 2 to 2 beside " +
                                       (dir / "experiment.vlr") + " can be imported; the output file was not touched");
    }
    else
    {
      ASSERT_EQ(r.sink->messages.size(), 1u) << c.name;
      EXPECT_EQ(r.sink->messages[0], "Error: Archiver::import() - no slice folder from " + std::to_string(c.first) +
                                       " to " + std::to_string(c.last) + " beside " + (dir / "experiment.vlr") +
                                       " holds a readable _meta.xml; the output file was not touched")
        << c.name;
    }
    EXPECT_EQ(r.sink->finishedCount, 1) << c.name;
    // Not even the closing reset to 0 is reported when the run is refused.
    EXPECT_TRUE(r.sink->fractions.empty()) << c.name;
    EXPECT_EQ(VLNTest::readFile(dir / "out.h5"), before) << c.name << ": the archive changed";
  }
}

// Tile options that leave no pixel of the first tile to import, or make it too
// large to hold, are refused before the output file is created or truncated.
// The tile's size is its BMP's when that reads, else its metadata's.
TEST(Archiver, TileOptionsThatNoTileSurvivesLeaveTheOutputAlone)
{
  // Crop comes before resize, and both work on the size of the first tile that can be imported. A
  // case with an empty reason is one where exactly enough is left, and it is checked by the size
  // of the stored image.
  struct Case
  {
    const char* name;
    bool crop;
    std::vector<int32_t> insets; // left, right, top, bottom
    double factor;               // resize when not 1
    std::string firstTileXml;    // the width slice 2's tile 0 claims in "_meta.xml", or empty
    bool firstBmpMissing;
    std::string why;             // empty: the import runs
  };
  // Insets 20 + 4 use up all 24 columns, and 9 + 9 is more than the 16 rows. A factor of 20000
  // gives sides of 480000 and 320000, which each fit an int, but their product does not. Insets 10
  // + 10 leave 4 columns, and 4 x 0.2 = 0.8 truncates to 0. Insets 23 and 15 leave one pixel. In
  // the last case inset 20 leaves 4 of the BMP's 24 columns, although the metadata's width of 10
  // would leave none.
  const Case cases[] = {
    {"crop wider than the tile", true, {20, 4, 0, 0}, 1.0, "", false,
     "the insets 20, 4, 0, 0 (left, right, top, bottom) leave no pixel of a 24 x 16 image"},
    {"crop taller than the tile", true, {0, 0, 9, 9}, 1.0, "", false,
     "the insets 0, 0, 9, 9 (left, right, top, bottom) leave no pixel of a 24 x 16 image"},
    {"negative inset", true, {0, -1, 0, 0}, 1.0, "", false,
     "the insets 0, -1, 0, 0 (left, right, top, bottom) reach outside a 24 x 16 image"},
    {"resize to nothing", false, {0, 0, 0, 0}, 1e-9, "", false,
     "the resize factor 1e-09 leaves no pixel of a 24 x 16 image"},
    {"resize past the integer range", false, {0, 0, 0, 0}, 1e9, "", false,
     "the resize factor 1e+09 makes a 24 x 16 image too large to hold (a side of 2147483648 pixels or more)"},
    {"resize past the pixel limit", false, {0, 0, 0, 0}, 20000.0, "", false,
     "the resize factor 20000 makes a 24 x 16 image too large to hold (480000 x 320000 pixels, more than 2147483647)"},
    {"crop, then a resize that truncates to nothing", true, {10, 10, 0, 0}, 0.2, "", false,
     "the resize factor 0.2 leaves no pixel of a 4 x 16 image"},
    {"the BMP's size counts, not the metadata's", true, {30, 0, 0, 0}, 1.0, "2400", false,
     "the insets 30, 0, 0, 0 (left, right, top, bottom) leave no pixel of a 24 x 16 image"},
    {"the metadata's size without a BMP", true, {30, 0, 0, 0}, 1.0, "", true,
     "the insets 30, 0, 0, 0 (left, right, top, bottom) leave no pixel of a 24 x 16 image"},
    {"one pixel is left", true, {23, 0, 15, 0}, 1.0, "", false, ""},
    {"a BMP wider than its metadata says", true, {20, 0, 0, 0}, 1.0, "10", false, ""},
  };
  for (const Case& c : cases)
  {
    TempDir dir;
    // Slice 1 has no metadata, so the first tile to import is slice 2's tile 0.
    auto plan = smallPlan(dir, {1, 2, 3}, 2, 1);
    plan.slicesWithoutXml = {1};
    // Each entry is a slice and a tile index. With this BMP gone the engine has to take the tile's
    // size from the metadata.
    if (c.firstBmpMissing) { plan.missingTiles = {{2, 0}}; }
    ASSERT_EQ(VLNTestExperiment::makeExperiment(plan), 0) << c.name;
    if (!c.firstTileXml.empty())
    {
      const std::string xml = dir / "Exp_2-Raw.bmp_Files/_meta.xml";
      std::string text = VLNTest::readFile(xml);
      const size_t tile0 = text.find("<p0>");
      // The search starts at tile 0's element, so it finds that tile's width and not an earlier
      // one. If the element is not found, the search starts at npos and fails too, so the one
      // check below covers both.
      const size_t width = text.find("<V3>24</V3><I3>515</I3>", tile0);
      ASSERT_NE(width, std::string::npos) << c.name;
      // 11 is the length of "<V3>24</V3>". The tag number after it stays, so the new value still
      // belongs to the width.
      text.replace(width, 11, "<V3>" + c.firstTileXml + "</V3>");
      writeText(xml, text);
    }
    // Not an HDF5 file, and it need not be: a refused run must leave these bytes alone, and a run
    // that goes ahead has to replace them.
    writeText(dir / "out.h5", "an archive that must survive");
    const std::string before = VLNTest::readFile(dir / "out.h5");

    ImportRun r(dir, 1, 3, 2, 1);
    r.props->crop = c.crop;
    for (int i = 0; i < 4; ++i) { r.props->insets[i] = c.insets[size_t(i)]; }
    // A factor of exactly 1 leaves resizing off, so the crop cases test the crop alone.
    r.props->resize = c.factor != 1.0;
    r.props->resizeFactor = c.factor;
    // Keeps what the run prints to standard error out of the test's output; the text is dropped.
    testing::internal::CaptureStderr();
    r.go();
    testing::internal::GetCapturedStderr();
    if (c.why.empty())
    {
      EXPECT_GE(r.result, 0) << c.name;
      EXPECT_NE(VLNTest::readFile(dir / "out.h5"), before) << c.name;
      auto file = reopen(dir);
      ASSERT_TRUE(file) << c.name;
      int32_t dims[2] = {0, 0};
      EXPECT_GE(H5Image::H5IMget_image_dimensions(file->getFileId(), "/Data/2/0/Zeiss Image", dims), 0) << c.name;
      int64_t w = 0, h = 0;
      // The expected size comes from the same options object, given the BMP's size and not the
      // metadata's: 1 x 1 for the case that leaves one pixel, and 4 x 16 for the BMP wider than
      // its metadata says.
      ASSERT_TRUE(r.props->storedTileSize(24, 16, w, h)) << c.name;
      EXPECT_EQ(dims[0], w) << c.name;
      EXPECT_EQ(dims[1], h) << c.name;
      // The checks below are for refused runs.
      continue;
    }
    EXPECT_EQ(r.result, Archiver::BadTileOptions) << c.name;
    ASSERT_EQ(r.sink->messages.size(), 1u) << c.name;
    EXPECT_EQ(r.sink->messages[0], "Error: Archiver::import() - " + c.why +
                                     " (tile 0 of slice 2, the first to import); the output file was not touched")
      << c.name;
    EXPECT_EQ(r.sink->finishedCount, 1) << c.name;
    EXPECT_TRUE(r.sink->fractions.empty()) << c.name;
    EXPECT_EQ(VLNTest::readFile(dir / "out.h5"), before) << c.name << ": the file at the output path changed";
    // Without a file there, none is made.
    ::remove((dir / "out.h5").c_str());
    ImportRun again(dir, 1, 3, 2, 1);
    // The same options as in the refused run above, with a new sink and no file at the output
    // path.
    again.engine->properties = r.props;
    testing::internal::CaptureStderr();
    EXPECT_EQ(again.go(), Archiver::BadTileOptions) << c.name;
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(DVXFileSystemPath::exists(dir / "out.h5")) << c.name;
  }
}

// A pixel of a tile shrunk to half covers twice the distance, so each scale factor is divided by
// the resize factor: 0.8 / 0.5 = 1.6 and 0.9 / 0.5 = 1.8. The stored attributes and the "Scaling"
// entry must both hold the divided values, or lengths measured on the stored images would be wrong
// by the resize factor.
TEST(Archiver, ResizeDividesTheSliceScaleFactorsBeforeTheyAreWritten)
{
  TempDir dir;
  auto s = smallPlan(dir, {1}, 2, 1);
  // The two factors differ so that a mix-up of width and height would show.
  s.scaleX = 0.8f;
  s.scaleY = 0.9f;
  ASSERT_EQ(VLNTestExperiment::makeExperiment(s), 0);
  ImportRun r(dir, 1, 1, 2, 1);
  r.props->resize = true;
  r.props->resizeFactor = 0.5;
  ASSERT_GE(r.go(), 0);
  auto file = reopen(dir);
  float sx = 0, sy = 0;
  EXPECT_EQ(H5Lite::readScalarAttribute(file->getFileId(), "/Data/1", "ScaleFactorForWidth", sx), 0);
  EXPECT_EQ(H5Lite::readScalarAttribute(file->getFileId(), "/Data/1", "ScaleFactorForHeight", sy), 0);
  EXPECT_FLOAT_EQ(sx, 1.6f);
  EXPECT_FLOAT_EQ(sy, 1.8f);
  // The tolerance is needed because 0.9 was held as a float: widened to double and divided by 0.5
  // it is about 5e-8 away from 1.8.
  EXPECT_NEAR(userDouble(file->getDataModel(), "Scaling"), 1.8, 1e-6);
  int32_t dims[2] = {0, 0};
  EXPECT_GE(H5Image::H5IMget_image_dimensions(file->getFileId(), "/Data/1/0/Zeiss Image", dims), 0);
  // 24 x 0.5 = 12 columns and 16 x 0.5 = 8 rows.
  EXPECT_EQ(dims[0], 12);
  EXPECT_EQ(dims[1], 8);
}

TEST(Archiver, CancelAfterATile)
{
  TempDir dir;
  ASSERT_EQ(VLNTestExperiment::makeExperiment(smallPlan(dir, {1, 2}, 2, 2)), 0);
  ImportRun r(dir, 1, 2, 2, 2);
  r.sink->cancelAfterProgress = 1;
  r.go();
  EXPECT_EQ(r.sink->countContaining("Import Cancelled"), 1);
  EXPECT_FALSE(r.sink->hasMessage("Importing Slice: 2"));
  EXPECT_FALSE(r.sink->hasMessage("Import Complete."));
  EXPECT_EQ(r.sink->finishedCount, 1);
  // One report and no reset to 0: a cancelled run leaves the fraction where it was.
  EXPECT_EQ(r.sink->fractions.size(), 1u);
  auto file = reopen(dir);
  ASSERT_TRUE(file);
  // The final model is written after a cancel too, with its user metadata and tile dimension, so
  // the file can be opened as an archive.
  EXPECT_DOUBLE_EQ(userDouble(file->getDataModel(), "Scaling"), 0.5);
  EXPECT_EQ(file->getDataModel()->getDataDimension(1)->getCount(), 4);
  // Tile 1 is stored although the sink turned cancelled at the report of tile 0: the tile in hand
  // is finished, but it is no longer reported. The cancel takes effect before tile 2.
  EXPECT_TRUE(H5Image::H5IMis_image(file->getFileId(), "/Data/1/1/Zeiss Image"));
  EXPECT_FALSE(H5Utilities::objectExists(file->getFileId(), "/Data/1/2/Zeiss Image"));
  // No slice was imported whole: the model's slice range is empty, and the
  // tiles of slice 1 stay in the file outside it.
  auto slices = file->getDataModel()->getDataDimension(0);
  EXPECT_EQ(slices->getStartValue(), 1);
  EXPECT_EQ(slices->getEndValue(), 0);
  EXPECT_EQ(slices->getCount(), 0);
  EXPECT_EQ(slices->getValueCount(), 0);
}

// After a cancel the model's slice range ends at the last slice whose every
// tile was stored; the start stays, and count and end agree.
TEST(Archiver, CancelKeepsTheSliceRangeToWholeSlices)
{
  struct Case
  {
    const char* name;
    int cancelAfter; // tiles done when the sink turns cancelled (4 per slice)
    int lastWhole;
  };
  // Slices 2 and 3 give 8 tiles, so 8 cancels just after slice 3 and 10 cancels with two tiles of
  // slice 4 done. Slice 1 gives no tiles and adds nothing to these numbers.
  const Case cases[] = {
    {"at the end of slice 3", 8, 3}, // slice 1 has no metadata; 2 and 3 are whole
    {"inside slice 4", 10, 3},
    {"inside slice 2", 1, 0},        // nothing whole: the range is empty
  };
  for (const Case& c : cases)
  {
    TempDir dir;
    auto plan = smallPlan(dir, {1, 2, 3, 4, 5}, 2, 2);
    plan.slicesWithoutXml = {1};
    ASSERT_EQ(VLNTestExperiment::makeExperiment(plan), 0);
    ImportRun r(dir, 1, 5, 2, 2);
    r.sink->cancelAfterProgress = c.cancelAfter;
    r.go();
    EXPECT_FALSE(r.sink->hasMessage("Import Complete.")) << c.name;
    auto file = reopen(dir);
    ASSERT_TRUE(file) << c.name;
    auto slices = file->getDataModel()->getDataDimension(0);
    EXPECT_EQ(slices->getStartValue(), 1) << c.name;
    EXPECT_EQ(slices->getEndValue(), c.lastWhole) << c.name;
    // The range starts at 1, so its count equals its end. Slice 1 is counted in it although it was
    // left out: the range says how far the import got, not that each slice in it exists.
    EXPECT_EQ(slices->getCount(), c.lastWhole) << c.name;
    for (int s = 2; s <= 5; ++s)
    {
      // Tile 3 is the last of the four, and tiles are stored in order here, so its presence stands
      // for the whole slice.
      const bool whole = H5Image::H5IMis_image(file->getFileId(), "/Data/" + std::to_string(s) + "/3/Zeiss Image");
      EXPECT_EQ(whole, s <= c.lastWhole) << c.name << ", slice " << s;
    }
  }
}

TEST(Archiver, FailedTileEndsItsSliceOnly)
{
  TempDir dir;
  ASSERT_EQ(VLNTestExperiment::makeExperiment(smallPlan(dir, {1, 2}, 2, 2)), 0);
  // Begins with the two letters of a BMP file, but no usable header follows, so the file is found
  // and opened and then fails to read.
  writeText(dir / "Exp_1-Raw.bmp_Files/Exp_1-Raw_p2.bmp", "BM broken");
  ImportRun r(dir, 1, 2, 2, 2);
  // An unreadable tile leaves the result at 0 or above, and the import goes on with the next
  // slice.
  EXPECT_GE(r.go(), 0);
  EXPECT_TRUE(r.sink->hasMessage("Archiver::import() - Error importing data for Slice 1 and frame 2"));
  // The failed tile and the one after it are left out, and the run says so.
  EXPECT_EQ(r.sink->messages.back(), "Import finished with errors: 2 slice(s) or tile(s) not imported: "
                                     "tile(s) 2, 3 of slice 1 left out");
  // 2 tiles of slice 1 and 4 of slice 2, then the reset.
  ASSERT_EQ(r.sink->fractions.size(), 7u);
  // Index 5 is the last report before the reset. The total stays at 8 while the two lost tiles are
  // never counted, so the fraction stops at 6/8 and does not reach 1.
  EXPECT_FLOAT_EQ(r.sink->fractions[5], 6.0f / 8.0f);
  auto file = reopen(dir);
  // Tile 3 has a good BMP but comes after the broken one, and the rest of a slice is skipped after
  // such a failure.
  EXPECT_FALSE(H5Utilities::objectExists(file->getFileId(), "/Data/1/3/Zeiss Image"));
  EXPECT_TRUE(H5Image::H5IMis_image(file->getFileId(), "/Data/2/3/Zeiss Image"));
}

// A tile's group is named by its index from the metadata, not by its place in the list. The first
// block shows this with a reversed list; the second shows where the order still matters.
TEST(Archiver, TilesAreStoredUnderTheirIndexWhateverTheListOrder)
{
  TempDir dir;
  auto s = smallPlan(dir, {1, 2}, 3, 1);
  s.slicesWithReversedTileList = {1, 2};
  VLNTestExperiment::ExperimentTruth truth;
  // The second argument is filled with where each tile was cut from the mosaic, which the pixel
  // check below needs.
  ASSERT_EQ(VLNTestExperiment::makeExperiment(s, &truth), 0);
  {
    ImportRun r(dir, 1, 1, 3, 1);
    ASSERT_GE(r.go(), 0);
    auto file = reopen(dir);
    const std::vector<uint8_t> image = VLNTestExperiment::sliceImage(s, 1);
    for (int t = 0; t < 3; ++t)
    {
      std::vector<uint8_t> px(24 * 16);
      ASSERT_GE(H5Image::H5IMread_image(file->getFileId(), "/Data/1/" + std::to_string(t) + "/Zeiss Image", px.data(), px.size()), 0);
      const auto* tt = truth.tile(1, t);
      // The tile's first pixel is looked up in the mosaic at the tile's own position: pixelY full
      // rows of mosaicWidth pixels, then pixelX more.
      EXPECT_EQ(px[0], image[size_t(tt->pixelY) * size_t(truth.mosaicWidth) + tt->pixelX]) << t;
    }
  }
  {
    // Matching needs tile T - 1 stored first: the reversed list's first tile, 2, has none.
    ImportRun r(dir, 2, 2, 3, 1);
    r.props->histogramMatch = true;
    // A missing reference tile gives a negative result, unlike the unreadable BMP in
    // FailedTileEndsItsSliceOnly. The engine reports the reference on standard output and the
    // failed tile through the sink.
    EXPECT_LT(r.go(), 0);
    EXPECT_NE(r.out.find("Reference Tile was 1"), std::string::npos);
    EXPECT_TRUE(r.sink->hasMessage("Archiver::import() - Error importing data for Slice 2 and frame 2"));
  }
}

TEST(Archiver, NoSinkNoPropertiesAndAnEmptyTileDimension)
{
  TempDir dir;
  ASSERT_EQ(VLNTestExperiment::makeExperiment(smallPlan(dir, {1}, 2, 1)), 0);
  {
    ImportRun r(dir, 1, 1, 2, 1);
    // Both pointers are optional for the engine. With no sink there are no messages to check, so
    // the result and the stored image have to show that the run went through.
    r.engine->progress.reset();
    r.engine->properties.reset();
    EXPECT_GE(r.go(), 0);
    EXPECT_TRUE(H5Image::H5IMis_image(reopen(dir)->getFileId(), "/Data/1/1/Zeiss Image"));
  }
  {
    // With a total of 0, dividing the tiles done by it would give infinity. The engine reports 0
    // instead: twice for the tiles and once for the reset.
    ImportRun r(dir, 1, 1, 0, 0); // total 0
    EXPECT_GE(r.go(), 0);
    ASSERT_EQ(r.sink->fractions.size(), 3u);
    for (float f : r.sink->fractions) { EXPECT_EQ(f, 0.0f); }
    // The stored tile count comes from the slice's own 2 x 1 grid and replaces the model's 0.
    EXPECT_EQ(reopen(dir)->getDataModel()->getDataDimension(1)->getCount(), 2);
  }
}

TEST(Archiver, SliceGroupThatCannotBeCreatedStopsTheRun)
{
  TempDir dir;
  ASSERT_EQ(VLNTestExperiment::makeExperiment(smallPlan(dir, {1, 2}, 2, 1)), 0);
  ImportRun r(dir, 1, 2, 2, 1);
  // After slice 1's last tile, something that is not a group takes slice 2's name.
  r.sink->onProgress = [&r]() {
    // Two reports mean that both tiles of slice 1 are stored and slice 2 is not begun, so the
    // dataset is made once and at that moment.
    if (r.sink->fractions.size() != 2) { return; }
    // Uses the engine's own open file, so the engine sees the new object at once.
    const hid_t fid = r.engine->dataFile->getFileId();
    const hsize_t one = 1;
    hid_t space = H5Screate_simple(1, &one, nullptr);
    hid_t ds = H5Dcreate2(fid, "/Data/2", H5T_NATIVE_INT, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    // Both handles are closed here because an open HDF5 object can keep its file open after the
    // file itself is closed.
    H5Dclose(ds);
    H5Sclose(space);
  };
  {
    H5Utilities::ErrorPrintingOff quiet;
    // Unlike a slice without a folder, a slice whose group cannot be made ends the whole run, with
    // a negative result.
    EXPECT_EQ(r.go(), -1);
  }
  EXPECT_EQ(r.sink->messages.back(), "Error: Could not create HDF5 Group paths for path: /Data/2");
  EXPECT_EQ(r.sink->finishedCount, 1);
  EXPECT_FALSE(r.sink->hasMessage("Import Complete."));
}

TEST(Archiver, ModelThatIsNotStoredIsReportedAsFailure)
{
  TempDir dir;
  ASSERT_EQ(VLNTestExperiment::makeExperiment(smallPlan(dir, {1}, 2, 1)), 0);
  ImportRun r(dir, 1, 1, 2, 1);
  r.sink->onProgress = [&r]() {
    // The second report follows the last tile, so the file is closed under the engine when just
    // the work at the end is left. The images went in without an error, which leaves the data
    // model as the part that fails.
    if (r.sink->fractions.size() == 2) { r.engine->dataFile->closeFile(false); }
  };
  {
    H5Utilities::ErrorPrintingOff quiet;
    EXPECT_EQ(r.go(), Archiver::ModelNotStored);
  }
  // The finished signal and this line both come, so a caller that waits for the signal alone
  // cannot tell this run from a good one and has to look at the result.
  EXPECT_EQ(r.sink->countContaining("Error: Archiver::import() - Could not write the data model"), 1);
  EXPECT_EQ(r.sink->finishedCount, 1);
  EXPECT_FALSE(r.sink->hasMessage("Import Complete."));
}

TEST(Archiver, DataModelOfANewArchive)
{
  // 1 to 100 counts both ends, so it is 100 slices. The 5 x 4 grid gives 20 tiles, and as their
  // indices start at 0 the last is 19.
  auto model = Archiver::createDataModel(1, 100, 5, 4, H5DVXRequiredMetaData::DefaultMetaData());
  EXPECT_FLOAT_EQ(model->getModelVersion(), 0.4f);
  EXPECT_EQ(model->getModelType(), "DVX");
  EXPECT_EQ(model->getDataRoot(), "Data/");
  auto d0 = model->getDataDimension(0), d1 = model->getDataDimension(1);
  EXPECT_EQ(d0->getDimensionName(), "Slice");
  EXPECT_EQ(d0->getCount(), 100);
  EXPECT_EQ(d0->getStartValue(), 1);
  EXPECT_EQ(d0->getEndValue(), 100);
  EXPECT_EQ(d1->getDimensionName(), "Tile Index");
  EXPECT_EQ(d1->getCount(), 20);
  EXPECT_EQ(d1->getEndValue(), 19);
  ASSERT_EQ(model->getDataRecords().size(), 1u);
  EXPECT_EQ(model->getDataRecords()[0]->getDataName(), "Zeiss Image");
  EXPECT_EQ(model->getDataRecords()[0]->getLuid(), 0);
  EXPECT_EQ(model->getNumberOfUserMetaData(), 0);
  // The smallest range and grid: first and last are the same slice, which counts as 1, and the
  // single tile has index 0.
  auto one = Archiver::createDataModel(7, 7, 1, 1, H5DVXRequiredMetaData::DefaultMetaData());
  EXPECT_EQ(one->getDataDimension(0)->getCount(), 1);
  EXPECT_EQ(one->getDataDimension(1)->getEndValue(), 0);
  EXPECT_STREQ(Archiver().getNameOfClass(), "Archiver");
}

// A tile grid is a usable tile count only when its product fits a 32-bit
// dimension count; the model of a grid past it gets no tile count at all.
TEST(Archiver, TileGridsPastTheIntRangeAreNoTileCount)
{
  // 46340 x 46340 = 2147395600 still fits and 46341 x 46341 = 2147488281 does not. 65536 x 32768 =
  // 2147483648 is one too many. 65536 x 65536 would wrap to 0 in 32 bits and look like an empty
  // grid, so the product has to be formed in 64 bits. A negative side is refused, even where two
  // of them would give a positive product.
  const struct
  {
    int64_t x, y;
    bool fits;
  } cases[] = {{0, 0, true},          {3, 2, true},          {46340, 46340, true}, {46341, 46341, false},
               {65536, 32767, true},  {65536, 32768, false}, {65536, 65536, false}, {2147483647, 1, true},
               {2147483647, 2, false}, {-1, 4, false},       {4, -1, false},        {-2147483648LL, -1, false}};
  for(const auto& c : cases)
  {
    EXPECT_EQ(Archiver::gridFits(c.x, c.y), c.fits) << c.x << " x " << c.y;
    // createDataModel() takes 32-bit sides, so a case with a larger side can be put to gridFits()
    // alone; the cast would change its value.
    if(c.x >= INT32_MIN && c.x <= INT32_MAX && c.y >= INT32_MIN && c.y <= INT32_MAX)
    {
      auto model = Archiver::createDataModel(1, 2, int32_t(c.x), int32_t(c.y), H5DVXRequiredMetaData::DefaultMetaData());
      // An empty grid and a refused one both give a count of 0 here, and only gridFits() tells
      // them apart.
      EXPECT_EQ(model->getDataDimension(1)->getCount(), c.fits ? int32_t(c.x * c.y) : 0) << c.x << " x " << c.y;
    }
  }
}

// A "_meta.xml" value text that does not parse: a value the later programs
// need leaves its slice out with one line naming the file, the tag and the
// text, and the run ends with errors; any other one gets one warning line and
// is imported as 0.
TEST(Archiver, ValueTextsThatAreNotNumbers)
{
  // A value is accepted only if its whole text is a number: "0,5" is not read as 0, nor "16 " as
  // 16. Whether the slice survives depends on which value it is, not on how badly the text is
  // written.
  struct Case
  {
    const char* name;
    // Counts from 0 in file order. A message normally names a tile by its index, but when the
    // index itself is unreadable it names the element's place counted from 1, so element 1 appears
    // as "tile element 2 of the file".
    int tileElement; // -1: the slice's own pairs
    int id;
    const char* text;
    const char* named; // how the line names the value
    bool needed;
    // "1e8" and "4.0" are numbers in a place for whole ones and get the longer wording. "1x" is no
    // number at all and keeps the default, even for a whole-number tag.
    const char* notA = "number"; // "whole number": a number, but not a whole one
  };
  const Case cases[] = {
    {"decimal comma in a scale factor", -1, 769, "0,5", "tag 769 \"ScaleFactorForWidth\" of the slice holds \"0,5\"", true},
    {"trailing blank in a size in microns", -1, 774, "16 ", "tag 774 \"ScaleHeight\" of the slice holds \"16 \"", true},
    {"letters for a tile count", -1, 2838, "two", "tag 2838 \"ImageCountU\" of the slice holds \"two\"", true},
    {"decimal comma in a centre as taken", 1, 2841, "1442,5", "tag 2841 \"ImageOrgCoordinateU\" of tile 1 holds \"1442,5\"", true},
    {"trailing blank in a centre as aligned", 2, 2074, "1442.5 ", "tag 2074 \"ImageCoordinateV\" of tile 2 holds \"1442.5 \"", true},
    {"letters for a tile index", 1, 2822, "p1", "tag 2822 \"ImageIndexP\" of tile element 2 of the file holds \"p1\"", true},
    {"decimal comma in a focus position", 0, 2072, "1234,5", "tag 2072 \"FocusPosition\" of tile 0 holds \"1234,5\"", false},
    {"decimal comma in the magnification", -1, 2076, "20,0", "tag 2076 \"ObjectiveMagnification\" of the slice holds \"20,0\"", false},
    // A whole-number tag takes nothing after its digits ("1e8" would be 1).
    {"exponent in a tile width", 1, 515, "1e8", "tag 515 \"ImageWidth\" of tile 1 holds \"1e8\"", true, "whole number"},
    {"decimal point in a tile count", -1, 517, "4.0", "tag 517 \"ImageCountRaw\" of the slice holds \"4.0\"", true, "whole number"},
    {"trailing blank in a tile height", 0, 516, "16 ", "tag 516 \"ImageHeight\" of tile 0 holds \"16 \"", true},
    {"letters after a tile index", 1, 2822, "1x", "tag 2822 \"ImageIndexP\" of tile element 2 of the file holds \"1x\"", true},
    {"exponent in a scale type", -1, 770, "1e8", "tag 770 \"ScaleTypeForWidth\" of the slice holds \"1e8\"", false, "whole number"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_EQ(VLNTestExperiment::makeExperiment(smallPlan(dir, {1, 2, 3}, 2, 2)), 0);
    const std::string xml = dir / "Exp_2-Raw.bmp_Files/_meta.xml";
    // Checked so that a tag which is not found stops the test here, before the import runs on an
    // unchanged file.
    ASSERT_TRUE(VLNTestExperiment::setMetaValueText(xml, c.tileElement, c.id, c.text));
    ImportRun r(dir, 1, 3, 2, 2);
    ASSERT_GE(r.go(), 0);
    auto file = reopen(dir);
    ASSERT_TRUE(file);
    // Tile 3 is the last of a 2 x 2 slice. Finding it in slices 1 and 3 shows that the bad text in
    // slice 2 did not touch its neighbours.
    EXPECT_TRUE(H5Image::H5IMis_image(file->getFileId(), "/Data/1/3/Zeiss Image"));
    EXPECT_TRUE(H5Image::H5IMis_image(file->getFileId(), "/Data/3/3/Zeiss Image"));
    if (c.needed)
    {
      const std::string line = "Error: Archiver::import() - " + xml + ": " + c.named + ", which is not a " + c.notA +
                               ". Slice 2 will not be imported.";
      EXPECT_TRUE(r.sink->hasMessage(line)) << r.sink->messages.size();
      EXPECT_EQ(r.sink->countContaining(std::string("which is not a ") + c.notA), 1);
      EXPECT_FALSE(r.sink->hasMessage("Importing Slice: 2"));
      // The slice is turned down before its group is made, so no empty group is left for a reader
      // to trip over.
      EXPECT_FALSE(H5Utilities::objectExists(file->getFileId(), "/Data/2"));
      EXPECT_EQ(r.sink->messages.back(),
                "Import finished with errors: 1 slice(s) or tile(s) not imported: slice(s) 2 left out");
      EXPECT_EQ(r.engine->notImportedCount(), 1);
    }
    else
    {
      const std::string line = "Warning: Archiver::import() - " + xml + ": " + c.named + ", which is not a " + c.notA +
                               "; it is imported as 0";
      EXPECT_TRUE(r.sink->hasMessage(line));
      // "1e8" starts with a digit, so a reader that stops at the "e" would store 1. The stored
      // value must be the 0 that the warning promises.
      if (c.id == 770)
      {
        int32_t stored = -1;
        EXPECT_GE(H5Lite::readScalarAttribute(file->getFileId(), "/Data/2", "ScaleTypeForWidth", stored), 0);
        EXPECT_EQ(stored, 0) << "as the line says";
      }
      EXPECT_TRUE(H5Image::H5IMis_image(file->getFileId(), "/Data/2/3/Zeiss Image"));
      EXPECT_EQ(r.sink->messages.back(),
                "Import Complete, with 1 warning(s): values that are not numbers were imported as 0.");
      // A value replaced by 0 is a warning and not a loss, so the slice does not count as left
      // out.
      EXPECT_EQ(r.engine->notImportedCount(), 0);
    }
  }
}

// Several values of one file: one line, the first named and the rest counted;
// a range in which no slice can be imported is refused before the archive.
TEST(Archiver, ValueTextsThatAreNotNumbersInEverySlice)
{
  TempDir dir;
  ASSERT_EQ(VLNTestExperiment::makeExperiment(smallPlan(dir, {1, 2}, 2, 1)), 0);
  for (int slice : {1, 2})
  {
    const std::string xml = dir / ("Exp_" + std::to_string(slice) + "-Raw.bmp_Files/_meta.xml");
    // Three unreadable values in each slice: two of the slice's own and one of tile 0. The line
    // names tag 769 and counts the other two.
    ASSERT_TRUE(VLNTestExperiment::setMetaValueText(xml, -1, 769, "0,5"));
    ASSERT_TRUE(VLNTestExperiment::setMetaValueText(xml, -1, 772, "0,5"));
    ASSERT_TRUE(VLNTestExperiment::setMetaValueText(xml, 0, 2841, "1,5"));
  }
  ImportRun r(dir, 1, 2, 2, 1);
  // Both slices have a readable XML structure but neither can be used, so the run is refused like
  // a range without slices, before the output file exists.
  EXPECT_EQ(r.go(), Archiver::NoSliceToImport);
  for (int slice : {1, 2})
  {
    EXPECT_TRUE(r.sink->hasMessage("Error: Archiver::import() - " +
                                   (dir / ("Exp_" + std::to_string(slice) + "-Raw.bmp_Files/_meta.xml")) +
                                   ": tag 769 \"ScaleFactorForWidth\" of the slice holds \"0,5\", which is not a number "
                                   "(and 2 more value(s) that the later programs need). Slice " +
                                   std::to_string(slice) + " will not be imported."));
  }
  EXPECT_EQ(r.sink->messages.back(), "Error: Archiver::import() - no slice from 1 to 2 beside " + (dir / "experiment.vlr") +
                                       " can be imported; the output file was not touched");
  EXPECT_FALSE(DVXFileSystemPath::exists(dir / "out.h5"));
}

// The closing line names what was left out: slices, runs of them, and tiles by slice.
TEST(Archiver, ClosingLineNamesTheSlicesAndTilesLeftOut)
{
  TempDir dir;
  // The slices left out are 2, 3 and 4, without metadata, and 7, without a folder: four. With
  // tiles 1 and 3 of slice 5 and tile 0 of slice 6 that makes the 7 of the closing line.
  auto s = smallPlan(dir, {1, 2, 3, 4, 5, 6, 8}, 2, 2);
  s.slicesWithoutXml = {2, 3, 4};
  // A missing BMP costs its own tile alone: tile 2 of slice 5 and tiles 1 to 3 of slice 6 are not
  // named as left out. A BMP that is there but cannot be read costs the rest of its slice as well.
  s.missingTiles = {{5, 1}, {5, 3}, {6, 0}};
  ASSERT_EQ(VLNTestExperiment::makeExperiment(s), 0);
  ImportRun r(dir, 1, 8, 2, 2);
  ASSERT_GE(r.go(), 0);
  EXPECT_EQ(r.sink->messages.back(), "Import finished with errors: 7 slice(s) or tile(s) not imported: "
                                     "slice(s) 2 to 4, 7 left out; tile(s) 1, 3 of slice 5 left out; "
                                     "tile(s) 0 of slice 6 left out");
}

// A tile whose BMP is not the size its "_meta.xml" gives is named in one
// warning line and counted in the ending; the import stores the BMP as it
// is and the tile's metadata as the file gives it.
TEST(Archiver, BmpSizeThatDiffersFromTheMetaDataIsWarned)
{
  struct Case
  {
    const char* name;
    const char* width;  // ImageWidth of slice 2's tile 1, or null to keep 24
    const char* height; // ImageHeight, or null to keep 16
    const char* given;  // how the warning gives the metadata's size; null: no warning
  };
  // The first width is written out in digits, so it parses as a whole number; as "1e8" the text
  // would be refused and the slice left out. The last case writes the values already there, and so
  // shows that the comparison is of sizes and not of whether the file was edited.
  const Case cases[] = {
    {"a width of 1e8", "100000000", nullptr, "ImageWidth 100000000 and ImageHeight 16"},
    {"a smaller height", nullptr, "15", "ImageWidth 24 and ImageHeight 15"},
    {"both sides", "1388", "1040", "ImageWidth 1388 and ImageHeight 1040"},
    {"the BMP's own size", "24", "16", nullptr},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_EQ(VLNTestExperiment::makeExperiment(smallPlan(dir, {1, 2, 3}, 2, 2)), 0);
    const std::string xml = dir / "Exp_2-Raw.bmp_Files/_meta.xml";
    // Tile element 1 with tag 515 for the width, and 516 below for the height. The other tiles
    // keep 24 x 16, so one warning is expected.
    if (c.width) { ASSERT_TRUE(VLNTestExperiment::setMetaValueText(xml, 1, 515, c.width)); }
    if (c.height) { ASSERT_TRUE(VLNTestExperiment::setMetaValueText(xml, 1, 516, c.height)); }
    ImportRun r(dir, 1, 3, 2, 2);
    ASSERT_GE(r.go(), 0);
    EXPECT_EQ(r.engine->notImportedCount(), 0);
    if (!c.given)
    {
      EXPECT_EQ(r.sink->countContaining("Warning"), 0);
      EXPECT_EQ(r.sink->messages.back(), "Import Complete.");
      continue;
    }
    const std::string bmp = dir / "Exp_2-Raw.bmp_Files/Exp_2-Raw_p1.bmp";
    EXPECT_TRUE(r.sink->hasMessage("Warning: Archiver::import() - " + xml + " gives tile 1 of slice 2 " + c.given +
                                   ", but its BMP " + bmp + " is 24 x 16 pixels; the tile is stored as the BMP is, "
                                   "with the values of the _meta.xml"));
    EXPECT_EQ(r.sink->countContaining("Warning"), 1);
    EXPECT_EQ(r.sink->messages.back(), "Import Complete, with 1 warning(s): tiles whose BMP size differs from their "
                                       "_meta.xml size were imported as the BMP is.");
    auto file = reopen(dir);
    ASSERT_TRUE(file);
    const std::string tile = "/Data/2/1/Zeiss Image";
    int32_t dims[2] = {0, 0};
    // The image's dimensions are the BMP's, while the attributes read below keep the metadata's
    // numbers. For the first case that is 24 against 100000000, so code that reads a tile should
    // size its buffer from the image and not from ImageWidth.
    EXPECT_GE(H5Image::H5IMget_image_dimensions(file->getFileId(), tile, dims), 0);
    EXPECT_EQ(dims[0], 24);
    EXPECT_EQ(dims[1], 16);
    int32_t width = 0, height = 0;
    EXPECT_GE(H5Lite::readScalarAttribute(file->getFileId(), tile, "ImageWidth", width), 0);
    EXPECT_GE(H5Lite::readScalarAttribute(file->getFileId(), tile, "ImageHeight", height), 0);
    EXPECT_EQ(width, std::stoi(c.width ? c.width : "24"));
    EXPECT_EQ(height, std::stoi(c.height ? c.height : "16"));
  }
}

// Warnings of both kinds are counted together, and a run that also left
// something out counts them in its ending as well.
TEST(Archiver, EndingsCountEveryWarning)
{
  TempDir dir;
  auto plan = smallPlan(dir, {1, 2, 3}, 2, 1);
  ASSERT_EQ(VLNTestExperiment::makeExperiment(plan), 0);
  // One fault in each slice, none of which leaves anything out: a focus position that is no number
  // in slice 1, a width of 25 in slice 2 and a height of 17 in slice 3. That is one warning of the
  // first kind and two of the second.
  ASSERT_TRUE(VLNTestExperiment::setMetaValueText(dir / "Exp_1-Raw.bmp_Files/_meta.xml", 0, 2072, "1234,5"));
  ASSERT_TRUE(VLNTestExperiment::setMetaValueText(dir / "Exp_2-Raw.bmp_Files/_meta.xml", 0, 515, "25"));
  ASSERT_TRUE(VLNTestExperiment::setMetaValueText(dir / "Exp_3-Raw.bmp_Files/_meta.xml", 1, 516, "17"));
  // Shared by both endings. The complete run puts a full stop after it, and the run with something
  // left out does not.
  const std::string kinds = "3 warning(s): values that are not numbers were imported as 0; tiles whose BMP size "
                            "differs from their _meta.xml size were imported as the BMP is";
  {
    ImportRun r(dir, 1, 3, 2, 1);
    ASSERT_GE(r.go(), 0);
    EXPECT_EQ(r.sink->countContaining("Warning: "), 3);
    EXPECT_EQ(r.sink->messages.back(), "Import Complete, with " + kinds + ".");
  }
  {
    // Slice 4 has no folder.
    ::remove((dir / "out.h5").c_str());
    ImportRun r(dir, 1, 4, 2, 1);
    ASSERT_GE(r.go(), 0);
    EXPECT_EQ(r.sink->messages.back(), "Import finished with errors: 1 slice(s) or tile(s) not imported: "
                                       "slice(s) 4 left out, with " + kinds);
  }
}
