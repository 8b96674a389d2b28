// Mosaic assembly from synthetic archives with known truth: exact reproduction of the
// slice texture for every fraction of a pixel of the export's padding and of a region's
// edge, snake order and overlap precedence, region-of-interest order, per-axis scales,
// tiles that cannot be placed and sizes that make no image.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "DVX/H5DVXDataFile.h"
#include "DVX/IDataFile.h"
#include "Support/Archives/SyntheticArchive.h"
#include "VLN/Panoprint/Panoprint.h"
#include "VLN/Panoprint/VLNMosaicExportProperties.h"
#include "VLN/SliceModel/VLNMosaic.h"
#include "PanoprintTestUtil.h"

using PanoprintTest::ArchiveSurgery;
using PanoprintTest::block;
using PanoprintTest::countOf;
using PanoprintTest::differingPixels;

namespace
{
class MosaicAssembly : public ::testing::Test
{
protected:
  VLNTest::SyntheticArchiveTruth writeArchive(const VLNTest::SyntheticArchiveSpec& layout)
  {
    path = dir.file("fix.h5");
    return VLNTest::writeSyntheticArchive(path, layout);
  }

  std::shared_ptr<VLNMosaicExportProperties> props(int slice)
  {
    auto p = std::make_shared<VLNMosaicExportProperties>();
    p->sliceNumber = slice;
    p->dataRecordName = "Zeiss Image";
    p->inputFile = path;
    return p;
  }

  std::shared_ptr<VLNMosaic> assemble(std::shared_ptr<VLNMosaicExportProperties> p, std::string* out = nullptr)
  {
    IDataFile::Pointer file = H5DVXDataFile::OpenFile(path, true);
    EXPECT_TRUE(file != nullptr);
    testing::internal::CaptureStdout();
    std::shared_ptr<VLNMosaic> m = Panoprint::ExportMosaic(p, file);
    const std::string text = testing::internal::GetCapturedStdout();
    if (out)
    {
      *out = text;
    }
    return m;
  }

  VLNTest::TempDir dir;
  std::string path;
};

size_t mismatches(const VLNMosaic& m, const std::vector<uint8_t>& truth)
{
  size_t bad = 0;
  const size_t n = size_t(m.imagePixelSize[0]) * m.imagePixelSize[1];
  for (size_t i = 0; i < n && i < truth.size(); ++i)
  {
    bad += (m.imageBuffer[i] != truth[i]);
  }
  return bad;
}

// Replaces a tile's image by one of 16-bit pixels of the same size.
bool replaceBy16Bit(ArchiveSurgery& s, const std::string& path, hsize_t width, hsize_t height)
{
  if (!s.removeLink(path))
  {
    return false;
  }
  const hsize_t dims[2] = {height, width};
  const hid_t space = H5Screate_simple(2, dims, nullptr);
  const hid_t ds = H5Dcreate2(s.id(), path.c_str(), H5T_NATIVE_UINT16, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  H5Sclose(space);
  if (ds < 0)
  {
    return false;
  }
  H5Dclose(ds);
  return true;
}
} // namespace

TEST_F(MosaicAssembly, SliceFrameReproducesTheTexturePixelForPixel)
{
  VLNTest::SyntheticArchiveSpec layout;
  const auto truth = writeArchive(layout);
  auto p = props(2);
  auto m = assemble(p);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->imagePixelSize[0], truth.mosaicWidth);
  EXPECT_EQ(m->imagePixelSize[1], truth.mosaicHeight);
  EXPECT_FLOAT_EQ(m->origin[0], truth.originX);
  EXPECT_FLOAT_EQ(m->origin[1], truth.originY);
  EXPECT_FLOAT_EQ(m->scaling[0], truth.scaleX);
  EXPECT_FLOAT_EQ(m->scaling[1], truth.scaleY);
  EXPECT_TRUE(m->manageMemory);
  EXPECT_EQ(mismatches(*m, truth.slice(2).texture), 0u);
  // Computed-size mode stores the pixel size back and switches the record over.
  EXPECT_EQ(p->useOutputPixelSize, 1);
  EXPECT_EQ(p->useVoiSize, 0);
  int px[2];
  p->getOutputPixelSize(px);
  EXPECT_EQ(px[0], truth.mosaicWidth);
  EXPECT_EQ(px[1], truth.mosaicHeight);

