// The rotation registration engine on synthetic archives: pair tables and
// resumption, the default restart name, mosaic loading for a pair, the
// write-back rules, the worker's locked stores and the routing of progress
// and messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <hdf5.h>
#include <unistd.h>

#include "DVX/DVXFileSystemPath.h"
#include "DVX/H5DVXDataFile.h"
#include "DVX/IDataFile.h"
#include "Support/Archives/ArchiveSurgery.h"
#include "Support/Archives/SyntheticArchive.h"
#include "VLN/SliceModel/VLNSliceInfo.h"
#include "VLN/SliceModel/VLNThreadGroup.h"
#include "VLN/Swivelfit/Swivelfit.h"
#include "VLN/Swivelfit/SwivelfitRegistration.h"
#include "VLN/Swivelfit/SwivelfitTable.h"
#include "VLN/Swivelfit/SwivelfitThread.h"
#include "VLN/ZeissMetaData/H5LiteScalar.h"

namespace
{

// Exposes the table builders and the slice reader for direct tests.
class TestEngine : public Swivelfit
{
public:
  TestEngine(const std::string& input, int start, int end, int threads = 1)
  : Swivelfit(input, "Zeiss Image", "", threads, start, end)
  {
  }
  using Swivelfit::initSwivelfitTable;
  bool open()
  {
    dataFile = H5DVXDataFile::OpenFile(inputFile, false);
    return dataFile != nullptr;
  }
};

class RecordingSink : public IVLNProgress
{
public:
  void setMessage(const std::string& message) override
  {
    std::lock_guard<std::mutex> lock(m);
    messages.push_back(message);
    toolkitDefaults.push_back(itk::MultiThreaderBase::GetGlobalDefaultNumberOfThreads());
    if (!cancelOnMessage.empty() && message.find(cancelOnMessage) != std::string::npos) { cancelled = true; }
  }
  void cancelProcess() override { cancelled = true; }
  bool isCancelled() override { return cancelled; }
  void setProgress(float value) override
  {
    std::lock_guard<std::mutex> lock(m);
    progress.push_back(value);
  }
  void finished() override
  {
    std::lock_guard<std::mutex> lock(m);
    ++finishedCount;
  }
  bool hasMessage(const std::string& text)
  {
    std::lock_guard<std::mutex> lock(m);
    for (const std::string& s : messages)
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
  std::vector<float> progress;
  int finishedCount = 0;
  std::atomic<bool> cancelled{false};
  std::string cancelOnMessage;
};

VLNTest::SyntheticArchiveSpec tinyPlan(int slices)
{
  VLNTest::SyntheticArchiveSpec plan;
  plan.slices = slices;
  plan.firstSlice = 0;
  plan.nx = 1;
  plan.ny = 1;
  plan.tileWidth = 16;
  plan.tileHeight = 12;
  return plan;
}

// Four slices small enough to register in well under a second each.
VLNTest::SyntheticArchiveSpec smallPlan()
{
  VLNTest::SyntheticArchiveSpec plan;
  plan.slices = 4;
  plan.firstSlice = 0;
  plan.nx = 2;
  plan.ny = 2;
  plan.tileWidth = 128;
  plan.tileHeight = 96;
  plan.rotations.resize(3);
  plan.rotations[1].angleRadians = 0.005;
  plan.rotations[2].angleRadians = -0.008;
  return plan;
}

// Slices 0 and 1 of smallPlan(), slice 1 turned by `angle` against slice 0.
VLNTest::SyntheticArchiveSpec onePairPlan(double angle)
{
  VLNTest::SyntheticArchiveSpec plan = smallPlan();
  plan.slices = 2;
  plan.rotations.assign(1, VLNTest::PlantedRotation());
  plan.rotations[0].angleRadians = angle;
  return plan;
}

// Two slices of one 500 x 400 px tile at 2 microns per pixel from (0, 0):
// frames (0, 0)-(1000, 800).
VLNTest::SyntheticArchiveSpec twoMicronPlan()
{
  VLNTest::SyntheticArchiveSpec plan = tinyPlan(2);
  plan.tileWidth = 500;
  plan.tileHeight = 400;
  plan.scale = 2.0f;
  plan.originX = 0.0;
  plan.originY = 0.0;
  return plan;
}

// The record of the pair (fixed, moving) as a worker hands it to readImageData.
SwivelfitData::Pointer pairRecord(int fixed, int moving)
{
  SwivelfitData::Pointer data(new SwivelfitData);
  data->fixedSlice = fixed;
  data->movingSlice = moving;
  data->fixedSliceInfo.reset(new VLNSliceInfo);
  data->fixedSliceInfo->sliceNumber = fixed;
  data->movingSliceInfo.reset(new VLNSliceInfo);
  data->movingSliceInfo->sliceNumber = moving;
  return data;
}

// The archive is opened through the archive library, which shares the file
// with an engine of this process that holds it open.
float readFloat(const std::string& archive, const std::string& object, const std::string& name)
{
  IDataFile::Pointer file = H5DVXDataFile::OpenFile(archive, true);
  float v = -999.0f;
  if (file)
  {
    H5Lite::readScalarAttribute(file->getFileId(), object, name, v);
  }
  return v;
}

void writeFloat(const std::string& archive, const std::string& object, const std::string& name,
                float value)
{
  IDataFile::Pointer file = H5DVXDataFile::OpenFile(archive, false);
  ASSERT_TRUE(file);
  ASSERT_GE(H5Lite::writeScalarAttribute(file->getFileId(), object, name, value), 0);
  ASSERT_GE(H5Fflush(file->getFileId(), H5F_SCOPE_GLOBAL), 0);
}

void deleteGroup(const std::string& archive, const std::string& group)
{
  IDataFile::Pointer file = H5DVXDataFile::OpenFile(archive, false);
  ASSERT_TRUE(file);
  ASSERT_GE(H5Ldelete(file->getFileId(), group.c_str(), H5P_DEFAULT), 0);
  ASSERT_GE(H5Fflush(file->getFileId(), H5F_SCOPE_GLOBAL), 0);
}

std::vector<int> keysOf(const SwivelfitTable& table)
{
  std::vector<int> keys;
  for (const auto& e : table.getMap())
  {
    if (e.second)
    {
      EXPECT_EQ(e.second->movingSlice, e.first + 1);
      keys.push_back(e.first);
    }
  }
  return keys;
}

std::vector<int> range(int a, int b)
{
  std::vector<int> v;
  for (int i = a; i <= b; ++i) { v.push_back(i); }
  return v;
}

} // namespace

// ---------------------------------------------------------------------------
// Pair tables on an archive of slices 0..9

TEST(SwivelfitPairTable, NewTablesFollowTheClampedRange)
{
  VLNTest::TempDir dir;
  const std::string archive = dir.file("ten.h5");
  VLNTest::writeSyntheticArchive(archive, tinyPlan(10));
  struct Case
  {
    int start, end;
    std::vector<int> keys;
  };
  const Case cases[] = {
      {-1, -1, range(0, 8)}, {3, 6, range(3, 5)}, {6, 6, range(6, 8)}, {12, 14, {}}, {0, 20, range(0, 8)},
  };
  for (const Case& k : cases)
  {
    TestEngine engine(archive, k.start, k.end);
    ASSERT_TRUE(engine.open());
    engine.restartFile = dir.file("t.dat");
    std::remove(engine.restartFile.c_str());
    SwivelfitTable::Pointer table = engine.initSwivelfitTable();
    ASSERT_TRUE(table) << k.start << " " << k.end;
    EXPECT_EQ(keysOf(*table), k.keys) << k.start << " " << k.end;
    // Every new table is written at once.
    EXPECT_EQ(DVXFileSystemPath::fileSize(engine.restartFile), 4u + 108u * k.keys.size());
  }
}

TEST(SwivelfitPairTable, ResumingExtendsByMissingPairsAndKeepsResults)
{
  VLNTest::TempDir dir;
  const std::string archive = dir.file("ten.h5");
  VLNTest::writeSyntheticArchive(archive, tinyPlan(10));
  const std::string restart = dir.file("r.dat");
  {
    SwivelfitTable table;
    for (int i : {3, 4})
    {
      SwivelfitData::Pointer r(new SwivelfitData);
      r->fixedSlice = i;
      r->movingSlice = i + 1;
      r->rotation = 0.001 * i;
      r->complete = 1;
      table.addSwivelfitData(i, r);
    }
    // A pair outside the run's range stays in the table.
    SwivelfitData::Pointer outside(new SwivelfitData);
    outside->fixedSlice = 8;
    outside->movingSlice = 9;
    table.addSwivelfitData(8, outside);
    ASSERT_EQ(table.writeToFile(restart), 1);
  }
  TestEngine engine(archive, 3, 6);
  ASSERT_TRUE(engine.open());
  engine.restartFile = restart;
  SwivelfitTable::Pointer table = engine.initSwivelfitTable();
  ASSERT_TRUE(table);
  EXPECT_EQ(keysOf(*table), (std::vector<int>{3, 4, 5, 8}));
  EXPECT_EQ(table->findSwivelfitData(3)->complete, 1);
  EXPECT_DOUBLE_EQ(table->findSwivelfitData(4)->rotation, 0.004);
  EXPECT_EQ(table->findSwivelfitData(5)->complete, 0);
  // A table read from the file is not saved by the builder.
  EXPECT_EQ(DVXFileSystemPath::fileSize(restart), 4u + 3 * 108u);
}

// A slice the archive lacks leaves its pairs in the table, for the run to name
// the slice and count them as not aligned; the pairs around it are kept too.
TEST(SwivelfitPairTable, MissingSliceLeavesItsPairsInTheTable)
{
  VLNTest::TempDir dir;
  const std::string archive = dir.file("gap.h5");
  VLNTest::writeSyntheticArchive(archive, tinyPlan(10));
  deleteGroup(archive, "/Data/5");

  {
    TestEngine engine(archive, 3, 8);
    ASSERT_TRUE(engine.open());
    engine.restartFile = dir.file("new.dat");
    SwivelfitTable::Pointer table = engine.initSwivelfitTable();
    ASSERT_TRUE(table);
    EXPECT_EQ(keysOf(*table), range(3, 7));
    EXPECT_EQ(DVXFileSystemPath::fileSize(engine.restartFile), 4u + 5 * 108u);
  }
  {
    SwivelfitTable table;
    SwivelfitData::Pointer r(new SwivelfitData);
    r->fixedSlice = 3;
    r->movingSlice = 4;
    table.addSwivelfitData(3, r);
    ASSERT_EQ(table.writeToFile(dir.file("old.dat")), 1);
  }
  TestEngine engine(archive, 3, 8);
  ASSERT_TRUE(engine.open());
  engine.restartFile = dir.file("old.dat");
  SwivelfitTable::Pointer table = engine.initSwivelfitTable();
  ASSERT_TRUE(table);
  EXPECT_EQ(keysOf(*table), range(3, 7));

  // Two missing slices in a row leave their pair without a record, and the
  // walk follows the slices held, not the range.
  deleteGroup(archive, "/Data/6");
  TestEngine again(archive, 0, 9);
  ASSERT_TRUE(again.open());
  again.restartFile = dir.file("again.dat");
  table = again.initSwivelfitTable();
  ASSERT_TRUE(table);
  EXPECT_EQ(keysOf(*table), (std::vector<int>{0, 1, 2, 3, 4, 6, 7, 8}));
}

TEST(SwivelfitPairTable, DamagedRestartFileIsRefusedAndKept)
{
  VLNTest::TempDir dir;
  const std::string archive = dir.file("four.h5");
  VLNTest::writeSyntheticArchive(archive, tinyPlan(4));
  writeFloat(archive, "/Data/1", "RotationAngleRadians", 0.123f);
  struct Case
  {
    std::string bytes;
    std::string tag; // what the line says of the tag
  };
  // Three bytes that begin a tag ("LIT") are a save cut inside it and are resumed.
  const Case cases[] = {{"LIX", ""}, {"X", ""}, {std::string("ABCD") + std::string(108, '\0'), ", no LITE or BIGE tag"}};
  for (const Case& k : cases)
  {
    const std::string restart = dir.file("r.dat");
    {
      std::ofstream out(restart.c_str(), std::ios::binary | std::ios::trunc);
      out << k.bytes;
    }
    auto sink = std::make_shared<RecordingSink>();
    Swivelfit engine(archive, "Zeiss Image", "", 1, 0, 3);
    engine.progress = sink;
    engine.restartFile = restart;
    testing::internal::CaptureStdout();
    engine.run();
    std::string out = testing::internal::GetCapturedStdout();
    // Refused as a restart file that cannot be used, the reason the run's.
    const std::string refusal = "Error: restart file '" + restart + "' is damaged (" +
                                std::to_string(k.bytes.size()) + " bytes" + k.tag + "); remove it to start afresh";
    EXPECT_EQ(engine.getRunStatus(), -3) << k.bytes.size();
    EXPECT_EQ(engine.getOutcome()->reason, refusal);
    EXPECT_NE(out.find(refusal), std::string::npos) << out;
    EXPECT_EQ(DVXFileSystemPath::fileSize(restart), k.bytes.size());
    EXPECT_NEAR(readFloat(archive, "/Data/1", "RotationAngleRadians"), 0.123f, 1e-7);
    EXPECT_EQ(sink->finishedCount, 1);
  }
}

TEST(SwivelfitPairTable, DefaultNameIsRewrittenAndReadOnlyWhenNamed)
{
  EXPECT_EQ(Swivelfit::DefaultRestartFileName("run7.dvx"), "run7_Swivelfit.dat");
  EXPECT_EQ(Swivelfit::DefaultRestartFileName("/data/run7.dvx"), "/data/run7_Swivelfit.dat");
  EXPECT_EQ(Swivelfit::DefaultRestartFileName("/run7.dvx"), "/run7_Swivelfit.dat");
  EXPECT_EQ(Swivelfit::DefaultRestartFileName("a/b/run7.h5"), "a/b/run7_Swivelfit.dat");

  VLNTest::TempDir dir;
  const std::string archive = dir.file("run7.h5");
  VLNTest::writeSyntheticArchive(archive, tinyPlan(10));
  const std::string def = dir.file("run7_Swivelfit.dat");
  {
    TestEngine engine(archive, 3, 6);
    ASSERT_TRUE(engine.open());
    ASSERT_TRUE(engine.initSwivelfitTable());
    EXPECT_EQ(engine.restartFile, def);
  }
  // Mark a pair complete in the default file: a run without a name never reads it.
  {
    SwivelfitTable::Pointer stored = SwivelfitTable::ReadFromFile(def);
    ASSERT_TRUE(stored);
    stored->findSwivelfitData(3)->complete = 1;
    ASSERT_EQ(stored->writeToFile(def), 1);
  }
  {
    TestEngine engine(archive, 3, 6);
    ASSERT_TRUE(engine.open());
    SwivelfitTable::Pointer table = engine.initSwivelfitTable();
    ASSERT_TRUE(table);
    EXPECT_EQ(table->findSwivelfitData(3)->complete, 0);
    EXPECT_EQ(SwivelfitTable::ReadFromFile(def)->findSwivelfitData(3)->complete, 0);
  }
  {
    SwivelfitTable::Pointer stored = SwivelfitTable::ReadFromFile(def);
    stored->findSwivelfitData(3)->complete = 1;
    ASSERT_EQ(stored->writeToFile(def), 1);
    TestEngine engine(archive, 3, 6);
    ASSERT_TRUE(engine.open());
    engine.restartFile = def;
    SwivelfitTable::Pointer table = engine.initSwivelfitTable();
    ASSERT_TRUE(table);
    EXPECT_EQ(table->findSwivelfitData(3)->complete, 1);
  }

  // A bare archive name keeps the default restart file in the working directory.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  {
    TestEngine engine("run7.h5", 3, 6);
    ASSERT_TRUE(engine.open());
    ASSERT_TRUE(engine.initSwivelfitTable());
    EXPECT_EQ(engine.restartFile, "run7_Swivelfit.dat");
  }
  EXPECT_TRUE(DVXFileSystemPath::exists(dir.file("run7_Swivelfit.dat")));
  ASSERT_EQ(chdir(cwd), 0);
}

