// Export settings record and progress sinks: the region setters' flag rules, the initial
// values callers rely on, and a cancel flag that is safe across threads.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "VLN/Panoprint/VLNMosaicExportProperties.h"
#include "VLN/Panoprint/_VLNProgress.h"

// Exercises a settings record through its setters, getters and public flags, and a progress sink
// through its interface and from a second thread. Each test builds its own object, so no state
// passes between tests and their order is free. The flag rules are driven by a table: each row's
// letters are played as setter calls on a fresh record, then the three flags are compared with the
// row.
TEST(MosaicExportProperties, FreshRecordValues)
{
  VLNMosaicExportProperties p;
  EXPECT_EQ(p.getNameOfClass(), "VLNMosaicExportProperties");
  EXPECT_EQ(p.sliceNumber, 0);
  EXPECT_EQ(p.useVoiOrigin, 0);
  EXPECT_EQ(p.useVoiSize, 0);
  EXPECT_EQ(p.useOutputPixelSize, 0);
  EXPECT_FALSE(p.resize);
  EXPECT_FLOAT_EQ(p.resizeFactor, 1.0f);
  EXPECT_EQ(p.verbose, 0);
  // Filled with 9s, which are not the expected values, so a getter that writes nothing fails here.
  int px[2] = {9, 9};
  p.getOutputPixelSize(px);
  EXPECT_EQ(px[0], 0);
  EXPECT_EQ(px[1], 1);
  float size[2] = {9, 9};
  p.getVoiSize(size);
  EXPECT_FLOAT_EQ(size[0], -1.0f);
  EXPECT_FLOAT_EQ(size[1], -1.0f);
  float origin[2] = {9, 9};
  p.getVoiOrigin(origin);
  EXPECT_FLOAT_EQ(origin[0], 0.0f);
  EXPECT_FLOAT_EQ(origin[1], 0.0f);
  bool flag = true;
  int tile[3] = {0, 0, 0};
  p.getSliceTileAsOrigin(flag, tile);
  EXPECT_FALSE(flag);
  EXPECT_EQ(tile[0], -1);
  EXPECT_EQ(tile[2], -1);
}

// Each row: which setters run in order, then the three flags expected.
struct FlagCase
{
  const char* sequence; // O = setVoiOrigin, S = setVoiSize, P = setOutputPixelSize, V = setVOI
  int origin, size, pixel;
};

class RegionFlags : public ::testing::TestWithParam<FlagCase>
{
};

TEST_P(RegionFlags, SettersKeepFlagsConsistent)
{
  const FlagCase c = GetParam();
  VLNMosaicExportProperties p;
  const float o[2] = {1.5f, -2.0f};
  const float s[2] = {30.0f, 40.0f};
  const int px[2] = {7, 8};
  // Order matters, as the last of two conflicting setters wins: "PS" must end with the size flag
  // alone, "SP" with the pixel flag alone.
  for (const char* k = c.sequence; *k; ++k)
  {
    switch (*k)
    {
      case 'O': p.setVoiOrigin(o); break;
      case 'S': p.setVoiSize(s); break;
      case 'P': p.setOutputPixelSize(px); break;
      case 'V': p.setVOI(o, s); break;
    }
  }
  EXPECT_EQ(p.useVoiOrigin, c.origin) << c.sequence;
  EXPECT_EQ(p.useVoiSize, c.size) << c.sequence;
  EXPECT_EQ(p.useOutputPixelSize, c.pixel) << c.sequence;
}

// Size and output pixel size switch each other's flag off, but setVOI after P leaves the pixel
// flag on, so "PV" expects all three. The origin flag survives a later P.
INSTANTIATE_TEST_SUITE_P(Sequences, RegionFlags,
                         ::testing::Values(FlagCase{"O", 1, 0, 0}, FlagCase{"S", 0, 1, 0},
                                           FlagCase{"P", 0, 0, 1}, FlagCase{"PS", 0, 1, 0},
                                           FlagCase{"SP", 0, 0, 1}, FlagCase{"PV", 1, 1, 1},
                                           FlagCase{"V", 1, 1, 0}, FlagCase{"OP", 1, 0, 1}));

TEST(MosaicExportProperties, ValuesRoundTrip)
{
  VLNMosaicExportProperties p;
  const float o[2] = {-37.5f, 1250.0f};
  const float s[2] = {300.0f, 200.0f};
  const int px[2] = {600, 400};
  p.setVOI(o, s);
  // Values must outlive their flags: row "SP" shows this setter clearing the size flag, yet 300 x
  // 200 must still be read back.
  p.setOutputPixelSize(px);
  float ro[2], rs[2];
  int rp[2];
  p.getVoiOrigin(ro);
  p.getVoiSize(rs);
  p.getOutputPixelSize(rp);
  EXPECT_FLOAT_EQ(ro[0], -37.5f);
  EXPECT_FLOAT_EQ(ro[1], 1250.0f);
  EXPECT_FLOAT_EQ(rs[0], 300.0f);
  EXPECT_FLOAT_EQ(rs[1], 200.0f);
  EXPECT_EQ(rp[0], 600);
  EXPECT_EQ(rp[1], 400);

  // Three different numbers, so swapped indices would show.
  p.useSliceTileAsOrigin(3, 4, 5);
  bool flag = false;
  int a = 0, b = 0, c = 0;
  p.getSliceTileAsOrigin(flag, a, b, c);
  EXPECT_TRUE(flag);
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, 4);
  EXPECT_EQ(c, 5);
}

TEST(ConsoleProgress, CancelStaysSet)
{
  auto sink = std::make_shared<_VLNProgress>();
  std::shared_ptr<IVLNProgress> asInterface = sink;
  EXPECT_FALSE(asInterface->isCancelled());
  asInterface->setMessage("ignored");
  asInterface->setProgress(3.0f);
  asInterface->finished();
  EXPECT_FALSE(asInterface->isCancelled());
  asInterface->cancelProcess();
  EXPECT_TRUE(asInterface->isCancelled());
  // A second cancel must not toggle the flag back.
  asInterface->cancelProcess();
  EXPECT_TRUE(asInterface->isCancelled());
}

TEST(ConsoleProgress, CancelSeenFromAnotherThread)
{
  auto sink = std::make_shared<_VLNProgress>();
  // The lambda copies the shared pointer, so the thread co-owns the sink while it runs.
  std::thread canceller([sink] { sink->cancelProcess(); });
  // Joining orders the thread's write before the read below, so the result does not depend on
  // timing.
  canceller.join();
  EXPECT_TRUE(sink->isCancelled());
}