  // The same record for the next slice keeps that pixel size.
  p->sliceNumber = 3;
  auto m3 = assemble(p);
  ASSERT_TRUE(m3);
  EXPECT_EQ(m3->imagePixelSize[0], truth.mosaicWidth);
  EXPECT_EQ(mismatches(*m3, truth.slice(3).texture), 0u);
}

// The export pads its region by 0.2 of its size on each side and cuts the slice out
// again at the truncated start of the padding. Whatever fraction of a pixel the padding
// ends in, the slice must sit exactly there, pixel for pixel.
TEST_F(MosaicAssembly, EveryPaddingFractionKeepsTheSourcePixels)
{
  for (const PanoprintTest::PaddingLayout& c : PanoprintTest::paddingLayouts())
  {
    SCOPED_TRACE(c.name());
    const auto truth = writeArchive(c.archiveLayout());
    const int W = truth.mosaicWidth, H = truth.mosaicHeight;
    ASSERT_NEAR(PanoprintTest::paddingFraction(W), c.fractionX, 1e-9) << W;
    ASSERT_NEAR(PanoprintTest::paddingFraction(H), c.fractionY, 1e-9) << H;
    const std::vector<uint8_t>& texture = truth.slice(1).texture;

    auto whole = assemble(props(1));
    ASSERT_TRUE(whole);
    EXPECT_EQ(mismatches(*whole, texture), 0u) << "no region of interest";

    // The padded region as the export computes it.
    auto p = props(1);
    const float padding = 0.4f;
    const float o[2] = {truth.originX - 0.5f * (padding * truth.sliceMicronWidth),
                        truth.originY - 0.5f * (padding * truth.sliceMicronHeight)};
    const float s[2] = {truth.sliceMicronWidth + padding * truth.sliceMicronWidth,
                        truth.sliceMicronHeight + padding * truth.sliceMicronHeight};
    p->setVOI(o, s);
    auto padded = assemble(p);
    ASSERT_TRUE(padded);
    const int PW = padded->imagePixelSize[0];
    const std::vector<uint8_t> pixels(padded->imageBuffer, padded->imageBuffer + size_t(PW) * padded->imagePixelSize[1]);
    const int x0 = int(std::floor(0.2 * W)), y0 = int(std::floor(0.2 * H));
    EXPECT_EQ(differingPixels(block(pixels, PW, x0, y0, W, H), texture), 0u) << "padded region";
  }
}

// Aligned centres carry float error and registration residuals: a tile 263.998 pixels
// in still lands on pixel 264, with and without the padded region of the export.
TEST_F(MosaicAssembly, CentresAHairShortOfWholePixelsStillGiveTheTexture)
{
  VLNTest::SyntheticArchiveSpec layout;
  layout.slices = 1;
  const auto truth = writeArchive(layout);
  {
    ArchiveSurgery s(path);
    ASSERT_TRUE(s.ok());
    for (const auto& t : truth.slice(1).tiles)
    {
      const float hair = 0.002f * truth.scaleX; // 0.002 pixels short, either axis
      ASSERT_TRUE(s.setFloat(t.datasetPath, "ImageCoordinateU", t.storedCentreU - (t.index % 2 ? hair : 0.0f)));
      ASSERT_TRUE(s.setFloat(t.datasetPath, "ImageCoordinateV", t.storedCentreV - (t.index % 3 ? hair : 0.0f)));
    }
  }
  const int W = truth.mosaicWidth, H = truth.mosaicHeight;
  const std::vector<uint8_t>& texture = truth.slice(1).texture;
  auto whole = assemble(props(1));
  ASSERT_TRUE(whole);
  EXPECT_EQ(mismatches(*whole, texture), 0u);

  auto p = props(1);
  const float o[2] = {truth.originX - 10.0f * truth.scaleX, truth.originY - 10.0f * truth.scaleY};
  const float s[2] = {(W + 20) * truth.scaleX, (H + 20) * truth.scaleY};
  p->setVOI(o, s);
  auto padded = assemble(p);
  ASSERT_TRUE(padded);
  const std::vector<uint8_t> pixels(padded->imageBuffer, padded->imageBuffer + size_t(W + 20) * (H + 20));
  EXPECT_EQ(differingPixels(block(pixels, W + 20, 10, 10, W, H), texture), 0u);
}

