// TIFF input and output: grey conversion, orientation, the initial label
// image, the size checks, the written tags and the buffer wrapping.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "SegmoraTestUtil.h"
#include "Support/TinyTiff.h"
#include "VLN/Segmora/SegmoraTiffIO.h"
#include "VLN/ZeissMetaData/VLNLogTime.h"
#include "VLN/Segmora/VLNSegmentationData.h"
#include "VLN/SliceModel/VLNMosaic.h"

using SegmoraTestUtil::TempDir;

namespace
{

// Reads a file into a new record and returns the record even when the read fails, so that a test
// can check that no image was left in it. The status is passed on only if the caller asks for it.
std::shared_ptr<VLNSegmentationData> readBack(const std::string& path, int* status = nullptr)
{
  auto data = std::make_shared<VLNSegmentationData>();
  const int s = readTiffFile(path, true, data);
  if (status)
  {
    *status = s;
  }
  return data;
}

std::vector<std::uint8_t> bufferOf(const std::shared_ptr<VLNMosaic>& m)
{
  // The width is widened before the multiplication, so the product is not formed in int. The
  // mosaic must exist and hold an image, which is why callers first assert the pointer or the
  // status.
  const size_t n = static_cast<size_t>(m->imagePixelSize[0]) * m->imagePixelSize[1];
  return std::vector<std::uint8_t>(m->getImageBuffer(), m->getImageBuffer() + n);
}

// Makes a record ready for writing or wrapping without reading a file. Both mosaics have the same
// size and the same pixels, and labels must hold w * h bytes.
std::shared_ptr<VLNSegmentationData> recordWithLabels(int w, int h, const std::vector<std::uint8_t>& labels)
{
  auto data = std::make_shared<VLNSegmentationData>();
  data->labelMosaic.reset(new VLNMosaic);
  data->labelMosaic->initializeImageWithSourceData(labels.data(), w, h, false);
  data->inputMosaic.reset(new VLNMosaic);
  data->inputMosaic->initializeImageWithSourceData(labels.data(), w, h, false);
  return data;
}

// A little-endian TIFF header whose directory claims width x height 8-bit
// grey pixels with a one-byte strip: enough for libtiff to open it.
void writeClaimedSize(const std::string& path, std::uint32_t width, std::uint32_t height)
{
  // The strip really holds its one byte, so whatever the claimed width and height are, the strip
  // itself lies inside the file.
  const std::string bytes = VLNTest::tinyGreyTiff(width, height, 1, "\x80");
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

} // namespace

// The weighted sum is cut off, not rounded: pure green gives 255 * 0.587 = 149.685 and is stored
// as 149. Red gives 76.245 and blue 29.07, stored as 76 and 29.
TEST(SegmoraTiffRead, PrimaryColoursToGrey)
{
  TempDir dir;
  const std::string path = dir.file("rgb.tif");
  // red, green, blue, white, black, alpha ignored (RGB file).
  const std::vector<std::uint8_t> rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 10, 20, 30};
  ASSERT_TRUE(SegmoraTestUtil::writeTiff(path, 6, 1, 3, rgb));
  int status = 1;
  auto data = readBack(path, &status);
  ASSERT_EQ(status, 0);
  // 10*0.299 + 20*0.587 + 30*0.114 = 18.15
  EXPECT_EQ(bufferOf(data->inputMosaic), (std::vector<std::uint8_t>{76, 149, 29, 255, 0, 18}));
  EXPECT_EQ(data->inputMosaic->imagePixelSize[0], 6);
  EXPECT_EQ(data->inputMosaic->imagePixelSize[1], 1);
}

