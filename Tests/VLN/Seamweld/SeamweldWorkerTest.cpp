// Pair worker against an engine whose tile reads and completions are
// replaced: recovery of a planted shift, failed reads, tiles of different
// sizes, registrations the toolkit fails on, pairs without a match.
#include "VLN/Seamweld/Seamweld.h"
#include "VLN/Seamweld/SeamweldThread.h"

#include "Support/Archives/SyntheticArchive.h"
#include "Support/Archives/Texture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace
{

struct FakeTile
{
  std::vector<uint8_t> pixels;
  int width = 0;
  int height = 0;
  double originX = 0.0;
  double originY = 0.0;
  int status = 0;
};

class FakeEngine : public Seamweld
{
public:
  FakeEngine() : Seamweld("no-archive.h5", "Zeiss Image", "", 1, 0, 0) {}

  int readImageData(int /*slice*/, int tile, std::shared_ptr<SeamweldData> record,
                    uint8_t*& buffer) override
  {
    const FakeTile& t = tiles.at(tile);
    ++reads;
    if (t.status < 0) { return t.status; }
    record->spacing = spacing;
    record->spacingY = spacingY;
    record->width = t.width;
    record->height = t.height;
    record->components = 1;
    if (tile == record->fixedTile)
    {
      record->fixedOrigin[0] = t.originX;
      record->fixedOrigin[1] = t.originY;
    }
    else
    {
      record->movingOrigin[0] = t.originX;
      record->movingOrigin[1] = t.originY;
    }
    buffer = new uint8_t[t.pixels.size()];
    std::copy(t.pixels.begin(), t.pixels.end(), buffer);
    return 0;
  }

  void threadIsComplete(SeamweldThread* /*worker*/, std::shared_ptr<SeamweldData> record) override
  {
    ++completions;
    completedComplete = record->complete;
  }

  std::map<int, FakeTile> tiles;
  double spacing = 0.5;   // microns per pixel in x
  double spacingY = 0.5;  // and in y
  int reads = 0;
  int completions = 0;
  int completedComplete = -1;
};

// Tile cut at a true pixel corner of the texture, placed at the corner plus a
// stage error (pixels) in microns.
FakeTile cutTile(const VLNTest::Texture& tex, int x0, int y0, int w, int h, int errX, int errY,
                 double spacingX, double spacingY)
{
  FakeTile t;
  t.pixels = tex.render(w, h, x0, y0);
  t.width = w;
  t.height = h;
  t.originX = (x0 + errX) * spacingX;
  t.originY = (y0 + errY) * spacingY;
  return t;
}

FakeTile cutTile(const VLNTest::Texture& tex, int x0, int y0, int w, int h, int errX, int errY,
                 double spacing)
{
  return cutTile(tex, x0, y0, w, h, errX, errY, spacing, spacing);
}

SeamweldData::Pointer pairRecord()
{
  SeamweldData::Pointer d = SeamweldData::New();
  d->slice = 4;
  d->fixedTile = 0;
  d->movingTile = 1;
  return d;
}

void runWorker(FakeEngine& engine, SeamweldData::Pointer record)
{
  SeamweldThread worker(std::shared_ptr<VLNThreadGroup>(), -1,
                        Seamweld::workerName(record->slice, record->movingTile), &engine, record,
                        false);
  worker.run();
}

// Runs a pair the worker must give up on: it never completes; what it printed.
std::string runRefusedPair(FakeEngine& engine)
{
  auto record = pairRecord();
  ::testing::internal::CaptureStdout();
  runWorker(engine, record);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(engine.completions, 0);
  EXPECT_EQ(record->complete, 0);
  return out;
}

} // namespace