// ---------------------------------------------------------------------------
// Mosaic loading for a pair

TEST(SwivelfitMosaicLoading, IntersectionGeometryAtTwoMicronsPerPixel)
{
  VLNTest::TempDir dir;
  const std::string archive = dir.file("geo.h5");
  VLNTest::writeSyntheticArchive(archive, twoMicronPlan());
  // Fixed frame (0, 0)-(1000, 800); the moving frame moved to (10, -5)-(1010, 795)
  // with its tile, as a slice moved by hand.
  for (const char* object : {"/Data/1", "/Data/1/0/Zeiss Image"})
  {
    writeFloat(archive, object, "ImageCoordinateU", 510.0f);
    writeFloat(archive, object, "ImageCoordinateV", 395.0f);
  }

  TestEngine engine(archive, 0, 1);
  ASSERT_TRUE(engine.open());
  SwivelfitData::Pointer data = pairRecord(0, 1);
  uint8_t* fixedBuffer = nullptr;
  uint8_t* movingBuffer = nullptr;
  ASSERT_EQ(engine.readImageData(data, fixedBuffer, movingBuffer), 0);
  ASSERT_NE(fixedBuffer, nullptr);
  ASSERT_NE(movingBuffer, nullptr);
  EXPECT_EQ(data->fixedOrigin[0], 10.0);
  EXPECT_EQ(data->fixedOrigin[1], 0.0);
  EXPECT_EQ(data->movingOrigin[0], 10.0);
  EXPECT_EQ(data->movingOrigin[1], 0.0);
  EXPECT_EQ(data->intersectedImageWidth, 495);
  EXPECT_EQ(data->intersectedImageHeight, 397);
  EXPECT_EQ(data->scaling, 2.0);
  // Both buffers hold 495 x 397 pixels (ASan would catch a shorter one).
  EXPECT_EQ(fixedBuffer[495 * 397 - 1], fixedBuffer[495 * 397 - 1]);
  EXPECT_EQ(movingBuffer[495 * 397 - 1], movingBuffer[495 * 397 - 1]);
  delete[] fixedBuffer;
  delete[] movingBuffer;

  // A fractional pixel count is cut towards zero: 1001 microns at 2 per pixel.
  for (const char* object : {"/Data/1", "/Data/1/0/Zeiss Image"})
  {
    writeFloat(archive, object, "ImageCoordinateU", 500.0f);
    writeFloat(archive, object, "ImageCoordinateV", 400.0f);
  }
  writeFloat(archive, "/Data/0", "ScaleWidth", 1001.0f);
  writeFloat(archive, "/Data/0", "ImageCoordinateU", 500.5f);
  writeFloat(archive, "/Data/1", "ScaleWidth", 1001.0f);
  writeFloat(archive, "/Data/1", "ImageCoordinateU", 500.5f);
  TestEngine engine2(archive, 0, 1);
  ASSERT_TRUE(engine2.open());
  ASSERT_EQ(engine2.readImageData(data, fixedBuffer, movingBuffer), 0);
  EXPECT_EQ(data->intersectedImageWidth, 500);
  delete[] fixedBuffer;
  delete[] movingBuffer;
}

