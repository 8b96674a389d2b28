/* The synthetic test archives: the stored model, slice and tile records and pixels
 * agree with the returned truth, exact placement reproduces the texture, and the
 * planted rotations follow the documented sign convention. */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "DVX/H5DVXDataFile.h"
#include "DVX/H5Image.h"
#include "DVX/IDataDimension.h"
#include "DVX/IDataModel.h"
#include "DVX/IDataRecord.h"
#include "Support/Archives/SyntheticArchive.h"
#include "Support/Archives/Texture.h"
#include "Support/Process.h"
#include "VLN/SliceModel/VLNSliceInfo.h"
#include "VLN/SliceModel/ZeissTileInfo.h"

using namespace VLNTest;

namespace
{
// Checks the texture and archive generators against hand-worked numbers and against the library's
// own readers. The archive tests start from this small spec, change fields where needed, and take
// the truth in memory from computeSyntheticTruth or along with a file from writeSyntheticArchive.
// Files are read back through the DVX and slice model classes, and planted rotations are judged by
// rotationMismatch, which resamples one slice with bilinear and compares it with the next.
SyntheticArchiveSpec smallSpec()
{
  SyntheticArchiveSpec spec;
  spec.slices = 3;
  spec.nx = 3;
  spec.ny = 2;
  spec.tileWidth = 64;
  spec.tileHeight = 48;
  return spec;
}

// Bilinear sample of an 8-bit image; NaN outside.
double bilinear(const std::vector<uint8_t>& img, int w, int h, double x, double y)
{
  // Pixel values sit at whole coordinates, so the last position with data is w - 1, not w.
  if(x < 0 || y < 0 || x > w - 1 || y > h - 1)
  {
    return std::nan("");
  }
  // On the last column the left neighbour is held at w - 2: for w = 166 and x = 165, x0 is 164 and
  // fx is 1, so x0 + 1 stays inside the row. This needs an image at least 2 pixels wide and high.
  const int x0 = std::min(static_cast<int>(x), w - 2);
  const int y0 = std::min(static_cast<int>(y), h - 2);
  const double fx = x - x0, fy = y - y0;
  auto at = [&](int c, int r) { return static_cast<double>(img[static_cast<size_t>(r) * w + c]); };
  return (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) + fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
}

// Mean |later(p') - earlier(c + R(-a)(p' - c))| over the interior, the earlier slice
// resampled independently of the generator.
double rotationMismatch(const SyntheticArchiveTruth& t, const SyntheticSlice& earlier, const SyntheticSlice& later,
                        double angle, double cx, double cy)
{
  double sum = 0;
  int n = 0;
  for(int r = 8; r < t.mosaicHeight - 8; ++r)
  {
    for(int c = 8; c < t.mosaicWidth - 8; ++c)
    {
      // The rotation is done in the units of origin and scale, not in pixels, because the centre
      // is given in them and unequal scales would distort a rotation done on pixel indices.
      const double px = t.originX + c * t.scaleX, py = t.originY + r * t.scaleY;
      const double dx = px - cx, dy = py - cy;
      // Rotating by -angle finds where a pixel of the later slice came from in the earlier one.
      const double qx = cx + std::cos(-angle) * dx - std::sin(-angle) * dy;
      const double qy = cy + std::sin(-angle) * dx + std::cos(-angle) * dy;
      const double v = bilinear(earlier.texture, t.mosaicWidth, t.mosaicHeight, (qx - t.originX) / t.scaleX,
                                (qy - t.originY) / t.scaleY);
      // Positions rotated out of the mosaic have no source value and must not enter the mean;
      // adding one NaN would spoil the whole sum.
      if(std::isnan(v))
      {
        continue;
      }
      sum += std::fabs(v - later.texture[static_cast<size_t>(r) * t.mosaicWidth + c]);
      ++n;
    }
  }
  // With nothing compared the result is huge, so an upper bound on the mismatch fails instead of
  // passing on zero.
  return n > 0 ? sum / n : 1e9;
}
} // namespace