TEST(SegmoraTiffRead, GreyLevelsSurviveExceptSingleFloatRoundDowns)
{
  TempDir dir;
  const std::string path = dir.file("grey.tif");
  std::vector<std::uint8_t> levels(256);
  for (int v = 0; v < 256; ++v)
  {
    levels[v] = static_cast<std::uint8_t>(v);
  }
  ASSERT_TRUE(SegmoraTestUtil::writeTiff(path, 16, 16, 1, levels));
  auto data = readBack(path);
  ASSERT_TRUE(data->inputMosaic);
  // The three weights add up to one, but in single precision the sum for these levels ends just
  // below the whole number, and cutting it off loses one: 37 is read as 36. A change in the
  // precision or order of the sum would alter this set.
  const std::set<int> roundDown = {37, 61, 74, 93, 111, 122, 148, 186, 215, 222, 233, 244, 253};
  const std::vector<std::uint8_t> grey = bufferOf(data->inputMosaic);
  for (int v = 0; v < 256; ++v)
  {
    EXPECT_EQ(grey[v], roundDown.count(v) ? v - 1 : v) << "level " << v;
  }
}

TEST(SegmoraTiffRead, BottomLeftFileKeepsStoredRowOrder)
{
  TempDir dir;
  const std::string path = dir.file("bottomleft.tif");
  // Each row has its own tens digit, so the order is easy to see. In a bottom-left file the first
  // stored row, 10 and 11, is the lowest of the picture, yet it must come first in the buffer: the
  // reader does not flip.
  const std::vector<std::uint8_t> rows = {10, 11, 20, 21, 30, 31};
  ASSERT_TRUE(SegmoraTestUtil::writeTiff(path, 2, 3, 1, rows, ORIENTATION_BOTLEFT));
  auto data = readBack(path);
  ASSERT_TRUE(data->inputMosaic);
  EXPECT_EQ(bufferOf(data->inputMosaic), rows);
}

// The label image starts as a copy of the grey image, never as undefined memory.
TEST(SegmoraTiffRead, LabelImageStartsAsCopyOfGrey)
{
  TempDir dir;
  const std::string path = dir.file("grey.tif");
  // None of these values is among the levels that lose one in the grey conversion, so the labels
  // can be compared with the file's own pixels.
  const std::vector<std::uint8_t> pixels = {0, 5, 0, 200, 7, 0, 0, 1, 255, 3, 0, 0};
  ASSERT_TRUE(SegmoraTestUtil::writeTiff(path, 4, 3, 1, pixels));
  auto data = readBack(path);
  ASSERT_TRUE(data->labelMosaic);
  // The two images need separate buffers, because classification writes the labels while the grey
  // values are still needed. The mosaic also has to own its copy, as the next check shows.
  EXPECT_NE(data->labelMosaic->getImageBuffer(), data->inputMosaic->getImageBuffer());
  EXPECT_TRUE(data->labelMosaic->manageMemory);
  EXPECT_EQ(data->labelMosaic->imagePixelSize[0], 4);
  EXPECT_EQ(data->labelMosaic->imagePixelSize[1], 3);
  EXPECT_EQ(bufferOf(data->labelMosaic), pixels);
}

TEST(SegmoraTiffRead, RefusesWhatItCannotRead)
{
  TempDir dir;
  const std::string missing = dir.file("missing.tif");
  testing::internal::CaptureStdout();
  int status = 0;
  auto data = readBack(missing, &status);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, -1);
  EXPECT_NE(out.find("Error Opening Tiff file with Absolute Path:\n    " + missing + "\n"), std::string::npos) << out;
  EXPECT_FALSE(data->inputMosaic);

  const std::string text = dir.file("text.tif");
  std::ofstream(text) << "this is not an image";
  // libtiff prints its own errors to stderr, so that stream is captured along with the program's
  // messages on stdout.
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  readBack(text, &status);
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, -1);

  const std::string good = dir.file("good.tif");
  ASSERT_TRUE(SegmoraTestUtil::writeTiff(good, 2, 2, 1, {1, 2, 3, 4}));
  auto record = std::make_shared<VLNSegmentationData>();
  // The file is readable, so the refusal comes from the false argument alone. The record must stay
  // without an image in this case too.
  EXPECT_EQ(readTiffFile(good, false, record), -1);
  EXPECT_FALSE(record->inputMosaic);
}