// Pixels of 2 x 1 um: the mosaics are made at each axis's own size, and the worker
// hands them to the registration so, both images covering the frames' overlap in
// microns. Spacings of (2, 2) would make the images 1000 x 800 um over a 1000 x 400
// um overlap, and every angle found in them a shear's.
TEST(SwivelfitMosaicLoading, EachAxisInItsOwnPixelSize)
{
  VLNTest::TempDir dir;
  const std::string archive = dir.file("axes.h5");
  VLNTest::SyntheticArchiveSpec plan = twoMicronPlan();
  plan.scaleY = 1.0f;
  VLNTest::writeSyntheticArchive(archive, plan);

  TestEngine engine(archive, 0, 1);
  ASSERT_TRUE(engine.open());
  SwivelfitData::Pointer data = pairRecord(0, 1);
  SwivelfitThread worker(VLNThreadGroup::Pointer(), -1, "Thread-0/1", &engine, data, false);
  SwivelfitRegistration::ImportFilterType::Pointer fixed = SwivelfitRegistration::ImportFilterType::New();
  SwivelfitRegistration::ImportFilterType::Pointer moving = SwivelfitRegistration::ImportFilterType::New();
  ASSERT_EQ(worker.loadIntersectingMosaics(fixed, moving), 0);
  EXPECT_EQ(data->scaling, 2.0);
  EXPECT_EQ(data->scalingY, 1.0);
  EXPECT_EQ(data->intersectedImageWidth, 500);
  EXPECT_EQ(data->intersectedImageHeight, 400);
  for (SwivelfitRegistration::ImportFilterType* f : {fixed.GetPointer(), moving.GetPointer()})
  {
    const SwivelfitRegistration::ImageType* image = f->GetOutput();
    EXPECT_EQ(image->GetSpacing()[0], 2.0);
    EXPECT_EQ(image->GetSpacing()[1], 1.0);
    EXPECT_EQ(image->GetOrigin()[0], 0.0);
    EXPECT_EQ(image->GetOrigin()[1], 0.0);
    const auto size = image->GetLargestPossibleRegion().GetSize();
    EXPECT_EQ(size[0] * image->GetSpacing()[0], 1000.0);
    EXPECT_EQ(size[1] * image->GetSpacing()[1], 400.0);
  }
  // The registration starts from the middle of the overlap, in microns.
  double centre[2] = {0.0, 0.0};
  SwivelfitRegistration::imageCentre(fixed->GetOutput(), centre);
  EXPECT_EQ(centre[0], 500.0);
  EXPECT_EQ(centre[1], 200.0);
}

