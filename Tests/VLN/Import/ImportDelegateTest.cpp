// Per-tile import delegate: result codes, the order and geometry of crop and
// resize, BMP layouts, histogram matching against the stored tile before, and
// the checks that keep a failed step from touching stored data.
#include "VLN/Import/Archiver.h"
#include "VLN/Import/H5LiteReadPointer.h"
#include "VLN/Import/VLNImageProcessingProperties.h"
#include "VLN/Import/VLNImportDelegate.h"

#include "ImportTestSupport.h"
#include "Support/Experiment/SampleExperiment.h"

#include "VLN/SliceModel/VLNMosaic.h"
#include "VLN/SliceModel/VLNSliceInfo.h"
#include "VLN/SliceModel/ZeissTileInfo.h"
#include "VLN/ZeissMetaData/H5LiteScalar.h"
#include "VLN/ZeissMetaData/ZeissTagMapping.h"

#include "DVX/DVXDataSource.h"
#include "DVX/H5DVXDataFile.h"
#include "DVX/H5DVXRequiredMetaData.h"
#include "DVX/H5Image.h"
#include "DVX/H5Lite.h"
#include "DVX/H5Utilities.h"
#include "DVX/IDataModel.h"

#include <gtest/gtest.h>

using ImportTest::TempDir;
using ImportTest::writeText;
using VLNTestExperiment::BmpFormat;

namespace
{

// Each pixel is (5x + 11y + 37·seed) mod 256, so neighbours differ along both axes and a flipped,
// transposed or shifted image fails a comparison. Pixel (3, 2) with seed 0 is 15 + 22 = 37.
// Another seed moves every pixel by the same amount: seed 3 adds 111 before the wrap.
std::vector<uint8_t> pattern(int w, int h, int seed = 0)
{
  std::vector<uint8_t> p(size_t(w) * h);
  for (int y = 0; y < h; ++y)
  {
    for (int x = 0; x < w; ++x) { p[size_t(y) * w + x] = uint8_t((x * 5 + y * 11 + seed * 37) % 256); }
  }
  return p;
}

// Values go in as text, the form metaDataForId takes here. The u given under id 2073 comes back
// from the archive as ImageCoordinateU, which the duplicate test uses to tell a first write (10)
// from a second (99).
ZeissTileInfo::Pointer tileRecord(int index, int w, int h, float u = 10.0f)
{
  auto t = std::make_shared<ZeissTileInfo>();
  auto map = ZeissTagMapping::instance();
  t->addMetaDataEntry(map->metaDataForId(2822, std::to_string(index)));
  t->addMetaDataEntry(map->metaDataForId(515, std::to_string(w)));
  t->addMetaDataEntry(map->metaDataForId(516, std::to_string(h)));
  std::ostringstream s;
  s << u;
  t->addMetaDataEntry(map->metaDataForId(2073, s.str()));
  return t;
}

// An open archive of slice 1 and a delegate and source set up as the engine does.
struct Fixture
{
  // Declared first and therefore destroyed last, so the folder outlives the archive handle that
  // points into it.
  TempDir dir;
  IDataModel::Pointer model;
  IDataFile::Pointer file;
  std::shared_ptr<VLNImportDelegate> delegate = std::make_shared<VLNImportDelegate>();
  std::shared_ptr<DVXDataSource> source = std::make_shared<DVXDataSource>();
  std::shared_ptr<VLNImageProcessingProperties> props = std::make_shared<VLNImageProcessingProperties>();

  Fixture()
  {
    model = Archiver::createDataModel(1, 1, 3, 1, H5DVXRequiredMetaData::DefaultMetaData());
    file = H5DVXDataFile::CreateFileWithModel(dir / "a.h5", model);
    delegate->sliceInfo = std::make_shared<VLNSliceInfo>();
    delegate->sliceInfo->sliceNumber = 1;
    // The delegate shares this object, so a test that changes props between imports changes the
    // delegate's options without setting them again.
    delegate->properties = props;
  }