// W * H * 4 is computed in 64 bits and bounded, so a header that claims a
// huge image is refused before any raster is allocated.
TEST(SegmoraTiffRead, RefusesOversizeImages)
{
  TempDir dir;
  struct Case
  {
    std::uint32_t w, h;
  };
  // 32768 x 32768: the RGBA raster size, 2^32 bytes, wraps to 0 in 32 bits.
  const Case cases[] = {{32768, 32768}, {65536, 65536}, {16385, 16384}, {0xFFFFFFFFu, 0xFFFFFFFFu},
                        {0x40000000u, 8}, {1u << 31, 1}, {0, 5}, {5, 0}};
  // 16385 x 16384 is one column more than a raster of exactly 2^30 bytes. 0x40000000 x 8 needs
  // 2^35 bytes and 2^31 x 1 needs 2^33, and both wrap to 0 in 32 bits. The last two cases have no
  // pixels at all.
  for (const Case& c : cases)
  {
    const std::string path = dir.file("huge.tif");
    writeClaimedSize(path, c.w, c.h);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    // Zero would mean success, so the expected -1 can only come from the call.
    int status = 0;
    auto data = readBack(path, &status);
    const std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, -1) << c.w << "x" << c.h;
    // libtiff itself refuses some of these headers; the others reach the size check.
    if (out.find("Error Opening Tiff file") == std::string::npos)
    {
      // Only a file that libtiff opened can get this message, so the check is skipped when opening
      // already failed. The status and the empty record are required either way.
      EXPECT_NE(out.find("which cannot be segmented"), std::string::npos) << out;
    }
    EXPECT_FALSE(data->inputMosaic);
  }
  // The same crafted header with a small size is read, so the refusals above
  // come from the size.
  const std::string small = dir.file("small.tif");
  // At 1 x 1 the single byte in the strip is all the data the header claims.
  writeClaimedSize(small, 1, 1);
  int status = 1;
  auto data = readBack(small, &status);
  EXPECT_EQ(status, 0);
}

// The strips must be able to hold what the tags claim: a strip past the end of
// the file, or uncompressed data shorter than the rows, is refused before the
// raster is made; a strip that reads short stops the read.
TEST(SegmoraTiffRead, RefusesStripsThatCannotHoldTheClaimedPixels)
{
  // The first case claims 106823800 pixels, a raster of 427295200 bytes. That is below the 2^30
  // bytes of a 16384 x 16384 image, so it takes a look at the strip, not just at the size, to
  // refuse it.
  TempDir dir;
  const struct
  {
    const char* what;
    // stripBytes is what the tag says the strip holds, while dataBytes is what is really put into
    // the file. The cases differ mainly in how these two relate to w * h.
    std::uint32_t w, h, stripBytes;
    size_t dataBytes;
    int status;
    // An empty message is found in any output, so such a row checks the status alone.
    const char* message;
  } cases[] = {
      {"10 x 10682380 claimed, the strip past the end", 10, 10682380, 106823800, 12, -1, "does not lie inside the file"},
      {"4 x 3 claimed, the strip past the end", 4, 3, 12, 5, -1, "does not lie inside the file"},
      {"4 x 3 claimed, 12 bytes held", 4, 3, 12, 12, 0, ""},
      // libtiff mends a short count of a single strip from the rows when the file
      // holds them, and then the data is there ...
      {"4 x 3 claimed, a 5-byte strip count, 12 bytes held", 4, 3, 5, 12, 0, ""},
      // ... and else the mended strip runs past the end.
      {"4 x 3 claimed, a 5-byte strip count, 5 bytes held", 4, 3, 5, 5, -1, "claims 4 x 3 pixels but"},
      {"1 x 1 claimed, an empty strip", 1, 1, 0, 0, -1, ""},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file("claim.tif");
    const std::string bytes = VLNTest::tinyGreyTiff(c.w, c.h, c.stripBytes, std::string(c.dataBytes, '\x40'));
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    // The starting value 1 is no expected status, so a status that was never set would fail in
    // each row.
    int status = 1;
    auto data = readBack(path, &status);
    const std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, c.status) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    if (c.status == 0)
    {
      ASSERT_TRUE(data->inputMosaic);
      // The rows that succeed are all 4 x 3, hence the fixed 12. A new successful row of another
      // size would need w * h here. Level 0x40, which is 64, passes the grey conversion unchanged.
      EXPECT_EQ(bufferOf(data->inputMosaic), std::vector<std::uint8_t>(12, 0x40));
    }
    else
    {
      EXPECT_FALSE(data->inputMosaic);
    }
  }
}