// A crop at import stores every tile smaller, centred where the microscope
// took it, while the slice frame keeps the microscope's rectangle: the bands
// the crop left without pixels, and a pixel beside them, are not registered,
// so both mosaics hold tile pixels to every edge. Without a crop the pair is
// registered over the frames' whole overlap.
TEST(SwivelfitMosaicLoading, BandsACropLeftAreLeftOut)
{
  struct Case
  {
    int cutX, cutY;  // pixels cut off each side of every tile
    double origin[2];
    int width, height;
  };
  // Frames (0, 0)-(1000, 800) at 2 microns per pixel; a cut of 10 x 5 pixels
  // leaves bands of 20 x 10 microns, inset by 22 x 12.
  const Case cases[] = {{0, 0, {0.0, 0.0}, 500, 400}, {10, 5, {22.0, 12.0}, 478, 388}};
  for (const Case& c : cases)
  {
    VLNTest::TempDir dir;
    const std::string archive = dir.file("band.h5");
    VLNTest::writeSyntheticArchive(archive, twoMicronPlan());
    if (c.cutX > 0)
    {
      VLNTest::ArchiveSurgery surgery(archive);
      const int w = 500 - 2 * c.cutX, h = 400 - 2 * c.cutY;
      const std::vector<uint8_t> pixels(size_t(w) * h, 100);
      for (const char* tile : {"/Data/0/0/Zeiss Image", "/Data/1/0/Zeiss Image"})
      {
        ASSERT_TRUE(surgery.replaceImage(tile, hsize_t(w), hsize_t(h), 1, pixels.data()));
      }
    }

    TestEngine engine(archive, 0, 1);
    ASSERT_TRUE(engine.open());
    SwivelfitData::Pointer data = pairRecord(0, 1);
    uint8_t* buffers[2] = {nullptr, nullptr};
    ASSERT_EQ(engine.readImageData(data, buffers[0], buffers[1]), 0);
    ASSERT_NE(buffers[0], nullptr);
    ASSERT_NE(buffers[1], nullptr);
    EXPECT_EQ(data->fixedOrigin[0], c.origin[0]) << c.cutX;
    EXPECT_EQ(data->fixedOrigin[1], c.origin[1]) << c.cutX;
    EXPECT_EQ(data->intersectedImageWidth, c.width) << c.cutX;
    EXPECT_EQ(data->intersectedImageHeight, c.height) << c.cutX;
    const int w = data->intersectedImageWidth, h = data->intersectedImageHeight;
    for (uint8_t* b : buffers)
    {
      int blackEdges = 0;
      for (int edge = 0; edge < 4; ++edge)
      {
        bool black = true;
        const int n = edge < 2 ? w : h;
        for (int i = 0; i < n && black; ++i)
        {
          const int x = edge < 2 ? i : (edge == 2 ? 0 : w - 1);
          const int y = edge < 2 ? (edge == 0 ? 0 : h - 1) : i;
          black = b[size_t(y) * w + x] == 0;
        }
        blackEdges += black ? 1 : 0;
      }
      EXPECT_EQ(blackEdges, 0) << c.cutX;
      delete[] b;
    }
  }
}