  // Writes a BMP for tile t and imports it; stdout is captured into out.
  int32_t import(int t, const std::vector<uint8_t>& pixels, int w, int h, std::string* out = nullptr,
                 BmpFormat format = BmpFormat::Grey8, bool topDown = false, const std::string& ext = ".bmp")
  {
    // The extension changes only the file name; the content is a BMP whatever ext says. Importing
    // the same index with the same extension overwrites the earlier source file.
    const std::string path = dir / ("t" + std::to_string(t) + ext);
    VLNTestExperiment::writeBmp(path, pixels.data(), w, h, format, topDown);
    return importPath(t, path, w, h, out);
  }

  // w and h go only into the tile record, not into the file, so they may disagree with the BMP.
  // Stdout is captured here, and gtest allows one stdout capture at a time: a caller must not hold
  // its own around this call. Stderr is left to the caller.
  int32_t importPath(int t, const std::string& path, int w, int h, std::string* out = nullptr)
  {
    delegate->tileInfo = tileRecord(t, w, h);
    // Tile 0 has no predecessor and gets -1; any other tile is matched against the one before it,
    // so tile 2 refers to tile 1.
    delegate->referenceTileIndex = t == 0 ? -1 : t - 1;
    // Slice first, then tile: {1, t} ends up under /Data/1/t, the path that stored() and exists()
    // look up.
    source->setDimensionValues({1, t});
    source->setDataRecord(model->getDataRecords().at(0));
    source->setSourcePath(path);
    source->setDataModel(model);
    testing::internal::CaptureStdout();
    const int32_t r = delegate->importDataSource(source, file);
    const std::string text = testing::internal::GetCapturedStdout();
    if (out) { *out = text; }
    return r;
  }

  // Returns the pixels row by row with dims as width, then height. An image that cannot be queried
  // gives an empty vector.
  std::vector<uint8_t> stored(int t, int32_t dims[2])
  {
    const std::string path = "/Data/1/" + std::to_string(t) + "/Zeiss Image";
    // Callers pass uninitialized arrays, so the sizes are cleared before a query that may fail.
    dims[0] = dims[1] = 0;
    if (H5Image::H5IMget_image_dimensions(file->getFileId(), path, dims) < 0) { return {}; }
    std::vector<uint8_t> p(size_t(dims[0]) * dims[1]);
    H5Image::H5IMread_image(file->getFileId(), path, p.data(), p.size());
    return p;
  }

  bool exists(int t)
  {
    return H5Utilities::objectExists(file->getFileId(), "/Data/1/" + std::to_string(t) + "/Zeiss Image");
  }
};

} // namespace

