// Tile-alignment engine on synthetic archives: pair tables and their
// resumption, tile reads, the write-back of aligned positions, progress,
// cancellation and the failure roads of a run.
#include "VLN/Seamweld/Seamweld.h"

#include "DVX/DVXDataDimension.h"
#include "DVX/DVXDataModel.h"
#include "DVX/H5DVXDataFile.h"
#include "Support/Archives/ArchiveSurgery.h"
#include "Support/Archives/SyntheticArchive.h"
#include "Support/Process.h"
#include "VLN/ZeissMetaData/H5LiteScalar.h"

#include <gtest/gtest.h>

#include <hdf5.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

class RecordingProgress : public IVLNProgress
{
public:
  void setMessage(const std::string& message) override
  {
    std::lock_guard<std::mutex> lock(m);
    messages.push_back(message);
    toolkitDefaults.push_back(itk::MultiThreaderBase::GetGlobalDefaultNumberOfThreads());
  }
  void cancelProcess() override { cancelled = true; }
  bool isCancelled() override { return cancelled; }
  void setProgress(float value) override
  {
    std::lock_guard<std::mutex> lock(m);
    values.push_back(value);
  }
  void finished() override { ++finishedCount; }

  bool hasMessage(const std::string& text)
  {
    std::lock_guard<std::mutex> lock(m);
    for (const auto& s : messages)
    {
      if (s == text) { return true; }
    }
    return false;
  }

  // The toolkit's default thread count as each message came.
  unsigned toolkitDefaultAt(const std::string& text)
  {
    std::lock_guard<std::mutex> lock(m);
    for (size_t k = 0; k < messages.size(); ++k)
    {
      if (messages[k] == text) { return toolkitDefaults[k]; }
    }
    return 0;
  }

  std::mutex m;
  std::vector<std::string> messages;
  std::vector<unsigned> toolkitDefaults;
  std::vector<float> values;
  std::atomic<int> finishedCount{0};
  std::atomic<bool> cancelled{false};
};

// Attribute access on a closed archive file.
class H5File
{
public:
  explicit H5File(const std::string& path, bool write = false)
  {
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    id = H5Fopen(path.c_str(), write ? H5F_ACC_RDWR : H5F_ACC_RDONLY, H5P_DEFAULT);
  }
  ~H5File()
  {
    if (id >= 0) { H5Fclose(id); }
  }
  H5File(const H5File&) = delete;
  H5File& operator=(const H5File&) = delete;
  float f(const std::string& obj, const std::string& name)
  {
    float v = std::nanf("");
    H5Lite::readScalarAttribute(id, obj, name, v);
    return v;
  }
  int i(const std::string& obj, const std::string& name)
  {
    int v = -12345;
    H5Lite::readScalarAttribute(id, obj, name, v);
    return v;
  }
  bool has(const std::string& obj, const std::string& name)
  {
    return H5Aexists_by_name(id, obj.c_str(), name.c_str(), H5P_DEFAULT) > 0;
  }
  void remove(const std::string& obj, const std::string& name)
  {
    ASSERT_GE(H5Adelete_by_name(id, obj.c_str(), name.c_str(), H5P_DEFAULT), 0);
  }
  void unlink(const std::string& obj) { ASSERT_GE(H5Ldelete(id, obj.c_str(), H5P_DEFAULT), 0); }
  hid_t id = -1;
};

using VLNTest::readFile;

// "slice:pairs" for every slice of lo..hi whose list exists.
std::string describe(SeamweldTable::Pointer table, int lo = -2, int hi = 12)
{
  if (!table) { return "(none)"; }
  std::stringstream ss;
  for (int s = lo; s <= hi; ++s)
  {
    auto list = table->getSliceStitchData(s);
    if (list) { ss << s << ":" << list->size() << " "; }
  }
  return ss.str();
}

std::string range(int a, int b, int pairs)
{
  std::stringstream ss;
  for (int s = a; s <= b; ++s) { ss << s << ":" << pairs << " "; }
  return ss.str();
}

VLNTest::SyntheticArchiveSpec tenSlices()
{
  VLNTest::SyntheticArchiveSpec layout;
  layout.slices = 10;
  layout.firstSlice = 0;
  layout.nx = 2;
  layout.ny = 1;
  layout.tileWidth = 32;
  layout.tileHeight = 24;
  return layout;
}

// An engine with the archive opened for table building, as run() opens it.
struct TableEngine
{
  TableEngine(const std::string& archive, int start, int end, const std::string& restart = "")
    : engine(new Seamweld(archive, "Zeiss Image", "", 1, start, end))
  {
    engine->restartFile = restart;
    file = H5DVXDataFile::OpenFile(archive, false);
    engine->setDataFile(file);
  }
  std::shared_ptr<Seamweld> engine;
  IDataFile::Pointer file;
};

} // namespace

TEST(SeamweldTables, NewTableCoversTheClampedRange)
{
  VLNTest::TempDir tmp;
  const std::string archive = tmp.file("ten.h5");
  VLNTest::writeSyntheticArchive(archive, tenSlices());
  struct Case { int start, end; std::string expected; };
  const Case cases[] = {
    {-1, -1, range(0, 9, 1)},
    {2, 5, range(2, 5, 1)},
    {3, 3, range(3, 9, 1)},  // a new table runs to the archive's last slice
    {5, 20, range(5, 9, 1)},
    {12, 15, ""},            // outside the archive: an empty table, not a failure
    {-5, 2, range(0, 2, 1)},
    {7, 3, range(7, 9, 1)},
  };
  for (const Case& c : cases)
  {
    TableEngine t(archive, c.start, c.end);
    SCOPED_TRACE(::testing::Message() << c.start << ".." << c.end);
    EXPECT_EQ(describe(t.engine->createNewSeamweldTable(t.file)), c.expected);
    EXPECT_EQ(describe(t.engine->initSeamweldTable()), c.expected);
  }
}