// A region whose edge cuts the tiles at a fraction of a pixel: the tiles it cuts and the
// tiles inside it keep one pixel grid, the first whole slice pixel in the region.
TEST_F(MosaicAssembly, RegionEdgeAtAFractionOfAPixelLeavesNoSeam)
{
  VLNTest::SyntheticArchiveSpec layout;
  layout.slices = 1;
  const auto truth = writeArchive(layout);
  const int W = truth.mosaicWidth, H = truth.mosaicHeight;
  const int w = W - 10, h = H - 8; // the region's size in pixels
  const int a = 3, b = 2;          // whole pixels of its origin within the slice
  for (const double f : {0.0, 0.3, 0.5, 0.7})
  {
    SCOPED_TRACE("fraction " + std::to_string(f));
    auto p = props(1);
    const float o[2] = {float(truth.originX + (a + f) * truth.scaleX), float(truth.originY + (b + f) * truth.scaleY)};
    const float s[2] = {w * truth.scaleX, h * truth.scaleY};
    p->setVOI(o, s);
    auto m = assemble(p);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->imagePixelSize[0], w);
    ASSERT_EQ(m->imagePixelSize[1], h);
    const int first = f > 0.0 ? 1 : 0;
    const std::vector<uint8_t> pixels(m->imageBuffer, m->imageBuffer + size_t(w) * h);
    EXPECT_EQ(differingPixels(pixels, block(truth.slice(1).texture, W, a + first, b + first, w, h)), 0u);
  }
}

TEST_F(MosaicAssembly, PerAxisScalesAreUsedSeparately)
{
  VLNTest::SyntheticArchiveSpec layout;
  layout.scale = 0.5f;
  layout.scaleY = 0.25f;
  layout.slices = 1;
  const auto truth = writeArchive(layout);
  auto m = assemble(props(1));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->imagePixelSize[0], truth.mosaicWidth);
  EXPECT_EQ(m->imagePixelSize[1], truth.mosaicHeight);
  EXPECT_FLOAT_EQ(m->imageMicronSize[1], truth.mosaicHeight * 0.25f);
  EXPECT_EQ(mismatches(*m, truth.slice(1).texture), 0u);
}