TEST(SeamweldWorker, RecoversPlantedStageErrorsWithinQuarterPixel)
{
  VLNTest::Texture tex;
  struct Case { int fixedErr[2]; int movingErr[2]; int dx, dy; };
  const Case cases[] = {
    {{0, 0}, {3, -2}, 205, 0},   // right neighbour, 20 % overlap
    {{-1, 2}, {2, 1}, 0, 154},   // lower neighbour, 20 % overlap
    {{0, 0}, {-3, -3}, 218, 0},  // 15 % overlap
  };
  for (const Case& c : cases)
  {
    FakeEngine engine;
    engine.tiles[0] = cutTile(tex, 100, 80, 256, 192, c.fixedErr[0], c.fixedErr[1], engine.spacing);
    engine.tiles[1] = cutTile(tex, 100 + c.dx, 80 + c.dy, 256, 192, c.movingErr[0], c.movingErr[1],
                              engine.spacing);
    auto record = pairRecord();
    ::testing::internal::CaptureStdout();
    runWorker(engine, record);
    // The engine's worker writes nothing of its own on success.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(engine.completions, 1);
    EXPECT_EQ(engine.completedComplete, 1);
    EXPECT_EQ(record->complete, 1);
    const double tol = 0.25 * engine.spacing;
    EXPECT_NEAR(record->translation[0], (c.movingErr[0] - c.fixedErr[0]) * engine.spacing, tol);
    EXPECT_NEAR(record->translation[1], (c.movingErr[1] - c.fixedErr[1]) * engine.spacing, tol);
    EXPECT_GT(record->iterations, 0);
  }
}

// Pixels of 0.37 x 0.5 um: the tiles go to the registration with each axis's own
// size, and the translation comes out in microns of each axis.
TEST(SeamweldWorker, RecoversPlantedStageErrorsAtPixelsThatAreNotSquare)
{
  VLNTest::Texture tex;
  struct Case { double sx, sy; int movingErr[2]; int dx, dy; };
  const Case cases[] = {
    {0.37, 0.5, {3, -2}, 205, 0},  // right neighbour
    {0.37, 0.5, {-2, 3}, 0, 154},  // lower neighbour; in pixels of x the two would not overlap
    {0.5, 0.37, {2, 2}, 0, 154},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(::testing::Message() << c.sx << " x " << c.sy << " um, offset " << c.dx << ", " << c.dy);
    FakeEngine engine;
    engine.spacing = c.sx;
    engine.spacingY = c.sy;
    engine.tiles[0] = cutTile(tex, 100, 80, 256, 192, 0, 0, c.sx, c.sy);
    engine.tiles[1] = cutTile(tex, 100 + c.dx, 80 + c.dy, 256, 192, c.movingErr[0], c.movingErr[1], c.sx, c.sy);
    auto record = pairRecord();
    runWorker(engine, record);
    EXPECT_EQ(engine.completions, 1);
    EXPECT_EQ(record->complete, 1);
    EXPECT_NEAR(record->translation[0] / c.sx, c.movingErr[0], 0.01);
    EXPECT_NEAR(record->translation[1] / c.sy, c.movingErr[1], 0.01);
  }
}

TEST(SeamweldWorker, FailedTileReadLeavesThePairIncomplete)
{
  VLNTest::Texture tex;
  for (int failing : {0, 1})
  {
    FakeEngine engine;
    engine.tiles[0] = cutTile(tex, 0, 0, 64, 48, 0, 0, engine.spacing);
    engine.tiles[1] = cutTile(tex, 50, 0, 64, 48, 0, 0, engine.spacing);
    engine.tiles[failing].status = -5;
    auto record = pairRecord();
    runWorker(engine, record);
    EXPECT_EQ(engine.completions, 0) << "failing tile " << failing;
    EXPECT_EQ(record->complete, 0);
    EXPECT_EQ(engine.reads, failing + 1);
  }
}

TEST(SeamweldWorker, TilesOfDifferentSizesAreRefused)
{
  VLNTest::Texture tex;
  FakeEngine engine;
  // The fixed tile is the smaller one: wrapping it with the moving size
  // would read past its buffer (AddressSanitizer would report that).
  engine.tiles[0] = cutTile(tex, 0, 0, 64, 48, 0, 0, engine.spacing);
  engine.tiles[1] = cutTile(tex, 50, 0, 80, 60, 0, 0, engine.spacing);
  const std::string out = runRefusedPair(engine);
  EXPECT_NE(out.find("Tile pair 0-1 of slice 4 was not aligned: the tile sizes differ (tile 0 is 64x48, tile 1 is 80x60 pixels)"),
            std::string::npos)
    << out;
}