TEST(SeamweldTables, RestartFileIsWrittenAtOnceThenResumedAndExtended)
{
  VLNTest::TempDir tmp;
  const std::string archive = tmp.file("ten.h5");
  const std::string restart = tmp.file("r.bin");
  VLNTest::writeSyntheticArchive(archive, tenSlices());
  {
    TableEngine t(archive, 3, 7, restart);
    EXPECT_EQ(describe(t.engine->initSeamweldTable()), range(3, 7, 1));
  }
  EXPECT_EQ(readFile(restart).size(), 4u + 5u * 92u);
  // Mark slice 5's pair done, as an interrupted run would have left it.
  {
    auto table = SeamweldTable::ReadFromFile(restart);
    auto five = table->getSliceStitchData(5);
    (*five)[0]->complete = 1;
    (*five)[0]->translation[0] = 1.5;
    table->writeToFile(restart);
  }
  const auto before = readFile(restart);
  TableEngine t(archive, 1, 9, restart);
  auto table = t.engine->initSeamweldTable();
  EXPECT_EQ(describe(table), range(1, 9, 1));
  auto five = table->getSliceStitchData(5);
  EXPECT_EQ((*five)[0]->complete, 1);
  EXPECT_EQ((*five)[0]->translation[0], 1.5);
  EXPECT_EQ((*table->getSliceStitchData(9))[0]->complete, 0);
  // The extension reaches the disk only with the engine's next save.
  EXPECT_EQ(readFile(restart), before);
}

TEST(SeamweldTables, ResumedTableUsesTheRunRangeRule)
{
  VLNTest::TempDir tmp;
  const std::string archive = tmp.file("ten.h5");
  const std::string restart = tmp.file("r.bin");
  VLNTest::writeSyntheticArchive(archive, tenSlices());
  {
    TableEngine t(archive, 3, 7);
    auto table = t.engine->createNewSeamweldTable(t.file);
    SeamweldTable::Pointer only3 = SeamweldTable::New();
    only3->addSliceStitchData(3, table->getSliceStitchData(3));
    only3->writeToFile(restart);
  }
  // A run of slice 3 alone is covered by a file holding slice 3.
  TableEngine t(archive, 3, 3, restart);
  EXPECT_EQ(describe(t.engine->initSeamweldTable()), range(3, 3, 1));
}

TEST(SeamweldTables, RestartFileWithoutRecords)
{
  VLNTest::TempDir tmp;
  const std::string archive = tmp.file("ten.h5");
  const std::string restart = tmp.file("r.bin");
  VLNTest::writeSyntheticArchive(archive, tenSlices());
  SeamweldTable::New()->writeToFile(restart);
  {
    // Its key span (-1 and 0, compared unsigned) seems to cover slice 0, but the
    // file holds no pair of it: the pair is added, not skipped.
    TableEngine t(archive, 0, 0, restart);
    EXPECT_EQ(describe(t.engine->initSeamweldTable()), "0:1 ");
  }
  TableEngine t(archive, 0, 9, restart);
  EXPECT_EQ(describe(t.engine->initSeamweldTable()), range(0, 9, 1));
}

TEST(SeamweldTables, PairsTheFileLacksAreAddedInChainOrder)
{
  VLNTest::TempDir tmp;
  const std::string archive = tmp.file("row.h5");
  const std::string restart = tmp.file("r.bin");
  VLNTest::SyntheticArchiveSpec layout = tenSlices();
  layout.slices = 1;
  layout.nx = 4; // pairs 0-1, 1-2, 2-3
  VLNTest::writeSyntheticArchive(archive, layout);
  auto pair = [](int fixed, int complete) {
    auto p = SeamweldData::New();
    p->fixedTile = fixed;
    p->movingTile = fixed + 1;
    p->complete = complete;
    p->translation[0] = fixed + 0.5;
    return p;
  };
  auto chain = [](SeamweldTable::Pointer table) {
    std::stringstream ss;
    for (const auto& p : *table->getSliceStitchData(0))
    {
      ss << p->fixedTile << "-" << p->movingTile << (p->complete ? "+" : "") << " ";
    }
    return ss.str();
  };
  {
    // 1-2 lost, and a record of tiles the slice does not have.
    auto table = SeamweldTable::New();
    table->addSliceStitchData(0, std::make_shared<SeamweldTable::PairList>(
                                     SeamweldTable::PairList{pair(0, 1), pair(2, 1), pair(6, 0)}));
    table->writeToFile(restart);
    TableEngine t(archive, 0, 0, restart);
    auto resumed = t.engine->initSeamweldTable();
    EXPECT_EQ(chain(resumed), "0-1+ 1-2 2-3+ 6-7 ");
    EXPECT_EQ((*resumed->getSliceStitchData(0))[2]->translation[0], 2.5);
  }
  {
    // Every pair there, in another order: used as read.
    auto table = SeamweldTable::New();
    table->addSliceStitchData(0, std::make_shared<SeamweldTable::PairList>(
                                     SeamweldTable::PairList{pair(1, 1), pair(0, 0), pair(2, 1)}));
    table->writeToFile(restart);
    TableEngine t(archive, 0, 0, restart);
    EXPECT_EQ(chain(t.engine->initSeamweldTable()), "1-2+ 0-1 2-3+ ");
  }
}