TEST(Texture, DeterministicBandLimitedAndContrasty)
{
  TextureSpec a;
  a.seed = 11;
  const std::vector<uint8_t> t1 = generateTexture(160, 120, a);
  EXPECT_EQ(t1, generateTexture(160, 120, a));
  TextureSpec b = a;
  b.seed = 12;
  EXPECT_NE(t1, generateTexture(160, 120, b));
  // A window rendered elsewhere is the same function.
  EXPECT_EQ(Texture(a).render(10, 10, 30, 40)[0], t1[40 * 160 + 30]);

  double mean = 0, sq = 0, step = 0;
  for(size_t i = 0; i < t1.size(); ++i)
  {
    mean += t1[i];
    sq += double(t1[i]) * t1[i];
    // The last pixel of a row has no right neighbour: i + 1 would be the start of the next row or,
    // for the final pixel, past the end.
    if(i % 160 != 159)
    {
      step += std::fabs(double(t1[i + 1]) - t1[i]);
    }
  }
  mean /= t1.size();
  // The variance is the mean of the squares less the square of the mean.
  const double sd = std::sqrt(sq / t1.size() - mean * mean);
  step /= t1.size();
  EXPECT_GT(sd, 30.0);
  EXPECT_GT(mean, 80.0);
  EXPECT_LT(mean, 175.0);
  // Smooth: neighbouring pixels differ far less than the spread of the grey values.
  EXPECT_LT(step, sd / 3.0);
}

TEST(SyntheticArchive, GeometryOfTheTruth)
{
  const SyntheticArchiveTruth t = computeSyntheticTruth(smallSpec());
  // Neighbouring tiles overlap by 13 of 64 columns and 10 of 48 rows, giving steps of 51 and 38
  // and a mosaic of 166 x 86 pixels.
  EXPECT_EQ(t.stepX, 64 - 13);
  EXPECT_EQ(t.stepY, 48 - 10);
  EXPECT_EQ(t.mosaicWidth, 2 * 51 + 64);
  EXPECT_EQ(t.mosaicHeight, 38 + 48);
  EXPECT_EQ(t.originX, 1000.0f);
  // Half of 166 pixels at 0.5 units each puts the centre at 1041.5.
  EXPECT_EQ(t.sliceCentreU, 1000.0f + 0.5f * t.mosaicWidth * 0.5f);
  ASSERT_EQ(t.slices.size(), 3u);
  EXPECT_EQ(t.slices[0].sliceNumber, 1);
  // slice() takes the slice number, which starts at 1, while the vector is indexed from 0; so 3 is
  // the last slice and 4 throws.
  EXPECT_EQ(t.slice(3).groupPath, "/Data/3");
  EXPECT_THROW(t.slice(4), std::out_of_range);
  // Meander: row 1 runs right to left, so tiles 2 and 3 are neighbours.
  const SyntheticSlice& s = t.slices[0];
  const int expectCol[6] = {0, 1, 2, 2, 1, 0};
  for(int i = 0; i < 6; ++i)
  {
    EXPECT_EQ(s.tiles[i].column, expectCol[i]);
    EXPECT_EQ(s.tiles[i].row, i / 3);
    EXPECT_EQ(s.tiles[i].truePixelX, expectCol[i] * t.stepX);
  }
  // Tile paths use the index in the order of the meander, counted from 0, not the grid position.
  EXPECT_EQ(s.tiles[4].datasetPath, "/Data/1/4/Zeiss Image");
  // Overlapping tiles show the same texture where they overlap.
  const SyntheticTile& a = s.tiles[0];
  const SyntheticTile& b = s.tiles[1];
  for(int r = 0; r < 48; ++r)
  {
    // Columns 51 to 63 of tile 0 are columns 0 to 12 of tile 1.
    for(int c = t.stepX; c < 64; ++c)
    {
      // ASSERT stops at the first difference; EXPECT could print up to 48 * 13 = 624 failures.
      ASSERT_EQ(a.pixels[r * 64 + c], b.pixels[r * 64 + c - t.stepX]);
    }
  }
}