TEST_F(MosaicAssembly, SnakeOrderAndLaterTileWinsTheOverlap)
{
  VLNTest::SyntheticArchiveSpec layout;
  layout.slices = 1;
  const auto truth = writeArchive(layout);
  {
    ArchiveSurgery s(path);
    ASSERT_TRUE(s.ok());
    for (const auto& t : truth.slice(1).tiles)
    {
      ASSERT_TRUE(s.fillDataset(t.datasetPath, uint8_t(10 + 40 * t.index)));
    }
  }
  std::string out;
  auto m = assemble(props(1), &out);
  ASSERT_TRUE(m);
  // Positions 3, 4, 5 (row 1) walk backwards: tiles 5, 4, 3.
  EXPECT_NE(out.find("f= 3 index=5 row=1"), std::string::npos) << out;
  EXPECT_NE(out.find("f= 4 index=4 row=1"), std::string::npos);
  EXPECT_NE(out.find("f= 5 index=3 row=1"), std::string::npos);
  EXPECT_EQ(out.find("f= 0 index=0"), std::string::npos) << "row 0 has no f= line";
  const char* order[] = {"Intersection f= 1 index=0 row=0", "Intersection f= 2 index=1 row=0",
                         "Intersection f= 3 index=2 row=0", "Intersection f= 4 index=5 row=1",
                         "Intersection f= 5 index=4 row=1", "Intersection f= 6 index=3 row=1"};
  size_t at = 0;
  for (const char* line : order)
  {
    const size_t p = out.find(line, at);
    ASSERT_NE(p, std::string::npos) << line << "\n" << out;
    at = p;
  }

  const int W = m->imagePixelSize[0];
  const int H = m->imagePixelSize[1];
  auto px = [&](int x, int y) { return int(m->imageBuffer[size_t(y) * W + x]); };
  auto value = [](int t) { return 10 + 40 * t; };
  const int sx = truth.stepX, sy = truth.stepY, tw = truth.tileWidth, th = truth.tileHeight;
  // Row 0: tiles 0, 1, 2 left to right; the overlap of 0 and 1 belongs to 1 (placed later).
  EXPECT_EQ(px(sx - 1, 0), value(0));
  EXPECT_EQ(px(sx + 1, 0), value(1));
  EXPECT_EQ(px(tw - 1, 0), value(1));
  // Row 1 holds tiles 5, 4, 3 left to right (meander); it is placed after row 0.
  EXPECT_EQ(px(0, sy + 1), value(5));
  EXPECT_EQ(px(sx + 1, sy + 1), value(4));
  EXPECT_EQ(px(W - 1, H - 1), value(3));
  EXPECT_EQ(px(tw - 1, th - 1), value(4)) << "vertical overlap comes from row 1";
  // No byte outside its row: the right-edge tiles (2 and 3) must not spill into
  // column 0 of the next mosaic row.
  for (int y = 0; y < H; ++y)
  {
    ASSERT_EQ(px(0, y), y < sy ? value(0) : value(5)) << "row " << y;
  }
}

TEST_F(MosaicAssembly, RegionOfInterestOrder)
{
  VLNTest::SyntheticArchiveSpec layout;
  layout.slices = 1;
  const auto truth = writeArchive(layout);
  const float ox = truth.originX, oy = truth.originY;

  // Pixel size only: the frame spans W * s.
  {
    auto p = props(1);
    const int px[2] = {40, 30};
    p->setOutputPixelSize(px);
    auto m = assemble(p);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->imagePixelSize[0], 40);
    EXPECT_EQ(m->imagePixelSize[1], 30);
    EXPECT_FLOAT_EQ(m->imageMicronSize[0], 20.0f);
    EXPECT_FLOAT_EQ(m->imageMicronSize[1], 15.0f);
    EXPECT_FLOAT_EQ(m->origin[0], ox);
  }
  // Pixel size, then a region through setVOI (which keeps the pixel-size flag):
  // W x H stays, the frame spans the region size, scaling stays the slice's.
  {
    auto p = props(1);
    const int px[2] = {40, 30};
    p->setOutputPixelSize(px);
    const float o[2] = {ox + 5.0f, oy + 4.0f};
    const float s[2] = {10.0f, 8.0f};
    p->setVOI(o, s);
    auto m = assemble(p);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->imagePixelSize[0], 40);
    EXPECT_EQ(m->imagePixelSize[1], 30);
    EXPECT_FLOAT_EQ(m->imageMicronSize[0], 10.0f);
    EXPECT_FLOAT_EQ(m->imageMicronSize[1], 8.0f);
    EXPECT_FLOAT_EQ(m->origin[0], ox + 5.0f);
    EXPECT_FLOAT_EQ(m->scaling[0], truth.scaleX);
  }
  // Region size: the pixel size is computed and stored back.
  {
    auto p = props(1);
    const float s[2] = {20.0f, 10.5f};
    p->setVoiSize(s);
    auto m = assemble(p);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->imagePixelSize[0], 40);
    EXPECT_EQ(m->imagePixelSize[1], 21);
    EXPECT_EQ(p->useOutputPixelSize, 1);
    EXPECT_EQ(p->useVoiSize, 0);
  }
  // Origin only: the slice's size, moved by whole pixels; content follows the move.
  {
    auto p = props(1);
    const float o[2] = {ox + 3.0f, oy + 2.0f}; // 6 and 4 pixels at 0.5 um/px
    p->setVoiOrigin(o);
    auto m = assemble(p);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->imagePixelSize[0], truth.mosaicWidth);
    const auto& tex = truth.slice(1).texture;
    const int W = truth.mosaicWidth;
    size_t bad = 0;
    for (int y = 0; y + 4 < truth.mosaicHeight; ++y)
      for (int x = 0; x + 6 < W; ++x)
        bad += m->imageBuffer[size_t(y) * W + x] != tex[size_t(y + 4) * W + x + 6];
    EXPECT_EQ(bad, 0u);
    // Beyond the slice: black.
    EXPECT_EQ(m->imageBuffer[size_t(truth.mosaicHeight - 1) * W + W - 1], 0);
  }
}

