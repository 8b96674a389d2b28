// An import cancelled part-way through its progress sink leaves an archive that
// opens, holds the slices imported up to then with a model whose slice range
// ends at the last whole slice, and that Panoprint exports.
#include "EndToEndSupport.h"

#include "Support/Experiment/SampleExperiment.h"
#include "VLN/Import/Archiver.h"
#include "VLN/Panoprint/IVLNProgress.h"

#include "DVX/H5DVXDataFile.h"
#include "DVX/H5DVXRequiredMetaData.h"
#include "DVX/IDataDimension.h"
#include "DVX/IDataModel.h"
#include "DVX/IDataRecord.h"

#include <hdf5.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <iostream>

using namespace E2E;

namespace
{

// Turns cancelled once the engine has reported the given number of tiles done.
class CancelAfterTiles : public IVLNProgress
{
public:
  explicit CancelAfterTiles(int tiles) : m_Limit(tiles) {}
  void setMessage(const std::string& m) override { messages += m + "\n"; }
  void cancelProcess() override { m_Cancelled = true; }
  bool isCancelled() override { return m_Cancelled; }
  void setProgress(float) override
  {
    if (++m_Tiles >= m_Limit) { m_Cancelled = true; }
  }
  void finished() override { ++finishedCalls; }

  std::string messages;
  int finishedCalls = 0;

private:
  int m_Limit;
  int m_Tiles = 0;
  std::atomic<bool> m_Cancelled{false};
};

bool tileStored(hid_t file, const std::string& root, const std::string& recordPath, int slice, int tile)
{
  const std::string path = "/" + root + std::to_string(slice) + "/" + std::to_string(tile) + "/" + recordPath;
  // Walk the path one link at a time: H5Lexists needs every parent to exist.
  std::string partial;
  size_t start = 1;
  while (start <= path.size())
  {
    const size_t slash = path.find('/', start);
    partial = path.substr(0, slash == std::string::npos ? path.size() : slash);
    if (H5Lexists(file, partial.c_str(), H5P_DEFAULT) <= 0) { return false; }
    if (slash == std::string::npos) { break; }
    start = slash + 1;
  }
  return true;
}

struct CancelCase
{
  const char* name;
  int cancelAfter;         // tiles reported done before the sink turns cancelled
  int lastWholeSlice;      // every slice up to this one holds all its tiles
  int partialSlice;        // a slice cut part-way (0 for none)
};

void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

class ImportCancel : public ::testing::TestWithParam<CancelCase>
{
};

} // namespace

TEST_P(ImportCancel, ArchiveOpensWithTheSlicesImportedSoFarAndExports)
{
  const CancelCase c = GetParam();
  TempDir dir;
  VLNTestExperiment::ExperimentPlan plan;
  plan.folder = dir / "experiment";
  plan.slices = {1, 2, 3};
  plan.tilesX = 3;
  plan.tilesY = 2;
  plan.tileWidth = 128;
  plan.tileHeight = 100;
  plan.overlapX = 32;
  plan.overlapY = 20;
  plan.seed = 3;
  VLNTestExperiment::ExperimentTruth truth;
  ASSERT_EQ(VLNTestExperiment::makeExperiment(plan, &truth), 0);
  const int tiles = plan.tilesX * plan.tilesY;

  const std::string archive = dir / "cancelled.h5";
  auto sink = std::make_shared<CancelAfterTiles>(c.cancelAfter);
  {
    Archiver engine;
    engine.vlrFile = plan.folder + "/" + plan.vlrName;
    engine.outputFile = archive;
    engine.dataModel = Archiver::createDataModel(1, 3, plan.tilesX, plan.tilesY,
                                                 H5DVXRequiredMetaData::DefaultMetaData());
    engine.progress = sink;
    EXPECT_GE(engine.run(), 0) << sink->messages;
  }
  EXPECT_EQ(sink->finishedCalls, 1);
  // A cancel caught inside a slice is reported; one caught at a slice's end just ends the loop.
  if (c.partialSlice != 0) { EXPECT_NE(sink->messages.find("Import Cancelled"), std::string::npos) << sink->messages; }
  EXPECT_EQ(sink->messages.find("Import Complete."), std::string::npos) << sink->messages;

  {
    IDataFile::Pointer file = H5DVXDataFile::OpenFile(archive, true);
    ASSERT_TRUE(file) << "the cancelled archive does not open";
    IDataModelPtr model = file->getDataModel();
    ASSERT_TRUE(model);
    std::string why;
    EXPECT_TRUE(model->isValid(why)) << why;
    ASSERT_EQ(model->getNumberOfDataDimensions(), 2);
    // The slice range claims only the slices imported whole.
    EXPECT_EQ(model->getDataDimension(0)->getStartValue(), 1);
    EXPECT_EQ(model->getDataDimension(0)->getEndValue(), c.lastWholeSlice);
    EXPECT_EQ(model->getDataDimension(0)->getCount(), c.lastWholeSlice);
    EXPECT_EQ(model->getDataDimension(1)->getCount(), tiles);
    EXPECT_TRUE(model->getUserMetaData("Scaling"));
    IDataRecordPtr record = model->getDataRecordByPath("Zeiss Image");
    ASSERT_TRUE(record);
    for (int s = 1; s <= 3; ++s)
    {
      for (int t = 0; t < tiles; ++t)
      {
        const bool want = s <= c.lastWholeSlice || (s == c.partialSlice && t <= c.cancelAfter - tiles * (s - 1));
        EXPECT_EQ(tileStored(file->getFileId(), model->getDataRoot(), record->getRecordPath(), s, t), want)
          << "slice " << s << " tile " << t;
      }
    }
  }

  // Panoprint exports the whole slices over the generator's mosaic frame.
  const int W = VLNTestExperiment::mosaicWidth(plan), H = VLNTestExperiment::mosaicHeight(plan);
  ::mkdir((dir / "out").c_str(), 0755);
  const RunResult exp = run({program("Panoprint"), "-i", archive, "-r", "Zeiss Image", "-s", "1", "-e",
                             std::to_string(c.lastWholeSlice), "-o", dir / "out/s", "--voiOrigin", "-x",
                             std::to_string(plan.originX), "-y", std::to_string(plan.originY), "--voiSize", "-w",
                             std::to_string(W * plan.scaleX), "-h", std::to_string(H * plan.scaleY)});
  ASSERT_EQ(exp.exitCode, 0) << exp.output;
  for (int s = 1; s <= c.lastWholeSlice; ++s)
  {
    int w = 0, h = 0;
    std::vector<uint8_t> got;
    ASSERT_TRUE(readGreyTiff(dir / ("out/s" + std::to_string(s) + ".tif"), w, h, got)) << exp.output;
    ASSERT_EQ(w, W);
    ASSERT_EQ(h, H);
    const std::vector<uint8_t> want = VLNTestExperiment::sliceImage(plan, s);
    size_t differ = 0;
    for (size_t i = 0; i < got.size(); ++i) { differ += got[i] != want[i] ? 1 : 0; }
    std::cout << "[ figure ] cancelled import, slice " << s << ": " << differ << " of " << got.size()
              << " exported pixels differ from the truth" << std::endl;
    EXPECT_EQ(differ, 0u) << "slice " << s;
  }
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, ImportCancel,
                         ::testing::Values(CancelCase{"AtASliceEnd", 6, 1, 0},
                                           CancelCase{"InsideASlice", 8, 1, 2}),
                         [](const ::testing::TestParamInfo<CancelCase>& i) { return std::string(i.param.name); });