// The toolkit throws on a spacing of 0 after the import filter owns the tile
// buffer: the worker reports the pair and frees each buffer once
// (AddressSanitizer reports a second free). The engine itself refuses such a
// spacing before any toolkit call; the fake engine here does not.
TEST(SeamweldWorker, ToolkitFailureAfterTheHandOverFreesEachBufferOnce)
{
  VLNTest::Texture tex;
  FakeEngine engine;
  engine.spacing = 0.0;
  engine.tiles[0] = cutTile(tex, 0, 0, 64, 48, 0, 0, 0.5);
  engine.tiles[1] = cutTile(tex, 50, 0, 64, 48, 0, 0, 0.5);
  const std::string out = runRefusedPair(engine);
  EXPECT_NE(out.find("Tile pair 0-1 of slice 4 was not aligned: "), std::string::npos) << out;
  EXPECT_NE(out.find("A spacing of 0 is not allowed"), std::string::npos) << out;
}

// An overlap one pixel wide is too narrow for the metric's image gradient: the
// toolkit throws inside the registration. The match was not found: the pair keeps
// its stage offset, stays to do, is named with the toolkit's reason in the
// suite's words and is reported to the engine, so that the slice's other pairs
// are written back.
TEST(SeamweldWorker, ToolkitFailureInTheRegistrationKeepsTheStageOffset)
{
  VLNTest::Texture tex;
  FakeEngine engine;
  engine.tiles[0] = cutTile(tex, 0, 0, 64, 48, 0, 0, engine.spacing);
  engine.tiles[1] = cutTile(tex, 63, 0, 64, 48, 0, 0, engine.spacing);
  auto record = pairRecord();
  record->translation[0] = 99.0;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  runWorker(engine, record);
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(engine.completions, 1);
  EXPECT_EQ(record->complete, 0);
  EXPECT_EQ(record->translation[0], 0.0);
  EXPECT_EQ(record->translation[1], 0.0);
  // In the suite's words, with the ending every pair placed by the stage has,
  // and no object address of the toolkit's (it once gave its own text).
  const std::string::size_type line =
    out.find("Tile pair 0-1 of slice 4 was not aligned: no match: the image toolkit stopped the registration (");
  ASSERT_NE(line, std::string::npos) << out;
  const std::string named = out.substr(line, out.find('\n', line) - line);
  EXPECT_NE(named.find("; tile 1 keeps its stage offset from tile 0"), std::string::npos) << named;
  EXPECT_EQ(named.find("0x"), std::string::npos) << named;
  EXPECT_EQ(named.find("ITK ERROR"), std::string::npos) << named;
  EXPECT_NE(err.find("ExceptionObject caught !"), std::string::npos) << err;
}