TEST(SeamweldTables, SliceGapsAndOneTileSlices)
{
  VLNTest::TempDir tmp;
  const std::string archive = tmp.file("gap.h5");
  const std::string restart = tmp.file("r.bin");
  VLNTest::writeSyntheticArchive(archive, tenSlices());
  {
    TableEngine t(archive, 0, 3, restart);
    t.engine->initSeamweldTable();
  }
  // A slice whose attributes do not read stops a new table and an extension.
  {
    H5File h(archive, true);
    h.remove("/Data/5", "ScaleWidth");
  }
  {
    TableEngine t(archive, 0, 9);
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(t.engine->createNewSeamweldTable(t.file));
    ::testing::internal::GetCapturedStdout();
  }
  {
    TableEngine t(archive, 0, 9, restart);
    ::testing::internal::CaptureStdout();
    auto table = t.engine->initSeamweldTable();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Error: Seamweld::updateSeamweldTable - Could not read the slice info from "
                       "the DVX file for dataset '/Data/5'"),
              std::string::npos)
      << out;
    EXPECT_EQ(describe(table), range(0, 4, 1) + "5:0 ");
  }
  // A slice the archive lacks gets no pairs, and the slices after it do: the run
  // names the missing one.
  {
    H5File h(archive, true);
    h.unlink("/Data/5");
  }
  {
    TableEngine t(archive, 0, 9);
    EXPECT_EQ(describe(t.engine->createNewSeamweldTable(t.file)), range(0, 4, 1) + range(6, 9, 1));
  }
  {
    std::remove(restart.c_str());
    {
      TableEngine t(archive, 0, 3, restart);
      t.engine->initSeamweldTable();
    }
    TableEngine t(archive, 0, 9, restart);
    EXPECT_EQ(describe(t.engine->initSeamweldTable()), range(0, 4, 1) + range(6, 9, 1));
  }

  VLNTest::SyntheticArchiveSpec one = tenSlices();
  one.slices = 2;
  one.nx = 1;
  const std::string single = tmp.file("single.h5");
  VLNTest::writeSyntheticArchive(single, one);
  TableEngine s(single, 0, 1);
  EXPECT_EQ(describe(s.engine->createNewSeamweldTable(s.file)), "0:0 1:0 ");
}

namespace
{

// One slice of three tiles in a row, as the write-back tests need it, of 0.5 um
// pixels in x and scaleY in y.
struct RowArchive
{
  explicit RowArchive(float scaleY = 0.5f)
  {
    VLNTest::SyntheticArchiveSpec layout;
    layout.slices = 1;
    layout.firstSlice = 0;
    layout.nx = 3;
    layout.ny = 1;
    layout.tileWidth = 64;
    layout.tileHeight = 48;
    layout.scale = 0.5f;
    layout.scaleY = scaleY;
    layout.tileErrors = {{0, 0}, {2, -1}, {-1, 3}};
    path = tmp.file("row.h5");
    truth = VLNTest::writeSyntheticArchive(path, layout);
  }
  std::shared_ptr<std::vector<SeamweldData::Pointer>> pairs(double t1x, double t1y, double t2x,
                                                            double t2y)
  {
    auto list = std::make_shared<std::vector<SeamweldData::Pointer>>();
    for (int k = 1; k <= 2; ++k)
    {
      auto d = SeamweldData::New();
      d->slice = 0;
      d->fixedTile = k - 1;
      d->movingTile = k;
      d->spacing = 0.5;
      d->width = 64;
      d->height = 48;
      d->complete = 1;
      d->translation[0] = k == 1 ? t1x : t2x;
      d->translation[1] = k == 1 ? t1y : t2y;
      list->push_back(d);
    }
    return list;
  }
  // The record of the slice's pair 0-1 as a tile read takes it.
  static SeamweldData::Pointer firstPair()
  {
    auto record = SeamweldData::New();
    record->slice = 0;
    record->fixedTile = 0;
    record->movingTile = 1;
    return record;
  }
  std::string tile(int t) const { return truth.slices[0].tiles[t].datasetPath; }
  VLNTest::TempDir tmp;
  std::string path;
  VLNTest::SyntheticArchiveTruth truth;
};

} // namespace

TEST(SeamweldWriteBack, TranslationsAccumulateAlongTheChain)
{
  RowArchive a;
  const auto& tiles = a.truth.slices[0].tiles;
  {
    Seamweld engine(a.path, "Zeiss Image", "", 1, 0, 0);
    engine._updateAsAlignedValues(0, a.pairs(10, 0, -2, 1));
  }
  H5File h(a.path);
  const std::string u = "ImageCoordinateU", v = "ImageCoordinateV";
  EXPECT_EQ(h.f(a.tile(0), u), tiles[0].storedCentreU);
  EXPECT_EQ(h.f(a.tile(0), v), tiles[0].storedCentreV);
  EXPECT_FLOAT_EQ(h.f(a.tile(1), u), tiles[1].storedCentreU - 10.0f);
  EXPECT_FLOAT_EQ(h.f(a.tile(1), v), tiles[1].storedCentreV - 0.0f);
  EXPECT_FLOAT_EQ(h.f(a.tile(2), u), tiles[2].storedCentreU - 8.0f);
  EXPECT_FLOAT_EQ(h.f(a.tile(2), v), tiles[2].storedCentreV - 1.0f);
  // Position as taken untouched.
  EXPECT_EQ(h.f(a.tile(2), "ImageOrgCoordinateU"), tiles[2].storedCentreU);

  // The slice's new size: from tile 0's left and top edges to the largest
  // right and bottom edges, in pixels of 0.5 micron.
  const float half[2] = {16.0f, 12.0f};
  float maxX = std::max({tiles[0].storedCentreU, tiles[1].storedCentreU - 10.0f,
                         tiles[2].storedCentreU - 8.0f}) + half[0];
  float maxY = std::max({tiles[0].storedCentreV, tiles[1].storedCentreV,
                         tiles[2].storedCentreV - 1.0f}) + half[1];
  const int w = static_cast<int>((maxX - (tiles[0].storedCentreU - half[0])) / 0.5f);
  const int hgt = static_cast<int>((maxY - (tiles[0].storedCentreV - half[1])) / 0.5f);
  const std::string slice = a.truth.slices[0].groupPath;
  EXPECT_EQ(h.i(slice, "ImageWidth"), w);
  EXPECT_EQ(h.i(slice, "ImageHeight"), hgt);
  // Every other slice attribute is written back with the value read.
  EXPECT_EQ(h.f(slice, "ImageCoordinateU"), a.truth.sliceCentreU);
  EXPECT_EQ(h.f(slice, "ScaleWidth"), a.truth.sliceMicronWidth);
}