TEST_F(MosaicAssembly, TileOutsideTheRegionIsNotRead)
{
  VLNTest::SyntheticArchiveSpec layout;
  layout.slices = 1;
  const auto truth = writeArchive(layout);
  auto p = props(1);
  // A region inside tile 0 only.
  const float o[2] = {truth.originX, truth.originY};
  const float s[2] = {5.0f, 5.0f};
  p->setVOI(o, s);
  std::string out;
  auto m = assemble(p, &out);
  ASSERT_TRUE(m);
  EXPECT_EQ(countOf(out, "Intersection f= "), 1u) << out;
}

// A tile that cannot be placed (its centre unreadable or not a number, its image gone,
// not one plane of 8-bit grey, or lying wholly outside the slice's frame) makes no
// mosaic of its slice: a mosaic without it would read as the whole slice. The line names
// tile and reason, in the words the rotation registration uses.
TEST_F(MosaicAssembly, TileThatCannotBePlacedMakesNoMosaic)
{
  VLNTest::SyntheticArchiveSpec layout;
  layout.slices = 1;
  const struct
  {
    const char* what;
    int tile;
    std::function<bool(ArchiveSurgery&, const std::string&)> damage;
    const char* line;
  } cases[] = {
      {"centre unreadable", 1, [](ArchiveSurgery& s, const std::string& p) { return s.removeAttribute(p, "ImageCoordinateU"); },
       "Slice 1 cannot be used: its tile 1's \"ImageCoordinateU\" cannot be read"},
      {"centre not a number", 2,
       [](ArchiveSurgery& s, const std::string& p) { return s.setFloat(p, "ImageCoordinateV", std::nanf("")); },
       "Slice 1 cannot be used: its tile 2's \"ImageCoordinateV\" is nan (not a finite number)"},
      {"tile gone", 4, [](ArchiveSurgery& s, const std::string& p) { return s.removeLink(p.substr(0, p.rfind('/'))); },
       "Slice 1 cannot be used: its \"ImageCountRaw\" is 6 (the slice holds 5 of them)"},
      {"three planes", 3,
       [](ArchiveSurgery& s, const std::string& p) { return s.replaceImage(p, 64, 48, 3, std::vector<uint8_t>(64 * 48 * 3, 9).data()); },
       "Slice 1 cannot be used: the image of its tile 3 (/Data/1/3/Zeiss Image) is 64 x 48 x 3 pixels (a tile image "
       "is one plane of at least 1 x 1 pixels)"},
      {"16-bit pixels", 0,
       [](ArchiveSurgery& s, const std::string& p) { return replaceBy16Bit(s, p, 64, 48); },
       "Slice 1 cannot be used: the image of its tile 0 (/Data/1/0/Zeiss Image) is not 8-bit grey"},
      {"centre far off the frame", 4,
       [](ArchiveSurgery& s, const std::string& p) { return s.setFloat(p, "ImageCoordinateU", 1.0e6f); },
       "Slice 1 cannot be used: its tile 4 ("},
      {"centre off any stage", 4,
       [](ArchiveSurgery& s, const std::string& p) { return s.setFloat(p, "ImageCoordinateU", 1.0e30f); },
       "Slice 1 cannot be used: its tile 4's \"ImageCoordinateU\" is 1.00000002e+30 (outside -10000000 to 10000000 "
       "um)"},
      {"a tile smaller than the others", 2,
       [](ArchiveSurgery& s, const std::string& p) { return s.replaceImage(p, 2, 2, 1, std::vector<uint8_t>(4, 9).data()); },
       "Slice 1 cannot be used: the tile sizes differ (tile 0 is 64x48, tile 2 is 2x2 pixels)"},
      {"no pixels across", 5, [](ArchiveSurgery& s, const std::string& p) {
         const uint8_t none[1] = {0};
         return s.replaceImage(p, 0, 48, 1, none);
       },
       "Slice 1 cannot be used: the image of its tile 5 (/Data/1/5/Zeiss Image) is 0 x 48 x 1 pixels"},
  };
  for (const auto& c : cases)
  {
    const auto truth = writeArchive(layout);
    {
      ArchiveSurgery s(path);
      ASSERT_TRUE(s.ok());
      ASSERT_TRUE(c.damage(s, truth.slice(1).tiles[size_t(c.tile)].datasetPath)) << c.what;
    }
    std::string out;
    PanoprintTest::LogCapture log(dir.file("assembly.log"));
    EXPECT_FALSE(assemble(props(1), &out)) << c.what;
    const std::string text = log.text();
    EXPECT_EQ(countOf(text, c.line), 1u) << c.what << "\n" << text << out;
    EXPECT_EQ(countOf(out, "Intersection f= "), 0u) << c.what << ": nothing is read before every tile is checked";
  }
}