TEST(SegmoraTiffWrite, WritesTagsAndOneStrip)
{
  TempDir dir;
  const std::string path = dir.file("seg.tif");
  std::vector<std::uint8_t> labels(7 * 5);
  for (size_t i = 0; i < labels.size(); ++i)
  {
    // The labels cycle through 0, 127 and 254. As 7 is not a multiple of 3, neighbouring rows
    // differ, and a shifted or repeated row would be noticed.
    labels[i] = static_cast<std::uint8_t>((i % 3) * 127);
  }
  auto data = recordWithLabels(7, 5, labels);
  // On success the result is the number of bytes written, 7 * 5 = 35, and not zero as it is for
  // reading.
  EXPECT_EQ(writeOutputAsTiff(data, path, "Segmora Image Beta=0.5"), 35);

  TIFF* tif = TIFFOpen(path.c_str(), "r");
  ASSERT_TRUE(tif);
  // TIFFGetField is variadic and writes through the pointers it is given, so each variable must
  // have exactly the width libtiff uses for that tag: 32 bits for the sizes, 16 for the others.
  std::uint32_t w = 0, h = 0, rows = 0;
  std::uint16_t bps = 0, spp = 0, compression = 0, orientation = 0, photometric = 0;
  char* text = nullptr;
  EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w));
  EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h));
  EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bps));
  EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &spp));
  EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rows));
  EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression));
  EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation));
  EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric));
  EXPECT_EQ(w, 7u);
  EXPECT_EQ(h, 5u);
  EXPECT_EQ(bps, 8);
  EXPECT_EQ(spp, 1);
  EXPECT_EQ(rows, 5u);
  EXPECT_EQ(compression, COMPRESSION_NONE);
  EXPECT_EQ(orientation, ORIENTATION_TOPLEFT);
  EXPECT_EQ(photometric, PHOTOMETRIC_MINISBLACK);
  ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_DOCUMENTNAME, &text));
  // Only the file name is stored, without the directory of the path that was passed in.
  EXPECT_STREQ(text, "seg.tif");
  ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &text));
  EXPECT_STREQ(text, "Segmora Image Beta=0.5");
  ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_SOFTWARE, &text));
  EXPECT_STREQ(text, "DVXDataModel-2009.09.02 & LibTIFF Software 3.8.2");
  ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_HOSTCOMPUTER, &text));
  EXPECT_STREQ(text, "Darwin-9.7.0");
  ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_DATETIME, &text));
  // The text belongs to the open TIFF and is gone after TIFFClose, so it is copied before it is
  // taken apart.
  const std::string dateTime = text;
  ASSERT_EQ(dateTime.size(), 19u) << dateTime;
  for (size_t i = 0; i < dateTime.size(); ++i)
  {
    // The expected form is YYYY:MM:DD HH:MM:SS, with colons in the date as well. The 9 stands for
    // any digit, since the time of the run is not known.
    const char expected = (i == 4 || i == 7 || i == 13 || i == 16) ? ':' : (i == 10 ? ' ' : '9');
    if (expected == '9')
    {
      EXPECT_TRUE(dateTime[i] >= '0' && dateTime[i] <= '9') << dateTime;
    }
    else
    {
      EXPECT_EQ(dateTime[i], expected) << dateTime;
    }
  }
  EXPECT_EQ(TIFFNumberOfStrips(tif), 1u);
  std::uint64_t* byteCounts = nullptr;
  // libtiff hands out its own array of 64-bit counts here. It must not be freed, and it must be
  // read before the file is closed.
  ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &byteCounts));
  EXPECT_EQ(byteCounts[0], 35u);
  TIFFClose(tif);
  EXPECT_EQ(SegmoraTestUtil::readGreyTiff(path), labels);
}