// Pixels of 0.5 x 0.25 um: the positions do not depend on the pixel size, the slice's
// height in pixels is measured in the height's own. The records carry only the width's
// size (as a restart file's do); the height's is the slice's.
TEST(SeamweldWriteBack, EachAxisOfTheSliceSizeInItsOwnPixelSize)
{
  RowArchive a(0.25f);
  const auto& tiles = a.truth.slices[0].tiles;
  {
    Seamweld engine(a.path, "Zeiss Image", "", 1, 0, 0);
    engine._updateAsAlignedValues(0, a.pairs(10, 0, -2, -1));
  }
  H5File h(a.path);
  EXPECT_FLOAT_EQ(h.f(a.tile(1), "ImageCoordinateU"), tiles[1].storedCentreU - 10.0f);
  EXPECT_FLOAT_EQ(h.f(a.tile(2), "ImageCoordinateV"), tiles[2].storedCentreV + 1.0f);
  const double half[2] = {64 * 0.5 / 2, 48 * 0.25 / 2};
  const double maxX = std::max({tiles[0].storedCentreU, tiles[1].storedCentreU - 10.0f,
                                tiles[2].storedCentreU - 8.0f}) + half[0];
  const double maxY = std::max({tiles[0].storedCentreV, tiles[1].storedCentreV,
                                tiles[2].storedCentreV + 1.0f}) + half[1];
  const std::string slice = a.truth.slices[0].groupPath;
  EXPECT_EQ(h.i(slice, "ImageWidth"), static_cast<int>(std::floor((maxX - (tiles[0].storedCentreU - half[0])) / 0.5)));
  EXPECT_EQ(h.i(slice, "ImageHeight"), static_cast<int>(std::floor((maxY - (tiles[0].storedCentreV - half[1])) / 0.25)));
  // Tile 2 lies 7 pixels (1.75 um) below tile 0: 55 pixels, where pixels of the
  // width's size would count 51.
  EXPECT_EQ(h.i(slice, "ImageHeight"), 55);
  EXPECT_EQ(h.f(slice, "ScaleFactorForHeight"), 0.25f);
}

TEST(SeamweldWriteBack, SliceSizeTakesTileZeroFromItsStoredImage)
{
  // Tile 0 keeps a microscope size twice its stored one, as after a 50 %
  // resize at import; the slice's pixel size must not change with it.
  RowArchive plain, resized;
  {
    H5File h(resized.path, true);
    H5Lite::writeScalarAttribute(h.id, resized.tile(0), "ImageWidth", int32_t(128));
    H5Lite::writeScalarAttribute(h.id, resized.tile(0), "ImageHeight", int32_t(96));
  }
  for (RowArchive* a : {&plain, &resized})
  {
    Seamweld engine(a->path, "Zeiss Image", "", 1, 0, 0);
    engine._updateAsAlignedValues(0, a->pairs(10, 0, -2, 1));
  }
  H5File p(plain.path), r(resized.path);
  const std::string slice = plain.truth.slices[0].groupPath;
  EXPECT_GT(p.i(slice, "ImageWidth"), 100);
  EXPECT_EQ(r.i(slice, "ImageWidth"), p.i(slice, "ImageWidth"));
  EXPECT_EQ(r.i(slice, "ImageHeight"), p.i(slice, "ImageHeight"));
}

TEST(SeamweldWriteBack, ZeroTranslationsGiveThePositionsAsTaken)
{
  RowArchive a;
  {
    H5File h(a.path, true);
    H5Lite::writeScalarAttribute(h.id, a.tile(1), "ImageCoordinateU", 1.0f);
  }
  {
    Seamweld engine(a.path, "Zeiss Image", "", 1, 0, 0);
    engine._updateAsAlignedValues(0, a.pairs(0, 0, 0, 0));
  }
  H5File h(a.path);
  EXPECT_EQ(h.f(a.tile(1), "ImageCoordinateU"), a.truth.slices[0].tiles[1].storedCentreU);
}

TEST(SeamweldWriteBack, UnreadableSliceInfoWritesOnlyThePixelSize)
{
  RowArchive a;
  const std::string slice = a.truth.slices[0].groupPath;
  {
    H5File h(a.path, true);
    h.remove(slice, "CenterOfRotationX");
    H5Lite::writeScalarAttribute(h.id, slice, "ImageWidth", int32_t(7));
  }
  float scaleWidth, scaleHeight, centreU;
  {
    H5File h(a.path);
    scaleWidth = h.f(slice, "ScaleWidth");
    scaleHeight = h.f(slice, "ScaleHeight");
    centreU = h.f(slice, "ImageCoordinateU");
  }
  ::testing::internal::CaptureStdout();
  {
    Seamweld engine(a.path, "Zeiss Image", "", 1, 0, 0);
    engine._updateAsAlignedValues(0, a.pairs(1, 0, 1, 0));
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("only ImageWidth and ImageHeight are written"), std::string::npos) << out;
  H5File h(a.path);
  EXPECT_FALSE(h.has(slice, "CenterOfRotationX"));
  EXPECT_NE(h.i(slice, "ImageWidth"), 7);
  EXPECT_GT(h.i(slice, "ImageWidth"), 100);
  EXPECT_EQ(h.f(slice, "ScaleWidth"), scaleWidth);
  EXPECT_EQ(h.f(slice, "ScaleHeight"), scaleHeight);
  EXPECT_EQ(h.f(slice, "ImageCoordinateU"), centreU);
}

TEST(SeamweldWriteBack, TileWithoutPositionAsTakenKeepsItsAlignedPosition)
{
  RowArchive a;
  {
    H5File h(a.path, true);
    h.remove(a.tile(2), "ImageOrgCoordinateU");
    H5Lite::writeScalarAttribute(h.id, a.tile(2), "ImageCoordinateU", 4321.0f);
  }
  ::testing::internal::CaptureStdout();
  {
    Seamweld engine(a.path, "Zeiss Image", "", 1, 0, 0);
    engine._updateAsAlignedValues(0, a.pairs(3, 0, 3, 0));
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("tile 2: position as taken unreadable"), std::string::npos) << out;
  H5File h(a.path);
  EXPECT_EQ(h.f(a.tile(2), "ImageCoordinateU"), 4321.0f);
  EXPECT_FLOAT_EQ(h.f(a.tile(1), "ImageCoordinateU"), a.truth.slices[0].tiles[1].storedCentreU - 3.0f);
}