// A pair whose registration finds no match is not aligned: it keeps the stage
// offset (translation 0), stays to do in the restart table, is named with its
// reason, and is still reported to the engine so that the slice's other pairs
// are written back.
TEST(SeamweldWorker, PairsWithoutAMatchKeepTheStageOffsetAndAreNamed)
{
  VLNTest::Texture tex;
  VLNTest::TextureSpec other;
  other.seed = 99;
  const VLNTest::Texture unrelated(other);
  struct Case
  {
    const char* what;
    double movingX, movingY;   // moving tile's position as taken, microns
    int content;               // 0 the texture's neighbour, 1 uniform, 2 another texture
    const char* reason;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
    {"apart", 200.0, 0.0, 0, "the tiles do not overlap"},
    {"touching", 32.0, 0.0, 0, "the overlap is less than one pixel wide"},
    {"position no number", nan, 0.0, 0, "give no pixel grid"},
    {"position infinite", 0.0, std::numeric_limits<double>::infinity(), 0, "give no pixel grid"},
    {"uniform", 7.0, 0.0, 1, "tile 1 has no structure where the tiles overlap (grey values spread by 0)"},
    {"no match", 7.0, 0.0, 2, "no match"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    FakeEngine engine;
    engine.tiles[0] = cutTile(tex, 0, 0, 64, 48, 0, 0, engine.spacing);
    engine.tiles[1] = cutTile(tex, 14, 0, 64, 48, 0, 0, engine.spacing);
    if (c.content == 1) { std::fill(engine.tiles[1].pixels.begin(), engine.tiles[1].pixels.end(), uint8_t(0)); }
    if (c.content == 2) { engine.tiles[1].pixels = unrelated.render(64, 48, 500, 300); }
    engine.tiles[1].originX = c.movingX;
    engine.tiles[1].originY = c.movingY;
    auto record = pairRecord();
    record->translation[0] = 99.0;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    runWorker(engine, record);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(engine.completions, 1);
    EXPECT_EQ(record->complete, 0);
    EXPECT_EQ(record->translation[0], 0.0);
    EXPECT_EQ(record->translation[1], 0.0);
    EXPECT_NE(out.find("Tile pair 0-1 of slice 4 was not aligned: "), std::string::npos) << out;
    EXPECT_NE(out.find(c.reason), std::string::npos) << out;
    EXPECT_NE(out.find("; tile 1 keeps its stage offset from tile 0"), std::string::npos) << out;
  }
}

TEST(SeamweldWorker, FrameIntersectionCountsTouchingEdges)
{
  using Tile = SeamweldThread::Tile;
  Tile out;
  Tile a{0, 10, 0, 5};
  Tile b{10, 20, 2, 8};
  EXPECT_EQ(SeamweldThread::_frameIntersection(a, b, out), 1);
  EXPECT_EQ(out.xMin, 10);
  EXPECT_EQ(out.xMax, 10);
  EXPECT_EQ(out.yMin, 2);
  EXPECT_EQ(out.yMax, 5);
  Tile c{10.5, 20, 0, 5};
  out.xMin = 7;
  EXPECT_EQ(SeamweldThread::_frameIntersection(a, c, out), 0);
  EXPECT_EQ(out.xMin, 0);
  EXPECT_EQ(out.xMax, 0);
  EXPECT_EQ(out.yMin, 0);
  EXPECT_EQ(out.yMax, 0);
}

TEST(SeamweldWorker, WorkerNamesAndThreadCount)
{
  EXPECT_EQ(Seamweld::workerName(12, 5), "Thread-12-5");
  // A pool without a slot could never start a worker: the engine raises it.
  Seamweld zero("x.h5", "Zeiss Image", "", 0, 0, 0);
  EXPECT_EQ(zero.getNumThreads(), 1);
  Seamweld negative("x.h5", "Zeiss Image", "", -3, 0, 0);
  EXPECT_EQ(negative.getNumThreads(), 1);
  Seamweld four("x.h5", "Zeiss Image", "", 4, 0, 0);
  EXPECT_EQ(four.getNumThreads(), 4);
}

TEST(SeamweldWorker, StoredResultKeepsTheRecordLayout)
{
  // The worker's result goes through the engine (under its mutex); the
  // record it leaves is the one the restart file has always held.
  FakeEngine engine;
  auto record = pairRecord();
  engine.storeRegistrationResult(record, 1.25, -0.5, 12, 3.5f);
  EXPECT_EQ(record->translation[0], 1.25);
  EXPECT_EQ(record->translation[1], -0.5);
  EXPECT_EQ(record->iterations, 12);
  EXPECT_EQ(record->bestValue, 3.5f);
  EXPECT_EQ(record->complete, 1);
  VLNTest::TempDir tmp;
  SeamweldTable table;
  table.addSliceStitchData(4, std::make_shared<SeamweldTable::PairList>(1, record));
  const std::string path = tmp.file("r.bin");
  ASSERT_EQ(table.writeToFile(path), 1);
  auto back = SeamweldTable::ReadFromFile(path);
  ASSERT_TRUE(back);
  const SeamweldData& d = *(*back->getSliceStitchData(4))[0];
  EXPECT_EQ(d.translation[0], 1.25);
  EXPECT_EQ(d.translation[1], -0.5);
  EXPECT_EQ(d.iterations, 12);
  EXPECT_EQ(d.complete, 1);
}