TEST(SwivelfitMosaicLoading, RefusalsLeaveNoBuffersAndThePairIncomplete)
{
  struct Case
  {
    const char* what;
    const char* object;
    const char* attribute;
    float value;
  };
  const Case cases[] = {
      {"frames apart", "/Data/1", "ImageCoordinateU", 90000.0f},
      {"zero scale", "/Data/1", "ScaleFactorForWidth", 0.0f},
      {"negative scale", "/Data/0", "ScaleFactorForHeight", -0.5f},
  };
  for (const Case& k : cases)
  {
    VLNTest::TempDir dir;
    const std::string archive = dir.file("bad.h5");
    VLNTest::writeSyntheticArchive(archive, tinyPlan(2));
    writeFloat(archive, k.object, k.attribute, k.value);
    TestEngine engine(archive, 0, 1);
    ASSERT_TRUE(engine.open());
    SwivelfitData::Pointer data = pairRecord(0, 1);
    uint8_t* fixedBuffer = reinterpret_cast<uint8_t*>(&engine);
    uint8_t* movingBuffer = reinterpret_cast<uint8_t*>(&engine);
    testing::internal::CaptureStdout();
    EXPECT_LT(engine.readImageData(data, fixedBuffer, movingBuffer), 0) << k.what;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(fixedBuffer, nullptr) << k.what;
    EXPECT_EQ(movingBuffer, nullptr) << k.what;
  }

  // A slice record that cannot be read: the worker registers nothing and never
  // reports the pair as complete.
  VLNTest::TempDir dir;
  const std::string archive = dir.file("gone.h5");
  VLNTest::writeSyntheticArchive(archive, tinyPlan(3));
  deleteGroup(archive, "/Data/2");
  const std::string restart = dir.file("r.dat");
  {
    SwivelfitTable table;
    for (int i : {0, 1})
    {
      SwivelfitData::Pointer r(new SwivelfitData);
      r->fixedSlice = i;
      r->movingSlice = i + 1;
      table.addSwivelfitData(i, r);
    }
    ASSERT_EQ(table.writeToFile(restart), 1);
  }
  auto sink = std::make_shared<RecordingSink>();
  TestEngine engine(archive, 0, 2);
  engine.progress = sink;
  engine.restartFile = restart;
  testing::internal::CaptureStdout();
  engine.run();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(engine.getRunStatus(), 0);
  EXPECT_FALSE(sink->hasMessage("Thread-1/2 Slice 1/2 Complete."));
  SwivelfitTable::Pointer saved = SwivelfitTable::ReadFromFile(restart);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->findSwivelfitData(1)->complete, 0);
}