TEST(SeamweldReads, TileReadGivesEachAxisItsOwnPixelSize)
{
  for (float scaleY : {0.25f, 0.5f})
  {
    RowArchive a(scaleY);
    TableEngine t(a.path, 0, 0);
    auto record = RowArchive::firstPair();
    uint8_t* buffer = nullptr;
    EXPECT_EQ(t.engine->readImageData(0, 1, record, buffer), 0);
    delete[] buffer;
    EXPECT_EQ(record->spacing, 0.5);
    EXPECT_EQ(record->spacingY, scaleY);
    EXPECT_EQ(record->movingOrigin[1], a.truth.slices[0].tiles[1].storedCentreV);
  }
}

TEST(SeamweldReads, TileReadFillsTheRecordAndRefusesWhatDoesNotFit)
{
  RowArchive a;
  const auto& tiles = a.truth.slices[0].tiles;
  TableEngine t(a.path, 0, 0);
  auto record = RowArchive::firstPair();
  uint8_t* buffer = nullptr;
  EXPECT_EQ(t.engine->readImageData(0, 1, record, buffer), 0);
  ASSERT_NE(buffer, nullptr);
  EXPECT_TRUE(std::equal(tiles[1].pixels.begin(), tiles[1].pixels.end(), buffer));
  delete[] buffer;
  EXPECT_EQ(record->width, 64);
  EXPECT_EQ(record->height, 48);
  EXPECT_EQ(record->components, 1);
  EXPECT_EQ(record->spacing, 0.5);
  EXPECT_EQ(record->movingOrigin[0], tiles[1].storedCentreU);
  EXPECT_EQ(record->movingOrigin[1], tiles[1].storedCentreV);

  buffer = nullptr;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(t.engine->readImageData(0, 2, record, buffer), -1);
  EXPECT_EQ(buffer, nullptr);
  // Size attributes that disagree with the stored image (a tile cropped at
  // import keeps the microscope's): the stored image is read, at its size.
  t.file->closeFile(false);
  {
    H5File h(a.path, true);
    H5Lite::writeScalarAttribute(h.id, a.tile(0), "ImageWidth", int32_t(60));
  }
  t.file = H5DVXDataFile::OpenFile(a.path, false);
  t.engine->setDataFile(t.file);
  EXPECT_EQ(t.engine->readImageData(0, 0, record, buffer), 0);
  EXPECT_NE(buffer, nullptr);
  if (buffer) { EXPECT_TRUE(std::equal(tiles[0].pixels.begin(), tiles[0].pixels.end(), buffer)); }
  delete[] buffer;
  buffer = nullptr;
  EXPECT_EQ(record->width, 64);
  EXPECT_EQ(record->height, 48);
  EXPECT_EQ(t.engine->readImageData(7, 0, record, buffer), -4);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Error: Seamweld::readImageData could not match Tilenumber [2] to either the "
                     "fixed frame [0] or the moving frame [1]"),
            std::string::npos)
    << out;
}

namespace
{

struct StoredSizeCase
{
  const char* name;
  hsize_t width, height, planes;
  bool writePixels;
  bool readable;
};

std::ostream& operator<<(std::ostream& os, const StoredSizeCase& c)
{
  return os << c.name << " (" << c.width << " x " << c.height << " x " << c.planes << ")";
}

class SeamweldStoredSize : public ::testing::TestWithParam<StoredSizeCase>
{
};

} // namespace

// The tile's "ImageWidth"/"ImageHeight" stay 64 x 48 throughout (as the
// import keeps the microscope's values); only the stored image changes.
TEST_P(SeamweldStoredSize, TileReadTakesThePixelSizeFromTheStoredImage)
{
  const StoredSizeCase c = GetParam();
  RowArchive a;
  std::vector<uint8_t> pixels(c.writePixels ? static_cast<size_t>(c.width * c.height * c.planes) : 0);
  for (size_t k = 0; k < pixels.size(); ++k) { pixels[k] = static_cast<uint8_t>(k * 7 + 3); }
  {
    VLNTest::ArchiveSurgery surgery(a.path);
    ASSERT_TRUE(surgery.replaceImage(a.tile(1), c.width, c.height, c.planes,
                                     c.writePixels ? pixels.data() : nullptr));
  }
  {
    H5File h(a.path);
    ASSERT_EQ(h.i(a.tile(1), "ImageWidth"), 64);
    ASSERT_EQ(h.i(a.tile(1), "ImageHeight"), 48);
  }
  TableEngine t(a.path, 0, 0);
  auto record = RowArchive::firstPair();
  uint8_t* buffer = nullptr;
  ::testing::internal::CaptureStdout();
  const int result = t.engine->readImageData(0, 1, record, buffer);
  const std::string out = ::testing::internal::GetCapturedStdout();
  if (c.readable)
  {
    EXPECT_EQ(result, 0) << out;
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(record->width, static_cast<int>(c.width));
    EXPECT_EQ(record->height, static_cast<int>(c.height));
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), buffer));
    EXPECT_EQ(record->movingOrigin[0], a.truth.slices[0].tiles[1].storedCentreU);
  }
  else
  {
    EXPECT_EQ(result, -1);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_NE(out.find("--Error Could not read image data from dataset '" + a.tile(1) + "'"),
              std::string::npos)
      << out;
  }
  delete[] buffer;
}

INSTANTIATE_TEST_SUITE_P(
  SeamweldReads, SeamweldStoredSize,
  ::testing::Values(StoredSizeCase{"SmallerThanTheAttributes", 32, 24, 1, true, true},
                    StoredSizeCase{"LargerThanTheAttributes", 96, 72, 1, true, true},
                    StoredSizeCase{"OfOtherProportions", 51, 48, 1, true, true},
                    StoredSizeCase{"ThreePlanes", 64, 48, 3, true, false},
                    StoredSizeCase{"WiderThanARecordHolds", hsize_t(1) << 31, 1, 1, false, false}),
  [](const ::testing::TestParamInfo<StoredSizeCase>& info) { return std::string(info.param.name); });