TEST(ImportDelegate, StoresImageSignalAndTileAttributes)
{
  Fixture f;
  const auto px = pattern(40, 30);
  ASSERT_GE(f.import(0, px, 40, 30), 0);
  int32_t dims[2];
  EXPECT_EQ(f.stored(0, dims), px);
  EXPECT_EQ(dims[0], 40);
  EXPECT_EQ(dims[1], 30);
  const hid_t fid = f.file->getFileId();
  std::string signal, subclass;
  EXPECT_GE(H5Lite::readStringAttribute(fid, "/Data/1/0/Zeiss Image", "Signal", signal), 0);
  EXPECT_EQ(signal, "Image");
  EXPECT_GE(H5Lite::readStringAttribute(fid, "/Data/1/0/Zeiss Image", "IMAGE_SUBCLASS", subclass), 0);
  // Starts at -1 so that the expected 0 can only come from the attribute.
  int32_t index = -1;
  EXPECT_EQ(H5Lite::readScalarAttribute(fid, "/Data/1/0/Zeiss Image", "ImageIndexP", index), 0);
  EXPECT_EQ(index, 0);
  // Read back as a tile record, as the later programs do.
  auto back = std::make_shared<ZeissTileInfo>();
  testing::internal::CaptureStdout();
  EXPECT_GE(ZeissTileInfo::ReadMinimalZeissTileInfo(fid, "/Data/1/0/Zeiss Image", back), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(back->getTileIndex(), 0);
}

// One fixture serves all the cases, and tile 0 is reused throughout. The successful import near
// the end therefore also shows that no earlier failure left an image behind, since a second store
// of the same tile returns -1.
TEST(ImportDelegate, ResultCodeTable)
{
  Fixture f;
  const auto px = pattern(16, 8);
  std::string out;

  f.delegate->missingImageIsError = true;
  EXPECT_EQ(f.importPath(0, f.dir / "none.bmp", 16, 8, &out), -5003);
  EXPECT_NE(out.find("Error: Bmp image not found: " + (f.dir / "none.bmp")), std::string::npos);
  f.delegate->missingImageIsError = false;
  // A tolerated missing image gives 1, which a check for "not negative" would accept as success.
  // Only the lookup that follows shows that nothing was stored.
  EXPECT_EQ(f.importPath(0, f.dir / "none.bmp", 16, 8, &out), 1);
  EXPECT_FALSE(f.exists(0));

  // The file holds a valid BMP, so the name alone causes the refusal. The ".bmp.txt" case shows
  // that the last extension counts, not a "bmp" somewhere in the name.
  EXPECT_EQ(f.import(0, px, 16, 8, &out, BmpFormat::Grey8, false, ".tif"), -5007);
  EXPECT_NE(out.find("Only import of Bmp images with extensions of 'bmp' are supported."), std::string::npos);
  EXPECT_EQ(f.import(0, px, 16, 8, &out, BmpFormat::Grey8, false, ".bmp.txt"), -5007);
  EXPECT_FALSE(f.exists(0));

  // The right extension and the "BM" signature are both present, so the failure has to come from
  // reading the rest of the header.
  writeText(f.dir / "junk.bmp", "BM this is not an image");
  EXPECT_EQ(f.importPath(0, f.dir / "junk.bmp", 16, 8, &out), -200);
  EXPECT_NE(out.find("Error loading Bmp image file '" + (f.dir / "junk.bmp") + "'"), std::string::npos);

  const std::string good = f.dir / "good.BMP";
  VLNTestExperiment::writeBmp(good, px.data(), 16, 8, BmpFormat::Grey8, false);
  {
    auto keep = f.delegate->sliceInfo;
    f.delegate->sliceInfo.reset();
    EXPECT_EQ(f.importPath(0, good, 16, 8, &out), -1);
    EXPECT_NE(out.find("The VLNSliceInfo pointer was NULL."), std::string::npos);
    f.delegate->sliceInfo = keep;
  }
  {
    // importPath would put a new tile record in place, so the delegate is called directly. The
    // source still carries the dimension values, record and model of the previous importPath call.
    f.delegate->tileInfo.reset();
    f.source->setSourcePath(good);
    testing::internal::CaptureStdout();
    EXPECT_EQ(f.delegate->importDataSource(f.source, f.file), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("The ZeissTileInfo object was NULL"), std::string::npos);
  }

  // Upper-case extension passes.
  EXPECT_GE(f.importPath(0, good, 16, 8, &out), 0);
  EXPECT_TRUE(f.exists(0));

  std::string v;
  testing::internal::CaptureStdout();
  EXPECT_EQ(f.delegate->setProperty("k", "v"), -1);
  EXPECT_EQ(f.delegate->getProperty("k", v), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "VLNImportDelegate::setProperty is NOT implemented\nVLNImportDelegate::getProperty is NOT implemented\n");
  EXPECT_STREQ(f.delegate->getNameOfClass(), "VLNImportDelegate");

  // Closing comes last because no later case could store anything. Tile 1 is used since tile 0 now
  // exists and would also return -1; the message confirms which check answered.
  f.file->closeFile(false);
  EXPECT_EQ(f.importPath(1, good, 16, 8, &out), -1);
  EXPECT_NE(out.find("FileId was not Valid ["), std::string::npos);
}

// Both the pixels and the coordinate differ from the first import, so a write of either one would
// show. The coordinate matters most: attributes written after the image store had failed would
// leave old pixels with a new position.
TEST(ImportDelegate, DuplicateTileLeavesStoredImageAndAttributes)
{
  Fixture f;
  ASSERT_GE(f.import(0, pattern(16, 8), 16, 8), 0);
  // The same tile index again, with other pixels and another position.
  const std::string path = f.dir / "again.bmp";
  const auto other = pattern(16, 8, 3);
  VLNTestExperiment::writeBmp(path, other.data(), 16, 8, BmpFormat::Grey8, false);
  f.delegate->tileInfo = tileRecord(0, 16, 8, 99.0f);
  f.source->setSourcePath(path);
  testing::internal::CaptureStdout();
  EXPECT_EQ(f.delegate->importDataSource(f.source, f.file), -1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Error storing Image data with H5IM API:  datasetName: /Data/1/0/Zeiss Image"), std::string::npos);
  float u = 0.0f;
  EXPECT_EQ(H5Lite::readScalarAttribute(f.file->getFileId(), "/Data/1/0/Zeiss Image", "ImageCoordinateU", u), 0);
  EXPECT_FLOAT_EQ(u, 10.0f);
  int32_t dims[2];
  EXPECT_EQ(f.stored(0, dims), pattern(16, 8));
}

// The numbers depend on the order of the steps. Cropping first gives 100 - 20 = 80 by 80 - 10 =
// 70, then halving gives 40 x 35; halving first would give 50 x 40 and then 30 x 30. Insets 0 and
// 1 come off the width, 2 and 3 off the height.
TEST(ImportDelegate, CropThenResizeKeepsMicroscopeTileSize)
{
  Fixture f;
  f.props->crop = true;
  f.props->insets[0] = 10;
  f.props->insets[1] = 10;
  f.props->insets[2] = 5;
  f.props->insets[3] = 5;
  f.props->resize = true;
  f.props->resizeFactor = 0.5;
  ASSERT_GE(f.import(0, pattern(100, 80), 100, 80), 0);
  int32_t dims[2];
  f.stored(0, dims);
  EXPECT_EQ(dims[0], 40);
  EXPECT_EQ(dims[1], 35);
  // The attributes keep the size from the tile record, not the stored 40 x 35, so a reader must
  // take the pixel dimensions from the image itself.
  int32_t w = 0, h = 0;
  EXPECT_EQ(H5Lite::readScalarAttribute(f.file->getFileId(), "/Data/1/0/Zeiss Image", "ImageWidth", w), 0);
  EXPECT_EQ(H5Lite::readScalarAttribute(f.file->getFileId(), "/Data/1/0/Zeiss Image", "ImageHeight", h), 0);
  EXPECT_EQ(w, 100);
  EXPECT_EQ(h, 80);
  // The size read is the BMP's, for the engine to hold against its metadata.
  EXPECT_EQ(f.delegate->bmpWidth, 100);
  EXPECT_EQ(f.delegate->bmpHeight, 80);
  // A call that reads no BMP leaves no size of an earlier one.
  f.delegate->missingImageIsError = false;
  EXPECT_EQ(f.importPath(1, f.dir / "none.bmp", 100, 80), 1);
  // The delegate is reused from tile to tile, so a stale 100 x 80 here would be taken for the size
  // of a tile that was never read.
  EXPECT_EQ(f.delegate->bmpWidth, 0);
  EXPECT_EQ(f.delegate->bmpHeight, 0);
}

TEST(ImportDelegate, FilterStepThatFailsStoresNothing)
{
  struct Case
  {
    const char* name;
    std::function<void(VLNImageProcessingProperties&)> set;
  };
  // The first case removes 60 + 60 = 120 columns from a width of 100. The others use values that
  // are invalid for any image size.
  const Case cases[] = {
    {"crop to nothing", [](VLNImageProcessingProperties& p) { p.crop = true; p.insets[0] = 60; p.insets[1] = 60; }},
    {"negative inset", [](VLNImageProcessingProperties& p) { p.crop = true; p.insets[2] = -1; }},
    {"resize 0", [](VLNImageProcessingProperties& p) { p.resize = true; p.resizeFactor = 0.0; }},
    {"resize negative", [](VLNImageProcessingProperties& p) { p.resize = true; p.resizeFactor = -2.0; }},
  };
  for (const Case& c : cases)
  {
    // A new fixture per case, because the setters only add options: a crop left over from one case
    // would make the next fail for the wrong reason.
    Fixture f;
    c.set(*f.props);
    testing::internal::CaptureStderr();
    EXPECT_EQ(f.import(0, pattern(100, 80), 100, 80), -200) << c.name;
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(f.exists(0)) << c.name;
  }
}

// Equal pixels show that the defaults neither crop, resize nor otherwise alter a grey image.
TEST(ImportDelegate, NullPropertiesMeanDefaultOptions)
{
  Fixture f;
  f.delegate->properties.reset();
  const auto px = pattern(20, 10);
  ASSERT_GE(f.import(0, px, 20, 10), 0);
  int32_t dims[2];
  EXPECT_EQ(f.stored(0, dims), px);
}

TEST(ImportDelegate, EveryBmpLayoutReadsTheSamePixels)
{
  // BMP rows are padded to multiples of 4 bytes. At 13 pixels a Grey8 row takes 16 bytes and a
  // Bgr24 row 39 + 1 = 40, while a Bgra32 row is 52 and needs none.
  const auto px = pattern(13, 7); // odd width: rows are padded in the file
  for (BmpFormat format : {BmpFormat::Grey8, BmpFormat::Bgr24, BmpFormat::Bgra32})
  {
    // BMP rows normally run bottom to top, and a negative height marks top-down order. Because the
    // pattern changes with y, a reader that ignores the sign would return a flipped image.
    for (bool topDown : {false, true})
    {
      Fixture f;
      // The colour layouts need this to come down to one byte per pixel. The comparison is exact,
      // so the conversion must give back the original grey value without a rounding error.
      f.props->convertToGrayscale = true;
      ASSERT_GE(f.import(0, px, 13, 7, nullptr, format, topDown), 0) << int(format) << topDown;
      int32_t dims[2];
      EXPECT_EQ(f.stored(0, dims), px) << int(format) << " topDown " << topDown;
    }
  }
}

TEST(ImportDelegate, MalformedBmpFilesAreRefusedBeforeAllocation)
{
  Fixture f;
  const auto px = pattern(16, 8);
  const std::string good = f.dir / "g.bmp";
  VLNTestExperiment::writeBmp(good, px.data(), 16, 8, BmpFormat::Grey8, false);
  std::ifstream in(good.c_str(), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Writes v low byte first, as BMP headers store integers: 0x00ffffff becomes ff ff ff 00.
  auto put32 = [](std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) { b[at + i] = char((v >> (8 * i)) & 0xff); }
  };
  struct Case
  {
    const char* name;
    std::function<void(std::string&)> damage;
  };
  // Each case damages one thing in a good file. The header offsets are 10 for the start of the
  // pixels, 18 for the width, 22 for the height and 28 for the bits per pixel. Cutting to 30 bytes
  // ends the file inside its 54 bytes of headers.
  const Case cases[] = {
    {"truncated pixels", [](std::string& b) { b.resize(b.size() - 20); }},
    {"huge width", [&](std::string& b) { put32(b, 18, 0x7fffffff); }},
    {"zero height", [&](std::string& b) { put32(b, 22, 0); }},
    {"16 bit", [](std::string& b) { b[28] = 16; }},
    {"offset past end", [&](std::string& b) { put32(b, 10, 0x00ffffff); }},
    {"header only", [](std::string& b) { b.resize(30); }},
  };
  for (const Case& c : cases)
  {
    // Damage is done to a copy, so the cases do not build on each other.
    std::string b = bytes;
    c.damage(b);
    writeText(f.dir / "bad.bmp", b);
    EXPECT_EQ(f.importPath(0, f.dir / "bad.bmp", 16, 8), -200) << c.name;
    EXPECT_FALSE(f.exists(0)) << c.name;
  }
}

// Each tile is matched to the stored, already matched tile before it, so tile 0's grey levels pass
// through tile 1 to tile 2. A grey of 200 in tile 0 is 100 in tile 1 and 76 in tile 2 before
// matching.
TEST(ImportDelegate, HistogramMatchingChain)
{
  Fixture f;
  f.props->histogramMatch = true;
  const int w = 32, h = 24;
  // Tile 1 and 2 are darker copies of tile 0's content.
  auto t0 = pattern(w, h);
  auto t1 = t0, t2 = t0;
  for (auto& v : t1) { v = uint8_t(v / 2); }
  for (auto& v : t2) { v = uint8_t(v / 3 + 10); }
  std::string out;
  ASSERT_GE(f.import(0, t0, w, h, &out), 0);
  EXPECT_EQ(out.find("Ref Image dataRecordPath"), std::string::npos);
  int32_t dims[2];
  EXPECT_EQ(f.stored(0, dims), t0) << "tile 0 is stored unmatched";

  ASSERT_GE(f.import(1, t1, w, h, &out), 0);
  EXPECT_NE(out.find("Ref Image dataRecordPath /Data/1/0/Zeiss Image"), std::string::npos) << out;
  ASSERT_GE(f.import(2, t2, w, h, &out), 0);
  EXPECT_NE(out.find("Ref Image dataRecordPath /Data/1/1/Zeiss Image"), std::string::npos) << out;
  // The matched tiles come close to the reference's grey levels again.
  for (int t : {1, 2})
  {
    const auto s = f.stored(t, dims);
    // Mean absolute difference from tile 0. It cannot be expected to reach zero: the integer
    // division merges levels, as 200 and 201 both become 100, and matching cannot separate them
    // again. Without matching, a grey of 200 would be off by 100 in tile 1.
    double err = 0.0;
    for (size_t i = 0; i < s.size(); ++i) { err += std::abs(int(s[i]) - int(t0[i])); }
    EXPECT_LT(err / s.size(), 8.0) << t;
  }
}

// Neither failure falls back to storing the tile unmatched, which would break the brightness chain
// unnoticed. In the second part only the width differs, 16 against 32, and that is enough for a
// refusal.
TEST(ImportDelegate, HistogramReferenceMissingOrOfAnotherSize)
{
  Fixture f;
  f.props->histogramMatch = true;
  std::string out;
  // Tile 1 without a stored tile 0.
  EXPECT_EQ(f.import(1, pattern(32, 24), 32, 24, &out), -200);
  EXPECT_NE(out.find("Error reading reference image for Histogram Matching Filter. Reference Tile was 0"),
            std::string::npos);
  EXPECT_FALSE(f.exists(1));
  // A stored tile 0 of another size is refused as a reference.
  ASSERT_GE(f.import(0, pattern(16, 24), 16, 24), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(f.import(1, pattern(32, 24), 32, 24), -200);
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(f.exists(1));
}

// Each call breaks one argument and keeps the rest valid, so every code has a single cause: -4 for
// a buffer that is too short, -3 for a null pointer, -2 for a negative id and -1 for a dataset
// that does not open.
TEST(ImportDelegate, ReadPointerDatasetChecksBeforeReading)
{
  Fixture f;
  ASSERT_GE(f.import(0, pattern(16, 8), 16, 8), 0);
  const hid_t fid = f.file->getFileId();
  const std::string path = "/Data/1/0/Zeiss Image";
  std::vector<uint8_t> buf(16 * 8, 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(H5Lite::readPointerDataset(fid, path, buf.data(), buf.size()), 0);
  EXPECT_EQ(buf, pattern(16, 8));
  // Room for 64 of the 128 pixels.
  std::vector<uint8_t> small(16 * 4, 0);
  EXPECT_EQ(H5Lite::readPointerDataset(fid, path, small.data(), small.size()), -4);
  EXPECT_EQ(H5Lite::readPointerDataset(fid, path, static_cast<uint8_t*>(nullptr), 128), -3);
  EXPECT_EQ(H5Lite::readPointerDataset(hid_t(-1), path, buf.data(), buf.size()), -2);
  {
    // HDF5 prints its error stack when an open fails; this holds it back for the one call that is
    // meant to fail.
    H5Utilities::ErrorPrintingOff quiet;
    EXPECT_EQ(H5Lite::readPointerDataset(fid, "/Data/1/9/Zeiss Image", buf.data(), buf.size()), -1);
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("The Pointer to hold the data is NULL. This is NOT allowed."), std::string::npos);
  EXPECT_NE(out.find("loc_id was Negative: This is not allowed."), std::string::npos);
  EXPECT_NE(out.find(" Error opening Dataset: "), std::string::npos);
  // Among the first 64 pixels of the pattern only (0, 0) is 0, so even a partial copy would lower
  // this count.
  EXPECT_EQ(std::count(small.begin(), small.end(), 0), 64) << "nothing is read into a short buffer";
}