TEST_F(MosaicAssembly, FailuresGiveAnEmptyResult)
{
  VLNTest::SyntheticArchiveSpec layout;
  layout.slices = 1;
  writeArchive(layout);
  std::string out;
  {
    auto p = props(1);
    p->dataRecordName = "No Such Record";
    EXPECT_FALSE(assemble(p, &out));
    EXPECT_NE(out.find("Could not find Data Record with name No Such Record"), std::string::npos);
  }
  {
    EXPECT_FALSE(assemble(props(42), &out));
    EXPECT_EQ(countOf(out, "Slice 42 is not in the archive"), 1u) << out;
    EXPECT_EQ(countOf(out, "Error reading attribute"), 0u) << out;
  }
  {
    auto p = props(1);
    p->inputFile = dir.file("missing.h5");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Panoprint::ExportMosaic(p));
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Could NOT open dvx file for reading: " + p->inputFile), std::string::npos);
  }
  EXPECT_FALSE(Panoprint::ExportMosaic(props(1), IDataFile::Pointer()));
}

// Sizes and scales that make no region are refused before any division or allocation.
TEST_F(MosaicAssembly, UnusableRegionsAreRefusedWithALine)
{
  VLNTest::SyntheticArchiveSpec layout;
  layout.slices = 2;
  writeArchive(layout);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case
  {
    const char* name;
    float w, h;
  } sizes[] = {{"zero width", 0.0f, 10.0f}, {"negative height", 10.0f, -4.0f}, {"nan", nan, 10.0f},
               {"infinite", inf, 10.0f}, {"below one pixel", 0.2f, 10.0f}};
  for (const Case& c : sizes)
  {
    auto p = props(1);
    const float s[2] = {c.w, c.h};
    p->setVoiSize(s);
    std::string out;
    EXPECT_FALSE(assemble(p, &out)) << c.name;
    EXPECT_NE(out.find("no mosaic"), std::string::npos) << c.name << ": " << out;
  }
  {
    auto p = props(1);
    const int px[2] = {0, 10};
    p->setOutputPixelSize(px);
    std::string out;
    EXPECT_FALSE(assemble(p, &out));
    EXPECT_NE(out.find("no mosaic"), std::string::npos);
  }
  {
    auto p = props(1);
    const float o[2] = {nan, 0.0f};
    p->setVoiOrigin(o);
    std::string out;
    EXPECT_FALSE(assemble(p, &out));
    EXPECT_NE(out.find("no mosaic"), std::string::npos);
  }
  {
    ArchiveSurgery s(path);
    ASSERT_TRUE(s.setFloat("/Data/2", "ScaleFactorForWidth", 0.0f));
  }
  {
    std::string out;
    EXPECT_FALSE(assemble(props(2), &out));
    EXPECT_NE(out.find("Slice 2 cannot be used: its \"ScaleFactorForWidth\" is 0"), std::string::npos) << out;
  }
}