namespace
{

VLNTest::SyntheticArchiveSpec runLayout()
{
  VLNTest::SyntheticArchiveSpec layout;
  layout.slices = 2;
  layout.firstSlice = 0;
  layout.nx = 3;
  layout.ny = 1;
  layout.tileWidth = 96;
  layout.tileHeight = 72;
  layout.stageErrorPixels = 2;
  return layout;
}

} // namespace

TEST(SeamweldRun, ProgressMessagesAndAResumedRun)
{
  VLNTest::TempDir tmp;
  const std::string archive = tmp.file("run.h5");
  const std::string restart = tmp.file("r.bin");
  auto truth = VLNTest::writeSyntheticArchive(archive, runLayout());
  auto sink = std::make_shared<RecordingProgress>();
  ::testing::internal::CaptureStdout();
  {
    Seamweld engine(archive, "", "", 2, 0, 2);
    engine.progress = sink;
    engine.restartFile = restart;
    engine.run();
  }
  std::string out = ::testing::internal::GetCapturedStdout();
  // Without debug only the skip line of the slice outside the archive is logged.
  EXPECT_NE(out.find(" Skipping Slice 2 because no slice data was found. Is there data for the "
                     "slice in the input file?"),
            std::string::npos)
    << out;
  EXPECT_EQ(out.find("Starting Threaded"), std::string::npos);
  EXPECT_EQ(sink->finishedCount, 1);
  EXPECT_TRUE(sink->hasMessage("Stitching Slices 0 to 2"));
  EXPECT_TRUE(sink->hasMessage(" Slice-Tile 1-2 Starting..."));
  EXPECT_TRUE(sink->hasMessage(" Slice-Tile 1-2 Complete."));
  EXPECT_TRUE(sink->hasMessage("Ending Threaded Velorin Stitching with 2 Threads."));
  const std::vector<float> expected = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
  EXPECT_EQ(sink->values, expected);
  const auto bytes = readFile(restart);
  ASSERT_EQ(bytes.size(), 4u + 4u * 92u);
  auto table = SeamweldTable::ReadFromFile(restart);
  EXPECT_EQ(table->getTotalNumberOfTiles(), 4);
  for (int s = 0; s <= 1; ++s)
  {
    for (const auto& p : *table->getSliceStitchData(s)) { EXPECT_EQ(p->complete, 1); }
  }
  float u1;
  {
    H5File h(archive);
    u1 = h.f(truth.slices[1].tiles[2].datasetPath, "ImageCoordinateU");
  }

  // Everything done: no worker, no write-back, the table saved unchanged,
  // and the only progress value is the final one.
  auto again = std::make_shared<RecordingProgress>();
  ::testing::internal::CaptureStdout();
  {
    Seamweld engine(archive, "Zeiss Image", "", 1, 0, 1);
    engine.progress = again;
    engine.restartFile = restart;
    engine.setDebug(true);
    engine.run();
  }
  out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Starting Threaded Seamwelding with 1 Threads."), std::string::npos);
  EXPECT_NE(out.find(" Skipping Slice-Tile 0-1 Already Complete"), std::string::npos);
  EXPECT_NE(out.find(" Skipping Slice-Tile 1-2 Already Complete"), std::string::npos);
  EXPECT_EQ(out.find("Starting..."), std::string::npos);
  EXPECT_EQ(again->values, std::vector<float>{1.0f});
  EXPECT_EQ(readFile(restart), bytes);
  H5File h(archive);
  EXPECT_EQ(h.f(truth.slices[1].tiles[2].datasetPath, "ImageCoordinateU"), u1);
}

// -t N registers N tile pairs at once on shares of the cores: while they
// run, the toolkit's default (which the filters inside a registration take)
// is a registration's share; the levelling has every core; the run leaves
// the default as it found it.
TEST(SeamweldRun, ThePairsAtOnceShareTheCores)
{
  VLNTest::TempDir tmp;
  const std::string archive = tmp.file("run.h5");
  VLNTest::writeSyntheticArchive(archive, runLayout());
  const auto cores = itk::MultiThreaderBase::GetGlobalDefaultNumberOfThreads();
  itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(6);
  for (const int t : {1, 2, 4})
  {
    auto sink = std::make_shared<RecordingProgress>();
    ::testing::internal::CaptureStdout();
    Seamweld engine(archive, "Zeiss Image", "", t, 0, 1);
    engine.progress = sink;
    engine.restartFile = tmp.file("r" + std::to_string(t) + ".bin");
    engine.run();
    ::testing::internal::GetCapturedStdout();
    const unsigned share = std::max(1, 6 / t);
    EXPECT_EQ(sink->toolkitDefaultAt(" Slice-Tile 1-2 Starting..."), share) << t;
    EXPECT_EQ(sink->toolkitDefaultAt(" Slice-Tile 1-2 Complete."), share) << t;
    EXPECT_EQ(itk::MultiThreaderBase::GetGlobalDefaultNumberOfThreads(), 6u) << t;
    EXPECT_EQ(engine.threadShares().perRegistration, share) << t;
    EXPECT_EQ(engine.threadShares().cores, 6u) << t;
  }
  itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(cores);
}