// ---------------------------------------------------------------------------
// Write-back and the worker's stores

// A turn past the bound, either way, is refused: the pair is not aligned, the
// archive keeps its rotation and the record stays to do.
TEST(SwivelfitWriteBack, RefusedAngleLeavesThePairNotAligned)
{
  for (double planted : {0.03, -0.03})
  {
    VLNTest::TempDir dir;
    const std::string archive = dir.file("rej.h5");
    VLNTest::writeSyntheticArchive(archive, onePairPlan(planted));
    writeFloat(archive, "/Data/1", "RotationAngleRadians", 0.123f);
    // The angle phase is refused, so the centre phase does not run; the
    // angle stored by an earlier run changes nothing.
    const std::string restart = dir.file("r.dat");
    {
      SwivelfitTable table;
      SwivelfitData::Pointer r(new SwivelfitData);
      r->fixedSlice = 0;
      r->movingSlice = 1;
      r->rotation = planted;
      table.addSwivelfitData(0, r);
      ASSERT_EQ(table.writeToFile(restart), 1);
    }
    Swivelfit engine(archive, "Zeiss Image", "", 1, 0, 1);
    engine.setDebug(true);
    engine.restartFile = restart;
    testing::internal::CaptureStdout();
    engine.run();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Finding Optimal Rotation Angle"), std::string::npos) << out;
    EXPECT_NE(out.find("Angle is TOO large to be correct. Not updating Registration Data"), std::string::npos)
        << planted << "\n" << out;
    EXPECT_EQ(out.find("Finding Optimal Center"), std::string::npos) << planted;
    EXPECT_NE(out.find("1 of 1 slice pairs were not aligned\n"), std::string::npos) << out;
    EXPECT_EQ(engine.getOutcome()->notAligned, 1) << planted;
    EXPECT_NEAR(readFloat(archive, "/Data/1", "RotationAngleRadians"), 0.123f, 1e-7) << planted;
    EXPECT_EQ(SwivelfitTable::ReadFromFile(restart)->findSwivelfitData(0)->complete, 0) << planted;
  }
}

TEST(SwivelfitWriteBack, SkippedOrFailedWriteBackClearsComplete)
{
  VLNTest::TempDir dir;
  const std::string archive = dir.file("wb.h5");
  VLNTest::writeSyntheticArchive(archive, tinyPlan(2));
  writeFloat(archive, "/Data/1", "RotationAngleRadians", 0.123f);

  // A failing write-back (no slice record to write from).
  TestEngine engine(archive, 0, 1);
  ASSERT_TRUE(engine.open());
  engine.table.reset(new SwivelfitTable);
  SwivelfitData::Pointer data(new SwivelfitData);
  data->fixedSlice = 0;
  data->movingSlice = 1;
  data->rotation = 0.002;
  data->complete = 1;
  engine.table->addSwivelfitData(0, data);
  SwivelfitThread worker(VLNThreadGroup::Pointer(), -1, "Thread-0/1", &engine, data, false);
  testing::internal::CaptureStdout();
  engine.threadIsComplete(&worker, data);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(data->complete, 0);
  EXPECT_NE(out.find("Error updating DVX file with new rotation data for slice 1"), std::string::npos);

  // A write-back skipped because the run was cancelled while the pair finished.
  VLNTest::TempDir dir2;
  const std::string archive2 = dir2.file("cancel.h5");
  const VLNTest::SyntheticArchiveSpec plan = onePairPlan(0.005);
  VLNTest::writeSyntheticArchive(archive2, plan);
  writeFloat(archive2, "/Data/1", "RotationAngleRadians", 0.123f);
  auto sink = std::make_shared<RecordingSink>();
  sink->cancelOnMessage = " Complete.";
  Swivelfit run(archive2, "Zeiss Image", "", 1, 0, 1);
  run.progress = sink;
  run.restartFile = dir2.file("r.dat");
  testing::internal::CaptureStdout();
  run.run();
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(sink->hasMessage("Thread-0/1 Slice 0/1 Complete."));
  EXPECT_NEAR(readFloat(archive2, "/Data/1", "RotationAngleRadians"), 0.123f, 1e-7);
  EXPECT_EQ(SwivelfitTable::ReadFromFile(run.restartFile)->findSwivelfitData(0)->complete, 0);
  EXPECT_EQ(sink->finishedCount, 1);
}

TEST(SwivelfitWorker, CancelBeforeTheCentrePhaseLeavesThePairToDo)
{
  VLNTest::TempDir dir;
  const std::string archive = dir.file("c.h5");
  const VLNTest::SyntheticArchiveSpec plan = onePairPlan(0.005);
  VLNTest::writeSyntheticArchive(archive, plan);
  writeFloat(archive, "/Data/1", "RotationAngleRadians", 0.123f);
  // Cancelled as phase 1 starts: its observer stops it at once with a small
  // (accepted) angle, and the worker then stops before phase 2.
  auto sink = std::make_shared<RecordingSink>();
  sink->cancelOnMessage = "Finding Optimal Rotation Angle";
  Swivelfit engine(archive, "Zeiss Image", "", 1, 0, 1);
  engine.setDebug(true);
  engine.progress = sink;
  engine.restartFile = dir.file("r.dat");
  testing::internal::CaptureStdout();
  engine.run();
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(sink->hasMessage("{Thread-0/1} Finding Optimal Rotation Angle"));
  EXPECT_FALSE(sink->hasMessage("{Thread-0/1} Finding Optimal Center of Rotation for optimized angle"));
  EXPECT_FALSE(sink->hasMessage("Thread-0/1 Slice 0/1 Complete."));
  // Nothing was written back, so the saved table must not call the pair done.
  EXPECT_EQ(SwivelfitTable::ReadFromFile(engine.restartFile)->findSwivelfitData(0)->complete, 0);
  EXPECT_NEAR(readFloat(archive, "/Data/1", "RotationAngleRadians"), 0.123f, 1e-7);
  EXPECT_EQ(sink->finishedCount, 1);
}