// What is wrong is named, and nothing is allocated from it: a slice its tiles cannot
// fill, a region larger than they can fill with the padding an export adds, sizes that
// are not numbers (the size named, not the origin a caller padded by it), a region of
// less than a pixel, and a grid that holds no tile.
TEST_F(MosaicAssembly, SizesAreCheckedBeforeAnythingIsAllocated)
{
  VLNTest::SyntheticArchiveSpec layout;
  layout.slices = 1;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const auto truth = writeArchive(layout);
  // 3 x 2 tiles of 64 x 48 at 0.5 um/px reach (3 + 1) * 64 + 1 = 257 pixels across; with
  // the padding, 360 pixels, 180 um.
  const struct
  {
    const char* what;
    const char* attribute; // slice attribute changed, or null
    float value;
    float region[2];       // region size, or {0, 0} for none
    const char* line;
  } cases[] = {
      {"slice width 5e7", "ScaleWidth", 5.0e7f, {0, 0},
       "Slice 1 cannot be used: its \"ScaleWidth\" is 50000000 (more than its 3 tiles of 64 pixels at 0.5 um per "
       "pixel can cover)"},
      {"no tile across", "ImageCountU", 0, {0, 0}, "Slice 1 cannot be used: its \"ImageCountU\" is 0"},
      {"region just fillable", nullptr, 0, {180.0f, 20.0f}, nullptr},
      {"region past the tiles", nullptr, 0, {181.0f, 20.0f},
       "Slice 1: no mosaic: the region's width 181 um is more than its 3 tiles of 64 pixels at 0.5 um per pixel "
       "can fill, padding included (360 pixels)"},
      {"region 1e30", nullptr, 0, {20.0f, 1.0e30f}, "Slice 1: no mosaic: the region's height 1.00000002e+30 um is more"},
      {"region not a number", nullptr, 0, {nan, 20.0f},
       "Slice 1: no mosaic: the region's width nan um is not a finite number above 0"},
      {"region below a pixel", nullptr, 0, {0.2f, 20.0f},
       "Slice 1: no mosaic: the region's width 0.200000003 um is less than one pixel at 0.5 um per pixel"},
  };
  for (const auto& c : cases)
  {
    writeArchive(layout);
    if (c.attribute)
    {
      ArchiveSurgery s(path);
      ASSERT_TRUE(std::string(c.attribute) == "ImageCountU" ? s.setInt("/Data/1", c.attribute, int(c.value))
                                                            : s.setFloat("/Data/1", c.attribute, c.value));
    }
    auto p = props(1);
    if (c.region[0] != 0.0f)
    {
      // Padded as the exports pad: the origin follows the size.
      const float o[2] = {truth.originX - 0.2f * c.region[0], truth.originY - 0.2f * c.region[1]};
      p->setVOI(o, c.region);
    }
    PanoprintTest::LogCapture log(dir.file("assembly.log"));
    auto m = assemble(p);
    const std::string text = log.text();
    if (!c.line)
    {
      ASSERT_TRUE(m) << c.what << "\n" << text;
      EXPECT_EQ(m->imagePixelSize[0], 360) << c.what;
      continue;
    }
    EXPECT_FALSE(m) << c.what;
    EXPECT_EQ(countOf(text, c.line), 1u) << c.what << "\n" << text;
    EXPECT_EQ(countOf(text, "origin"), 0u) << c.what << ": a size is at fault, not the origin\n" << text;
  }
}