TEST(SeamweldRun, CancelAlreadySetStillStartsTheFirstPair)
{
  VLNTest::TempDir tmp;
  const std::string archive = tmp.file("run.h5");
  const std::string restart = tmp.file("r.bin");
  auto truth = VLNTest::writeSyntheticArchive(archive, runLayout());
  auto sink = std::make_shared<RecordingProgress>();
  sink->cancelProcess();
  {
    Seamweld engine(archive, "Zeiss Image", "", 1, 0, 1);
    engine.progress = sink;
    engine.restartFile = restart;
    engine.run();
  }
  auto table = SeamweldTable::ReadFromFile(restart);
  int complete = 0;
  for (int s = 0; s <= 1; ++s)
  {
    for (const auto& p : *table->getSliceStitchData(s)) { complete += p->complete; }
  }
  EXPECT_EQ(complete, 1);
  EXPECT_EQ((*table->getSliceStitchData(0))[0]->complete, 1);
  EXPECT_EQ(sink->finishedCount, 1);
  EXPECT_EQ(sink->values, std::vector<float>{1.0f});
  // Slice 0 is not complete, so nothing of it is written back.
  H5File h(archive);
  EXPECT_EQ(h.f(truth.slices[0].tiles[1].datasetPath, "ImageCoordinateU"),
            truth.slices[0].tiles[1].storedCentreU);
}

TEST(SeamweldRun, FailureRoadsEndWithFinished)
{
  VLNTest::TempDir tmp;
  // An archive that cannot be opened.
  {
    auto sink = std::make_shared<RecordingProgress>();
    ::testing::internal::CaptureStdout();
    {
      Seamweld engine(tmp.file("missing.h5"), "Zeiss Image", "", 1, 0, 0);
      engine.progress = sink;
      engine.run();
      EXPECT_FALSE(engine.getTable());
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Error Opening DVX Data File: '" + tmp.file("missing.h5") + "' (The file does not exist: " +
                       tmp.file("missing.h5") + ")"),
              std::string::npos)
        << out;
    EXPECT_EQ(sink->finishedCount, 1);
  }
  // A model that lists no record, with an empty record name: no table even
  // though a restart file covers the range.
  {
    const std::string archive = tmp.file("norecord.h5");
    const std::string restart = tmp.file("r.bin");
    auto model = DVXDataModel::New(0.4f, "DVX", "Data");
    model->addDataDimension(DVXDataDimension::New("Slice", "Slice", 0, 1, 0, 0, 1, 1));
    model->addDataDimension(DVXDataDimension::New("Tile Index", "Tile Index", 1, 2, 0, 1, 1, 1));
    auto file = H5DVXDataFile::CreateFileWithModel(archive, model);
    ASSERT_TRUE(file);
    file->closeFile(false);
    file.reset();
    SeamweldTable::Pointer t = SeamweldTable::New();
    auto list = std::make_shared<SeamweldTable::PairList>();
    list->push_back(SeamweldData::New());
    t->addSliceStitchData(0, list);
    t->writeToFile(restart);
    auto sink = std::make_shared<RecordingProgress>();
    ::testing::internal::CaptureStdout();
    {
      Seamweld engine(archive, "", "", 1, 0, 0);
      engine.progress = sink;
      engine.restartFile = restart;
      engine.run();
      EXPECT_FALSE(engine.getTable());
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Could not initialize stitcher Table."), std::string::npos) << out;
    EXPECT_EQ(sink->finishedCount, 1);
  }
}

namespace
{

// The lines of a log file without their time stamps.
std::vector<std::string> logLines(const std::string& path)
{
  std::vector<std::string> lines;
  std::istringstream in(readFile(path));
  for (std::string line; std::getline(in, line);)
  {
    const size_t stamp = line.find("] ");
    lines.push_back(line[0] == '[' && stamp != std::string::npos ? line.substr(stamp + 2) : line);
  }
  return lines;
}

} // namespace

// The command line runs the engine on its main thread without a sink, the
// window on a thread of its own with one: both logs hold the same lines, the
// banner, a line per pair not aligned and the count (the log does not tell
// itself to see the log); neither run leaves the library's error stacks on
// the terminal.
TEST(SeamweldRun, TheWindowsRunLogsWhatTheCommandLinesRunLogs)
{
  VLNTest::TempDir tmp;
  const std::string archive = tmp.file("run.h5");
  auto truth = VLNTest::writeSyntheticArchive(archive, runLayout());
  {
    VLNTest::ArchiveSurgery surgery(archive);
    ASSERT_TRUE(surgery.removeLink(truth.slices[1].tiles[1].datasetPath));
  }
  const std::string copy = tmp.file("copy.h5");
  {
    std::ofstream out(copy, std::ios::binary);
    out << readFile(archive);
  }

  ::testing::internal::CaptureStderr();
  {
    Seamweld engine(archive, "Zeiss Image", tmp.file("line.log"), 1, 0, 1);
    engine.run();
  }
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("HDF5-DIAG"), std::string::npos) << err;

  auto sink = std::make_shared<RecordingProgress>();
  ::testing::internal::CaptureStderr();
  std::thread window([&] {
    auto engine = std::make_shared<Seamweld>(copy, "Zeiss Image", tmp.file("window.log"), 1, 0, 1);
    engine->progress = sink;
    engine->run();
  });
  window.join();
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("HDF5-DIAG"), std::string::npos) << err;

  const std::vector<std::string> line = logLines(tmp.file("line.log"));
  EXPECT_EQ(logLines(tmp.file("window.log")), line);
  const std::string reason = "the attributes of tile 1 cannot be read ('" + truth.slices[1].tiles[1].datasetPath + "')";
  const std::vector<std::string> expected = {
    "Seamweld Version 2009.09.08 Starting ",
    "Tile pair 0-1 of slice 1 was not aligned: " + reason,
    "Tile pair 1-2 of slice 1 was not aligned: " + reason,
    "2 of 4 tile pairs were not aligned",
  };
  EXPECT_EQ(line, expected);
  // The window's sink hears the count last, for its status bar, pointing at the log.
  ASSERT_FALSE(sink->messages.empty());
  EXPECT_EQ(sink->messages.back(), "2 of 4 tile pairs were not aligned (see the log)");
}