TEST(SegmoraTiffWrite, DateTimeFormat)
{
  std::tm t{};
  t.tm_year = 2009 - 1900;
  // Months count from zero in std::tm, so 8 is September, while the day counts from one. The
  // single-digit values check the padding with zeros.
  t.tm_mon = 8;
  t.tm_mday = 8;
  t.tm_hour = 14;
  t.tm_min = 5;
  t.tm_sec = 9;
  // A negative value lets mktime find out whether daylight saving time applies, so the hour stays
  // 14 in whatever time zone the test runs.
  t.tm_isdst = -1;
  EXPECT_EQ(dateTimeText(std::mktime(&t)), "2009:09:08 14:05:09");
}

TEST(SegmoraTiffWrite, EmptyDescriptionIsLeftOut)
{
  TempDir dir;
  const std::string path = dir.file("plain.tif");
  auto data = recordWithLabels(2, 2, {0, 255, 127, 0});
  ASSERT_EQ(writeOutputAsTiff(data, path, ""), 4);
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  ASSERT_TRUE(tif);
  char* text = nullptr;
  // An empty description must leave the tag out altogether instead of storing an empty text, so
  // the lookup itself has to fail.
  EXPECT_FALSE(TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &text));
  TIFFClose(tif);
}

TEST(SegmoraTiffWrite, UncreatableFileIsReported)
{
  TempDir dir;
  auto data = recordWithLabels(2, 2, {0, 255, 127, 0});
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  // The parent directories do not exist, and the writer is expected to report that with -1 and a
  // message instead of creating them.
  const int status = writeOutputAsTiff(data, dir.file("no/such/dir/seg.tif"), "d");
  const std::string out = testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, -1);
  EXPECT_NE(out.find("] Could not open output tiff for writing\n"), std::string::npos) << out;
}

TEST(SegmoraTiffWrap, ImportFilterBorrowsTheBuffer)
{
  using ImportFilterType = itk::ImportImageFilter<unsigned char, 2u>;
  std::vector<std::uint8_t> pixels = {1, 2, 3, 4, 5, 6};
  auto data = recordWithLabels(3, 2, pixels);
  ImportFilterType::Pointer filter = ImportFilterType::New();
  initializeImportFilter(filter, data->labelMosaic->getImageBuffer(), data);
  auto image = filter->GetOutput();
  // Equal addresses prove that no pixels were copied, so the record has to outlive every use of
  // the image.
  EXPECT_EQ(image->GetBufferPointer(), data->labelMosaic->getImageBuffer());
  EXPECT_EQ(image->GetLargestPossibleRegion().GetSize()[0], 3u);
  EXPECT_EQ(image->GetLargestPossibleRegion().GetSize()[1], 2u);
  EXPECT_EQ(image->GetOrigin()[0], 0.0);
  EXPECT_EQ(image->GetSpacing()[1], 1.0);
  // The index is column first, then row: column 2 of row 1 is element 1 * 3 + 2 = 5 of the buffer,
  // which holds 6.
  EXPECT_EQ(image->GetPixel({{2, 1}}), 6);
  // Wrapping again (the same size) keeps working; the record still owns the
  // buffer, which ASan would flag if the filter freed it.
  initializeImportFilter(filter, data->inputMosaic->getImageBuffer(), data);
  EXPECT_EQ(filter->GetOutput()->GetBufferPointer(), data->inputMosaic->getImageBuffer());
  // Dropping the last reference destroys the filter and its output. The image above is a plain
  // pointer to that output and must not be used from here on, while the label buffer has to be
  // intact.
  filter = nullptr;
  EXPECT_EQ(bufferOf(data->labelMosaic), pixels);
}