TEST(SyntheticArchive, StoredArchiveMatchesTheTruth)
{
  TempDir dir;
  const std::string path = dir.file("synthetic.dvx");
  SyntheticArchiveSpec spec = smallSpec();
  spec.scaleY = 0.25f;  // different scales in x and y
  const SyntheticArchiveTruth t = writeSyntheticArchive(path, spec);
  EXPECT_EQ(t.path, path);

  IDataFile::Pointer file = H5DVXDataFile::OpenFile(path, true);
  ASSERT_TRUE(file);
  IDataModelPtr model = file->getDataModel();
  EXPECT_EQ(model->getDataRoot(), "Data/");
  EXPECT_FLOAT_EQ(model->getModelVersion(), 0.4f);
  EXPECT_EQ(model->getModelType(), "DVX");
  EXPECT_EQ(model->getDataDimension(0)->getDimensionName(), "Slice");
  EXPECT_EQ(model->getDataDimension(0)->getStartValue(), 1);
  EXPECT_EQ(model->getDataDimension(0)->getEndValue(), 3);
  EXPECT_EQ(model->getDataDimension(1)->getDimensionName(), "Tile Index");
  // Tiles count from 0, so six of them end at 5, while slices run from 1 to 3.
  EXPECT_EQ(model->getDataDimension(1)->getEndValue(), 5);
  ASSERT_EQ(model->getDataRecords().size(), 1u);
  EXPECT_EQ(model->getDataRecords()[0]->getDataName(), "Zeiss Image");
  EXPECT_TRUE(model->getUserMetaData("Scaling"));

  const hid_t fid = file->getFileId();
  for(const SyntheticSlice& s : t.slices)
  {
    VLNSliceInfo::Pointer info = VLNSliceInfo::New();
    // Output is captured to show that the reader has nothing to complain about in a generated
    // slice.
    testing::internal::CaptureStdout();
    ASSERT_EQ(VLNSliceInfo::ReadMinimalSliceInfo(fid, s.groupPath, info), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    int px[2];
    info->getImagePixelDimensions(px);
    EXPECT_EQ(px[0], t.mosaicWidth);
    EXPECT_EQ(px[1], t.mosaicHeight);
    float scale[2];
    info->getScaleFactor(scale);
    EXPECT_EQ(scale[0], 0.5f);
    EXPECT_EQ(scale[1], 0.25f);
    float size[2];
    info->getRealImageDimensions(size);
    float origin[2];
    info->getImageOrigin(origin);
    EXPECT_EQ(origin[0], t.originX);
    EXPECT_EQ(origin[1], t.originY);
    EXPECT_EQ(info->getTileCount(), 6);
    int grid[2];
    info->getTilesXY(grid);
    EXPECT_EQ(grid[0], 3);
    EXPECT_EQ(grid[1], 2);
    // Starts at a wrong value, so a getter that leaves it untouched is noticed.
    float angle = 1.0f;
    info->getRotationAngleRadians(angle);
    EXPECT_EQ(angle, 0.0f);

    // Place every tile the way the mosaic engine does, in single precision, over the
    // slice's own frame: the result is the slice texture, pixel for pixel.
    const int W = static_cast<int>(size[0] / scale[0]);
    const int H = static_cast<int>(size[1] / scale[1]);
    // The mosaic indexing below relies on W and H, so a wrong size has to end the test here.
    ASSERT_EQ(W, t.mosaicWidth);
    ASSERT_EQ(H, t.mosaicHeight);
    std::vector<uint8_t> mosaic(static_cast<size_t>(W) * H, 0);
    for(const SyntheticTile& tile : s.tiles)
    {
      ZeissTileInfo::Pointer ti = ZeissTileInfo::New();
      ASSERT_GE(ZeissTileInfo::ReadMinimalZeissTileInfo(fid, tile.datasetPath, ti), 0);
      EXPECT_EQ(ti->getTileIndex(), tile.index);
      EXPECT_EQ(ti->getTileHorizontalIndex(), tile.column);
      EXPECT_EQ(ti->getTileVerticalIndex(), tile.row);
      float u[2], taken[2];
      ti->getAsAligned(u);
      ti->getAsTaken(taken);
      // One axis is taken from the aligned position and the other from the position as taken; both
      // must equal the stored centre.
      EXPECT_EQ(u[0], tile.storedCentreU);
      EXPECT_EQ(taken[1], tile.storedCentreV);
      int dims[2];
      ASSERT_GE(H5Image::H5IMget_image_dimensions(fid, tile.datasetPath, dims), 0);
      EXPECT_EQ(dims[0], 64);
      EXPECT_EQ(dims[1], 48);
      std::vector<uint8_t> pixels(64 * 48);
      ASSERT_GE(H5Image::H5IMread_image(fid, tile.datasetPath, pixels.data()), 0);
      EXPECT_EQ(pixels, tile.pixels);

      // The stored position is the tile's centre, so half its extent is taken off to reach the
      // corner. Tile 1 has its centre at 1041.5: less 16 is 1025.5, and (1025.5 - 1000) / 0.5 =
      // 51, its true pixel column.
      const float tx0 = u[0] - dims[0] * scale[0] / 2;
      const float ty0 = u[1] - dims[1] * scale[1] / 2;
      const int dx0 = static_cast<int>((tx0 - origin[0]) / scale[0]);
      const int dy0 = static_cast<int>((ty0 - origin[1]) / scale[1]);
      EXPECT_EQ(dx0, tile.truePixelX);
      EXPECT_EQ(dy0, tile.truePixelY);
      for(int r = 0; r < dims[1]; ++r)
      {
        for(int c = 0; c < dims[0]; ++c)
        {
          // Where tiles overlap the later one overwrites the earlier, which changes nothing as
          // long as both show the same texture.
          mosaic[static_cast<size_t>(dy0 + r) * W + dx0 + c] = pixels[static_cast<size_t>(r) * dims[0] + c];
        }
      }
    }
    // This also checks coverage, since a pixel that no tile reaches keeps its initial 0.
    EXPECT_EQ(mosaic, s.texture) << "slice " << s.sliceNumber;
  }
}

TEST(SyntheticArchive, StageErrors)
{
  SyntheticArchiveSpec spec = smallSpec();
  spec.stageErrorPixels = 3;
  const SyntheticArchiveTruth t = computeSyntheticTruth(spec);
  int nonZero = 0;
  for(const SyntheticSlice& s : t.slices)
  {
    // The first tile of a slice is the fixed reference and carries no error; only the others are
    // displaced.
    EXPECT_EQ(s.tiles[0].storedPixelX, s.tiles[0].truePixelX);
    EXPECT_EQ(s.tiles[0].storedCentreV, s.tiles[0].trueCentreV);
    for(const SyntheticTile& tile : s.tiles)
    {
      const int ex = tile.storedPixelX - tile.truePixelX;
      const int ey = tile.storedPixelY - tile.truePixelY;
      EXPECT_LE(std::abs(ex), 3);
      EXPECT_LE(std::abs(ey), 3);
      // Counts each axis on its own: 3 slices with 5 movable tiles and 2 axes allow at most 30, of
      // which more than 10 must be displaced.
      nonZero += (ex != 0) + (ey != 0);
      // Errors are planted in whole pixels but stored in units, so 3 pixels shift the centre by
      // 1.5.
      EXPECT_FLOAT_EQ(tile.storedCentreU - tile.trueCentreU, ex * 0.5f);
      EXPECT_FLOAT_EQ(tile.storedCentreV - tile.trueCentreV, ey * 0.5f);
    }
  }
  EXPECT_GT(nonZero, 10);
  // Same seed, same errors; the texture does not depend on them.
  const SyntheticArchiveTruth again = computeSyntheticTruth(spec);
  EXPECT_EQ(again.slices[2].tiles[4].storedPixelY, t.slices[2].tiles[4].storedPixelY);
  EXPECT_EQ(again.slices[1].texture, computeSyntheticTruth(smallSpec()).slices[1].texture);

  SyntheticArchiveSpec fixed = smallSpec();
  // One x, y pair per tile. The list is not tied to a single slice, as the checks below find it in
  // both the second and the third.
  fixed.tileErrors = {{0, 0}, {2, -1}, {0, 0}, {0, 0}, {0, 0}, {-3, 3}};
  const SyntheticArchiveTruth f = computeSyntheticTruth(fixed);
  EXPECT_EQ(f.slices[1].tiles[1].storedPixelX, f.slices[1].tiles[1].truePixelX + 2);
  EXPECT_EQ(f.slices[2].tiles[5].storedPixelY, f.slices[2].tiles[5].truePixelY + 3);
  // An error on the reference tile is refused rather than ignored.
  fixed.tileErrors[0] = {1, 0};
  EXPECT_THROW(computeSyntheticTruth(fixed), std::runtime_error);
}

TEST(SyntheticArchive, PlantedRotationFollowsTheStatedConvention)
{
  SyntheticArchiveSpec spec = smallSpec();
  spec.slices = 3;
  spec.nx = 2;
  spec.ny = 2;
  spec.tileWidth = 96;
  spec.tileHeight = 96;
  const double a = -0.05;
  // Each entry turns a slice against the one before it, so the first belongs to slices[1]. That
  // entry names no centre and gets the middle of the mosaic; the second brings its own.
  spec.rotations = {PlantedRotation{a}, PlantedRotation{0.01, 1020.0, 2030.0}};
  const SyntheticArchiveTruth t = computeSyntheticTruth(spec);
  const SyntheticSlice& s0 = t.slices[0];
  const SyntheticSlice& s1 = t.slices[1];
  const SyntheticSlice& s2 = t.slices[2];
  EXPECT_DOUBLE_EQ(s1.angleRadians, a);
  EXPECT_DOUBLE_EQ(s1.centreX, 1000.0 + 0.5 * t.mosaicWidth * 0.5);
  EXPECT_DOUBLE_EQ(s2.centreX, 1020.0);
  // angleRadians is relative to the previous slice, while the accumulated angle sums along the
  // stack: -0.05 + 0.01 = -0.04.
  EXPECT_DOUBLE_EQ(s2.accumulatedAngleRadians, a + 0.01);
  EXPECT_EQ(s0.angleRadians, 0.0);

  // later(p') = earlier(c + R(-a)(p' - c)): small mismatch for the stated sign,
  // large for the opposite one and for no rotation.
  const double good = rotationMismatch(t, s0, s1, a, s1.centreX, s1.centreY);
  const double wrongSign = rotationMismatch(t, s0, s1, -a, s1.centreX, s1.centreY);
  const double none = rotationMismatch(t, s0, s1, 0.0, s1.centreX, s1.centreY);
  // The bound of 4 grey levels leaves room for interpolation and rounding. The next two checks
  // show that the measure can tell the right angle from a wrong one, without which a small value
  // would prove little.
  EXPECT_LT(good, 4.0);
  EXPECT_GT(wrongSign, 3 * good);
  EXPECT_GT(none, 3 * good);
  // The second rotation is measured against slices[1], its direct predecessor, so the angle is
  // 0.01 and not the accumulated one.
  EXPECT_LT(rotationMismatch(t, s1, s2, 0.01, 1020.0, 2030.0), 4.0);
}

TEST(SyntheticArchive, StoredPlantedRotations)
{
  TempDir dir;
  SyntheticArchiveSpec spec = smallSpec();
  // Only one rotation for three slices: the second slice gets it, and the third is left without
  // one to test the default.
  spec.rotations = {PlantedRotation{-0.02, 1010.0, 2015.0}};
  spec.storePlantedRotations = true;
  const SyntheticArchiveTruth t = writeSyntheticArchive(dir.file("r.dvx"), spec);
  IDataFile::Pointer file = H5DVXDataFile::OpenFile(t.path, true);
  ASSERT_TRUE(file);
  VLNSliceInfo::Pointer info = VLNSliceInfo::New();
  ASSERT_EQ(VLNSliceInfo::ReadMinimalSliceInfo(file->getFileId(), "/Data/2", info), 1);
  float angle = 0, c[2] = {0, 0};
  info->getRotationAngleRadians(angle);
  info->getCenterOfRotation(c);
  EXPECT_FLOAT_EQ(angle, -0.02f);
  EXPECT_EQ(c[0], 1010.0f);
  EXPECT_EQ(c[1], 2015.0f);
  // The same record is read into again, so the angle of 0 below also shows that the -0.02 from
  // slice 2 was replaced.
  ASSERT_EQ(VLNSliceInfo::ReadMinimalSliceInfo(file->getFileId(), "/Data/3", info), 1);
  info->getRotationAngleRadians(angle);
  EXPECT_EQ(angle, 0.0f);
}

TEST(SyntheticArchive, BadSpecsAreRefused)
{
  SyntheticArchiveSpec spec = smallSpec();
  spec.nx = 0;
  EXPECT_THROW(computeSyntheticTruth(spec), std::runtime_error);
  // Back to a valid spec each time, so that just one field is bad and the exception can be put
  // down to it.
  spec = smallSpec();
  spec.overlap = 1.0;
  EXPECT_THROW(computeSyntheticTruth(spec), std::runtime_error);
  spec = smallSpec();
  spec.scale = 0.0f;
  EXPECT_THROW(computeSyntheticTruth(spec), std::runtime_error);
  TempDir dir;
  // The spec is good here; the missing parent folder alone must make the writer throw.
  EXPECT_THROW(writeSyntheticArchive(dir.file("no/such/folder/x.dvx"), smallSpec()), std::runtime_error);
}

// The archive is readable by the HDF5 tools: groups, image datasets and attributes.
TEST(SyntheticArchive, H5DumpListsTheLayout)
{
  // A probe through the shell: without the tool the test is skipped, not failed.
  if(std::system("h5dump --version >/dev/null 2>&1") != 0)
  {
    GTEST_SKIP() << "h5dump not installed";
  }
  TempDir dir;
  SyntheticArchiveSpec spec = smallSpec();
  spec.slices = 1;
  const SyntheticArchiveTruth t = writeSyntheticArchive(dir.file("dump.dvx"), spec);
  // -H prints the headers without pixel data, and 2>&1 brings error messages into the output,
  // where the last check looks for them.
  const VLNTest::ProcessResult dump = VLNTest::runCommand("h5dump -H " + VLNTest::shellQuote(t.path) + " 2>&1");
  ASSERT_NE(dump.status, -1);
  const std::string& out = dump.output;
  // Group "5" is the last of the six tiles. The data space lists rows before columns, so a tile 64
  // wide and 48 high reads ( 48, 64 ).
  for(const char* needle : {"GROUP \"Data\"", "GROUP \"1\"", "GROUP \"5\"", "DATASET \"Zeiss Image\"",
                            "ATTRIBUTE \"Signal\"", "ATTRIBUTE \"ImageCoordinateU\"", "ATTRIBUTE \"IMAGE_SUBCLASS\"",
                            "ATTRIBUTE \"RotationAngleRadians\"", "ATTRIBUTE \"ImageCountRaw\"", "H5T_IEEE_F32LE",
                            "H5T_STD_I32LE", "DATASPACE  SIMPLE { ( 48, 64 ) / ( 48, 64 ) }"})
  {
    EXPECT_NE(out.find(needle), std::string::npos) << needle;
  }
  // The message is cut to 2000 characters to keep a failure readable.
  EXPECT_EQ(out.find("error"), std::string::npos) << out.substr(0, 2000);
}