// A window's run that is cancelled ends its log with the cancel and the count
// of pairs not aligned; the log never tells itself to see the log. The
// window's sink hears the count pointing at the log file.
TEST(SeamweldRun, ACancelledRunsLogSaysSoAndEndsWithTheCount)
{
  VLNTest::TempDir tmp;
  const std::string archive = tmp.file("run.h5");
  const std::string log = tmp.file("window.log");
  VLNTest::writeSyntheticArchive(archive, runLayout());
  auto sink = std::make_shared<RecordingProgress>();
  sink->cancelProcess();
  {
    Seamweld engine(archive, "Zeiss Image", log, 1, 0, 1);
    engine.progress = sink;
    engine.restartFile = tmp.file("r.bin");
    engine.run();
    EXPECT_EQ(engine.getOutcome()->end, SeamweldOutcome::End::Cancelled);
  }
  const std::vector<std::string> lines = logLines(log);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "The alignment was cancelled: the tile pairs not started are left to do");
  EXPECT_EQ(lines.back(), "3 of 4 tile pairs were not aligned");
  for (const std::string& line : lines) { EXPECT_EQ(line.find("(see the log)"), std::string::npos) << line; }
  EXPECT_TRUE(sink->hasMessage("3 of 4 tile pairs were not aligned (see the log)"));
}

namespace
{

// The run layout's two slices as 3 x 3 tiles, eight pairs each.
VLNTest::SyntheticArchiveSpec gridLayout()
{
  VLNTest::SyntheticArchiveSpec layout = runLayout();
  layout.ny = 3;
  layout.tileWidth = 64;
  layout.tileHeight = 48;
  return layout;
}

void writeBytes(const std::string& path, const std::string& bytes)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A whole run of slices first..last with two workers, as the command line runs it.
void align(const std::string& archive, const std::string& restart, int first, int last)
{
  ::testing::internal::CaptureStdout();
  {
    Seamweld engine(archive, "Zeiss Image", "", 2, first, last);
    engine.restartFile = restart;
    engine.run();
    EXPECT_TRUE(engine.getTable());
  }
  ::testing::internal::GetCapturedStdout();
}

// The aligned centre (u, v) of every tile of every slice.
std::vector<float> alignedCentres(const std::string& archive, const VLNTest::SyntheticArchiveTruth& truth)
{
  H5File h(archive);
  std::vector<float> out;
  for (const auto& slice : truth.slices)
  {
    for (const auto& tile : slice.tiles)
    {
      out.push_back(h.f(tile.datasetPath, "ImageCoordinateU"));
      out.push_back(h.f(tile.datasetPath, "ImageCoordinateV"));
    }
  }
  return out;
}

} // namespace

// A save cut short leaves a prefix of the restart file. Wherever the cut falls, the
// resumed run registers every pair the file lacks and ends where an uninterrupted run
// ends.
TEST(SeamweldResume, RestartFileCutAnywhereEndsWithTheUninterruptedPositions)
{
  VLNTest::TempDir tmp;
  const std::string imported = tmp.file("imported.h5");
  const auto truth = VLNTest::writeSyntheticArchive(imported, gridLayout());
  const std::string importedBytes = readFile(imported);
  const size_t R = SeamweldData::RecordSize;

  const std::string reference = tmp.file("reference.h5");
  writeBytes(reference, importedBytes);
  align(reference, tmp.file("reference.bin"), 0, 1);
  const std::vector<float> expected = alignedCentres(reference, truth);
  ASSERT_NE(expected, alignedCentres(imported, truth)) << "the stage errors need correcting";

  // The file written before any worker starts: sixteen pairs still to do.
  const std::string fresh = tmp.file("fresh.bin");
  {
    const std::string scratch = tmp.file("scratch.h5");
    writeBytes(scratch, importedBytes);
    TableEngine t(scratch, 0, 1, fresh);
    ASSERT_TRUE(t.engine->initSeamweldTable());
  }
  ASSERT_EQ(readFile(fresh).size(), 4 + 16 * R);
  // The archive and file of a run stopped after its first slice: slice 0 written back
  // and saved as done, slice 1 still to do.
  const std::string halfway = tmp.file("halfway.h5");
  const std::string halfwayFile = tmp.file("halfway.bin");
  writeBytes(halfway, importedBytes);
  align(halfway, halfwayFile, 0, 0);
  ASSERT_EQ(readFile(halfwayFile).size(), 4 + 16 * R);

  struct Cut
  {
    const char* where;
    bool firstSliceDone;
    size_t bytes;
  } cuts[] = {
      {"inside the tag", false, 3},
      {"after the tag", false, 4},
      {"between records", false, 4 + 3 * R},
      {"inside a record's tile numbers", false, 4 + 3 * R + 6},
      {"inside a record", false, 4 + 3 * R + R / 2},
      {"inside the last slice", false, 4 + 11 * R + 30},
      {"between the slices, the first one done", true, 4 + 8 * R},
      {"inside the last slice, the first one done", true, 4 + 10 * R + 70},
  };
  // One cut; a failed assertion ends that cut only.
  auto resume = [&](const Cut& c) {
    const std::string archive = tmp.file("resumed.h5");
    const std::string restart = tmp.file("resumed.bin");
    writeBytes(archive, readFile(c.firstSliceDone ? halfway : imported));
    writeBytes(restart, readFile(c.firstSliceDone ? halfwayFile : fresh).substr(0, c.bytes));
    align(archive, restart, 0, 1);

    const std::vector<float> got = alignedCentres(archive, truth);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i)
    {
      EXPECT_NEAR(got[i], expected[i], 1e-4) << "tile " << i / 2 % 9 << " of slice " << i / 18;
    }
    auto table = SeamweldTable::ReadFromFile(restart);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->getTotalNumberOfTiles(), 16);
    for (int s = 0; s <= 1; ++s)
    {
      const auto list = table->getSliceStitchData(s);
      ASSERT_TRUE(list);
      for (size_t k = 0; k < list->size(); ++k)
      {
        EXPECT_EQ((*list)[k]->movingTile, int(k) + 1) << "slice " << s << ": chain order";
        EXPECT_EQ((*list)[k]->complete, 1) << "slice " << s << " pair " << k;
      }
    }
  };
  for (const Cut& c : cuts)
  {
    SCOPED_TRACE(c.where);
    resume(c);
  }
}