TEST(SwivelfitWorker, ResultsAreStoredUnderTheEngineMutex)
{
  using namespace SwivelfitRegistration;
  VLNTest::TempDir dir;
  const VLNTest::SyntheticArchiveSpec plan = onePairPlan(0.005);
  VLNTest::SyntheticArchiveTruth truth = VLNTest::computeSyntheticTruth(plan);

  auto makeFilter = [&](const std::vector<uint8_t>& pixels) {
    ImportFilterType::Pointer f = ImportFilterType::New();
    ImportFilterType::SizeType size;
    size[0] = truth.mosaicWidth;
    size[1] = truth.mosaicHeight;
    ImportFilterType::IndexType start;
    start.Fill(0);
    f->SetRegion(ImportFilterType::RegionType(start, size));
    double origin[2] = {truth.originX, truth.originY};
    double spacing[2] = {truth.scaleX, truth.scaleY};
    f->SetOrigin(origin);
    f->SetSpacing(spacing);
    uint8_t* copy = new uint8_t[pixels.size()];
    std::copy(pixels.begin(), pixels.end(), copy);
    f->SetImportPointer(copy, pixels.size(), true);
    f->Update();
    return f;
  };
  ImportFilterType::Pointer fixed = makeFilter(truth.slices[0].texture);
  ImportFilterType::Pointer moving = makeFilter(truth.slices[1].texture);

  Swivelfit engine(dir.file("none.h5"), "Zeiss Image", "", 1, 0, 1);
  SwivelfitData::Pointer data(new SwivelfitData);
  data->fixedSlice = 0;
  data->movingSlice = 1;
  SwivelfitThread worker(VLNThreadGroup::Pointer(), -1, "Thread-0/1", &engine, data, false);

  std::unique_lock<std::mutex> lock(engine.mutex);
  std::thread t([&] {
    testing::internal::CaptureStdout();
    worker.registerImages(fixed, moving, true);
    testing::internal::GetCapturedStdout();
  });
  // The registration itself needs no lock and ends long before this; the store
  // waits for the mutex.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(data->complete, 0);
  EXPECT_EQ(data->rotation, 0.0);
  lock.unlock();
  t.join();
  EXPECT_NEAR(data->rotation, 0.005, 0.001);
  // One phase does not complete a pair: the worker marks it after both.
  EXPECT_EQ(data->complete, 0);
}

// ---------------------------------------------------------------------------
// Engine routing

TEST(SwivelfitRouting, ProgressFractionsAndMessages)
{
  VLNTest::TempDir dir;
  const std::string archive = dir.file("four.h5");
  VLNTest::writeSyntheticArchive(archive, smallPlan());
  auto sink = std::make_shared<RecordingSink>();
  Swivelfit engine(archive, "Zeiss Image", "", 1, 0, 3);
  engine.progress = sink;
  engine.restartFile = dir.file("r.dat");
  testing::internal::CaptureStdout();
  engine.run();
  testing::internal::GetCapturedStdout();

  EXPECT_EQ(engine.getRunStatus(), 0);
  EXPECT_EQ(sink->messages.front(), "Rotation Registering Slices 0 to 3");
  for (int i = 0; i < 3; ++i)
  {
    std::string pair = std::to_string(i) + "/" + std::to_string(i + 1);
    EXPECT_TRUE(sink->hasMessage("{Thread-" + pair + "} Slice " + pair + " Starting...")) << pair;
    EXPECT_TRUE(sink->hasMessage("Thread-" + pair + " Slice " + pair + " Complete.")) << pair;
  }
  // The ending, then what the run came to: the last word a window shows.
  ASSERT_GE(sink->messages.size(), 2u);
  EXPECT_EQ(sink->messages[sink->messages.size() - 2], "Ending Threaded Velorin Registration with 1 Threads.");
  EXPECT_EQ(sink->messages.back(), "3 of 3 slice pairs of slices 0 to 3 were aligned");
  ASSERT_EQ(sink->progress.size(), 4u);
  EXPECT_FLOAT_EQ(sink->progress[0], 0.0f);
  EXPECT_FLOAT_EQ(sink->progress[1], 1.0f / 3.0f);
  EXPECT_FLOAT_EQ(sink->progress[2], 2.0f / 3.0f);
  EXPECT_FLOAT_EQ(sink->progress[3], 1.0f);
  EXPECT_EQ(sink->finishedCount, 1);

  // Accepted pairs are written back with the planted angles.
  EXPECT_NEAR(readFloat(archive, "/Data/2", "RotationAngleRadians"), 0.005f, 0.001);
  EXPECT_NEAR(readFloat(archive, "/Data/3", "RotationAngleRadians"), -0.008f, 0.001);

  // A second run with the same restart file skips every pair.
  auto sink2 = std::make_shared<RecordingSink>();
  Swivelfit again(archive, "Zeiss Image", "", 1, 0, 3);
  again.progress = sink2;
  again.restartFile = engine.restartFile;
  again.run();
  EXPECT_EQ(sink2->progress, std::vector<float>{1.0f});
  EXPECT_FALSE(sink2->hasMessage("{Thread-0/1} Slice 0/1 Starting..."));
}

// -t N registers N slice pairs at once on shares of the cores: while they
// run, the toolkit's default (which the filters inside a registration take)
// is a registration's share; the run leaves it as it found it.
TEST(SwivelfitRouting, ThePairsAtOnceShareTheCores)
{
  VLNTest::TempDir dir;
  const std::string archive = dir.file("four.h5");
  VLNTest::writeSyntheticArchive(archive, smallPlan());
  const auto cores = itk::MultiThreaderBase::GetGlobalDefaultNumberOfThreads();
  itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(6);
  for (const int t : {1, 2, 4})
  {
    auto sink = std::make_shared<RecordingSink>();
    Swivelfit engine(archive, "Zeiss Image", "", t, 0, 2);
    engine.progress = sink;
    engine.restartFile = dir.file("r" + std::to_string(t) + ".dat");
    testing::internal::CaptureStdout();
    engine.run();
    testing::internal::GetCapturedStdout();
    const unsigned share = std::max(1, 6 / t);
    EXPECT_EQ(sink->toolkitDefaultAt("{Thread-1/2} Slice 1/2 Starting..."), share) << t;
    EXPECT_EQ(sink->toolkitDefaultAt("Thread-1/2 Slice 1/2 Complete."), share) << t;
    EXPECT_EQ(itk::MultiThreaderBase::GetGlobalDefaultNumberOfThreads(), 6u) << t;
    EXPECT_EQ(engine.threadShares().perRegistration, share) << t;
  }
  itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(cores);
}

TEST(SwivelfitRouting, CancelledRunStartsOnlyTheFirstPairAndWritesNothing)
{
  VLNTest::TempDir dir;
  const std::string archive = dir.file("four.h5");
  VLNTest::writeSyntheticArchive(archive, smallPlan());
  writeFloat(archive, "/Data/2", "RotationAngleRadians", 0.123f);
  auto sink = std::make_shared<RecordingSink>();
  sink->cancelled = true;
  Swivelfit engine(archive, "Zeiss Image", "", 1, 0, 3);
  engine.progress = sink;
  engine.restartFile = dir.file("r.dat");
  engine.run();
  EXPECT_TRUE(sink->progress == std::vector<float>{1.0f});
  EXPECT_EQ(sink->finishedCount, 1);
  EXPECT_FALSE(sink->hasMessage("{Thread-0/1} Slice 0/1 Starting..."));
  EXPECT_NEAR(readFloat(archive, "/Data/2", "RotationAngleRadians"), 0.123f, 1e-7);
  SwivelfitTable::Pointer saved = SwivelfitTable::ReadFromFile(engine.restartFile);
  ASSERT_TRUE(saved);
  for (int i = 0; i < 3; ++i) { EXPECT_EQ(saved->findSwivelfitData(i)->complete, 0); }
}

TEST(SwivelfitRouting, EarlyReturnsFinishAndThreadCountIsRaised)
{
  VLNTest::TempDir dir;
  {
    auto sink = std::make_shared<RecordingSink>();
    Swivelfit engine(dir.file("missing.h5"), "Zeiss Image", "", 1, 0, 3);
    engine.progress = sink;
    testing::internal::CaptureStdout();
    engine.run();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(engine.getRunStatus(), -1);
    EXPECT_EQ(sink->finishedCount, 1);
    EXPECT_NE(out.find("Error Opening DVX Data File: '" + dir.file("missing.h5") + "' (The file does not exist: " +
                       dir.file("missing.h5") + ")"),
              std::string::npos)
        << out;
  }
  const std::string archive = dir.file("ten.h5");
  VLNTest::writeSyntheticArchive(archive, tinyPlan(4));
  {
    auto sink = std::make_shared<RecordingSink>();
    Swivelfit engine(archive, "No Such Record", "", 1, 0, 3);
    engine.progress = sink;
    engine.restartFile = dir.file("x.dat");
    testing::internal::CaptureStdout();
    engine.run();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(engine.getRunStatus(), -2);
    EXPECT_EQ(sink->finishedCount, 1);
    EXPECT_NE(out.find("Could not initialize Rotation Registration Table."), std::string::npos);
  }
  {
    // One slice holds no pair: the run says so rather than end as done.
    Swivelfit engine(archive, "Zeiss Image", "", 0, 2, 2);
    EXPECT_EQ(engine.numThreads, 1);
    engine.restartFile = dir.file("y.dat");
    engine.run();
    EXPECT_EQ(engine.getRunStatus(), -4);
    EXPECT_EQ(engine.getOutcome()->reason, "The slice range holds no slice pair: the start slice 2 is also the end slice");
  }
}

TEST(SwivelfitRouting, DebugOutputGoesToTheSinkWhenSet)
{
  VLNTest::TempDir dir;
  auto sink = std::make_shared<RecordingSink>();
  Swivelfit engine(dir.file("none.h5"), "Zeiss Image", "", 1, 0, 3);
  engine.progress = sink;
  testing::internal::CaptureStdout();
  engine.debugOutput("Thread-3/4", "x");
  engine.progress.reset();
  engine.debugOutput("Thread-3/4", "not logged without debug");
  engine.setDebug(true);
  engine.debugOutput("Thread-3/4", "logged");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(sink->messages, std::vector<std::string>{"{Thread-3/4} x"});
  EXPECT_EQ(out.find("not logged"), std::string::npos);
  EXPECT_NE(out.find("{Thread-3/4} logged"), std::string::npos);
}
