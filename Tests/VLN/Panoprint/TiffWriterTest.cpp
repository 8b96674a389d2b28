// Mosaic TIFF files read back with libtiff: tags, description text, pixels, output
// name fixing, the failure results, and no cut file left where a write failed.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <cstring>
#include <memory>
#include <string>

#include <tiffio.h>

#include "DVX/DVXFileSystemPath.h"
#include "Support/Archives/SyntheticArchive.h"
#include "VLN/Panoprint/Panoprint.h"
#include "VLN/SliceModel/VLNMosaicTiff.h"
#include "VLN/Panoprint/VLNMosaicExportProperties.h"
#include "VLN/SliceModel/VLNMosaic.h"
#include "PanoprintTestUtil.h"

namespace
{
std::shared_ptr<VLNMosaic> makeMosaic(int w, int h)
{
  auto m = VLNMosaic::New();
  uint8_t* buf = m->allocateImageBuffer(w, h, true, true);
  for (int i = 0; i < w * h; ++i)
    buf[i] = uint8_t(i * 7 + 3);
  m->origin[0] = 12.5f;
  m->origin[1] = -3.0f;
  m->imageMicronSize[0] = 1.23456789e6f;
  m->imageMicronSize[1] = 40.0f;
  return m;
}

std::string tagText(TIFF* tif, ttag_t tag)
{
  char* v = nullptr;
  if (TIFFGetField(tif, tag, &v) != 1 || v == nullptr)
    return "<missing>";
  return v;
}
} // namespace

TEST(MosaicTiff, TagsAndPixelsReadBack)
{
  VLNTest::TempDir dir;
  auto p = std::make_shared<VLNMosaicExportProperties>();
  p->outputFile = dir.file("Mosaic_12.tif");
  p->sliceNumber = 12;
  p->imageDescription = "Run A";
  auto m = makeMosaic(5, 3);
  EXPECT_EQ(Panoprint::WriteTiff(p, m), 15);

  TIFF* tif = TIFFOpen(p->outputFile.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  uint32_t w = 0, h = 0, rps = 0;
  uint16_t bps = 0, spp = 0, comp = 0, orient = 0, photo = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rps);
  TIFFGetField(tif, TIFFTAG_COMPRESSION, &comp);
  TIFFGetField(tif, TIFFTAG_ORIENTATION, &orient);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photo);
  EXPECT_EQ(w, 5u);
  EXPECT_EQ(h, 3u);
  EXPECT_EQ(bps, 8);
  EXPECT_EQ(spp, 1);
  EXPECT_EQ(rps, 3u);
  EXPECT_EQ(comp, COMPRESSION_NONE);
  EXPECT_EQ(orient, ORIENTATION_TOPLEFT);
  EXPECT_EQ(photo, PHOTOMETRIC_MINISBLACK);
  EXPECT_EQ(TIFFNumberOfStrips(tif), 1u);
  EXPECT_EQ(tagText(tif, TIFFTAG_DOCUMENTNAME), "Mosaic_12.tif");
  EXPECT_EQ(tagText(tif, TIFFTAG_IMAGEDESCRIPTION), "Run A Slice 12 Origin: 12.5, -3 Micron Size: 1.23457e+06, 40");
  EXPECT_EQ(tagText(tif, TIFFTAG_SOFTWARE), "DVXDataModel-2009.09.02 & LibTIFF Software 3.8.2");
  EXPECT_EQ(tagText(tif, TIFFTAG_HOSTCOMPUTER), "Darwin-9.7.0");
  const std::string dt = tagText(tif, TIFFTAG_DATETIME);
  EXPECT_EQ(dt.size(), 19u);
  // year:month:day hour:minute:second, zero-filled
  const std::string shape = "dddd:dd:dd dd:dd:dd";
  ASSERT_EQ(dt.size(), shape.size());
  for (size_t i = 0; i < shape.size(); ++i)
  {
    if (shape[i] == 'd')
      EXPECT_TRUE(dt[i] >= '0' && dt[i] <= '9') << dt;
    else
      EXPECT_EQ(dt[i], shape[i]) << dt;
  }
  const int month = std::stoi(dt.substr(5, 2));
  const int hour = std::stoi(dt.substr(11, 2));
  EXPECT_TRUE(month >= 1 && month <= 12) << dt;
  EXPECT_TRUE(hour >= 0 && hour <= 23) << dt;
  TIFFClose(tif);

  const auto img = PanoprintTest::readTiff(p->outputFile);
  ASSERT_TRUE(img.ok);
  EXPECT_EQ(0, std::memcmp(img.pixels.data(), m->getImageBuffer(), 15));
}

TEST(MosaicTiff, DescriptionUsesRegionFromPropertiesWhenSet)
{
  VLNTest::TempDir dir;
  auto p = std::make_shared<VLNMosaicExportProperties>();
  p->outputFile = dir.file("voi.tif");
  p->sliceNumber = 12;
  const float o[2] = {-37.5f, 1250.0f};
  const float s[2] = {300.0f, 300.0f};
  p->setVOI(o, s);
  auto m = makeMosaic(1, 1);
  EXPECT_EQ(Panoprint::WriteTiff(p, m), 1);
  TIFF* tif = TIFFOpen(p->outputFile.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  EXPECT_EQ(tagText(tif, TIFFTAG_IMAGEDESCRIPTION), " Slice 12 Origin: -37.5, 1250 Micron Size: 300, 300");
  TIFFClose(tif);
  // The properties are unchanged by the write.
  EXPECT_EQ(p->useVoiOrigin, 1);
  EXPECT_EQ(p->useVoiSize, 1);
  EXPECT_EQ(p->useOutputPixelSize, 0);
}

TEST(MosaicTiff, UnwritableFileAndOversizedMosaicAreRefused)
{
  VLNTest::TempDir dir;
  auto p = std::make_shared<VLNMosaicExportProperties>();
  p->outputFile = dir.file("no/such/dir/x.tif");
  testing::internal::CaptureStdout();
  EXPECT_EQ(Panoprint::WriteTiff(p, makeMosaic(2, 2)), -1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Could not open output tiff for writing"), std::string::npos);

  // More bytes than a classic TIFF holds: refused before the buffer is touched
  // (the mosaic claims a size far beyond its one-byte buffer).
  p->outputFile = dir.file("huge.tif");
  auto huge = makeMosaic(1, 1);
  huge->imagePixelSize[0] = 70000;
  huge->imagePixelSize[1] = 70000;
  testing::internal::CaptureStdout();
  EXPECT_EQ(Panoprint::WriteTiff(p, huge), -1);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("4900000000 bytes"), std::string::npos) << out;
  EXPECT_FALSE(DVXFileSystemPath::exists(p->outputFile));
}

TEST(MosaicTiff, ExportToFileFixesTheNameAndReportsFailure)
{
  VLNTest::TempDir dir;
  VLNTest::SyntheticArchiveSpec layout;
  layout.slices = 1;
  const auto truth = VLNTest::writeSyntheticArchive(dir.file("fix.h5"), layout);

  struct Case
  {
    const char* given;
    const char* written;
  } cases[] = {{"a.tif", "a.tif"}, {"a.tiff", "a.tiff"}, {"a.png", "a.png.tif"}, {"a", "a.tif"},
               {"a.TIF", "a.TIF.tif"}};
  for (const Case& c : cases)
  {
    auto p = std::make_shared<VLNMosaicExportProperties>();
    p->inputFile = dir.file("fix.h5");
    p->dataRecordName = "Zeiss Image";
    p->sliceNumber = 1;
    p->outputFile = dir.file(c.given);
    std::shared_ptr<VLNMosaic> mine;
    testing::internal::CaptureStdout();
    const int rc = Panoprint::ExportMosaicToFile(p, mine);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, truth.mosaicWidth * truth.mosaicHeight) << c.given;
    EXPECT_EQ(p->outputFile, dir.file(c.written));
    EXPECT_TRUE(DVXFileSystemPath::exists(dir.file(c.written))) << c.written;
    EXPECT_FALSE(mine) << "the caller's handle stays as it was";
    const auto img = PanoprintTest::readTiff(dir.file(c.written));
    ASSERT_TRUE(img.ok);
    EXPECT_EQ(img.pixels, truth.slice(1).texture);
  }

  // No mosaic: -1 (0 would read as success) and no file.
  auto p = std::make_shared<VLNMosaicExportProperties>();
  p->inputFile = dir.file("fix.h5");
  p->dataRecordName = "Zeiss Image";
  p->sliceNumber = 7;
  p->outputFile = dir.file("none");
  testing::internal::CaptureStdout();
  EXPECT_EQ(Panoprint::ExportMosaicToFile(p, std::shared_ptr<VLNMosaic>()), -1);
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(DVXFileSystemPath::exists(dir.file("none.tif")));
}

// The resolution is what the pixel size gives, in pixels per centimetre, or none.
TEST(MosaicTiff, ResolutionIsThePixelSize)
{
  struct Case
  {
    float scaleX, scaleY; // microns per pixel
    bool present;
    double x, y;          // pixels per centimetre
  } cases[] = {
      {0.37f, 0.37f, true, 10000.0 / 0.37, 10000.0 / 0.37},
      {0.5f, 0.25f, true, 20000.0, 40000.0},
      {2.5f, 2.5f, true, 4000.0, 4000.0},
      {0.0f, 0.0f, false, 0.0, 0.0},
      {std::nanf(""), 0.5f, false, 0.0, 0.0},
      // 1e11 and 1e34 pixels per centimetre: more than a 32-bit ratio holds, which
      // libtiff would write as 4294967295/0.
      {1.0e-7f, 0.5f, false, 0.0, 0.0},
      {0.5f, 1.0e-30f, false, 0.0, 0.0},
      {2.5e-6f, 2.5e-6f, true, 4.0e9, 4.0e9},
  };
  VLNTest::TempDir dir;
  for (const Case& c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.scaleX << " x " << c.scaleY << " um/px");
    auto p = std::make_shared<VLNMosaicExportProperties>();
    p->outputFile = dir.file("r.tif");
    auto m = makeMosaic(4, 3);
    m->scaling[0] = c.scaleX;
    m->scaling[1] = c.scaleY;
    ASSERT_EQ(Panoprint::WriteTiff(p, m), 12);
    const PanoprintTest::TiffResolution r = PanoprintTest::readResolution(p->outputFile);
    EXPECT_EQ(r.present, c.present);
    if (c.present)
    {
      EXPECT_NEAR(r.x, c.x, c.x * 1e-6);
      EXPECT_NEAR(r.y, c.y, c.y * 1e-6);
      EXPECT_EQ(r.unit, RESUNIT_CENTIMETER);
    }
  }
}

// What a pixel size gives as a resolution a TIFF file can hold; the rest is refused with
// the pixel size and the resolution it would give.
TEST(MosaicTiff, APixelSizeWithoutATiffResolutionIsNamed)
{
  EXPECT_EQ(VLNMosaicTiff::resolutionProblem(0.37, 0.5), "");
  EXPECT_EQ(VLNMosaicTiff::resolutionProblem(2.5e-6, 2.5e-6), "");
  EXPECT_EQ(VLNMosaicTiff::resolutionProblem(1.0e12, 1.0e12), "");
  const struct
  {
    double x, y;
    const char* line;
  } cases[] = {
      {1.0e-7, 0.5, "its pixel size in x 1e-07 um gives a resolution of 1e+11 pixels per centimetre, which a TIFF "
                    "file cannot hold (1/4294967295 to 4294967295)"},
      {0.5, 1.0e-30, "its pixel size in y 1e-30 um gives a resolution of 1e+34 pixels per centimetre"},
      {0.5, 1.0e14, "its pixel size in y 1e+14 um gives a resolution of 1e-10 pixels per centimetre"},
      {0.0, 0.5, "its pixel size in x 0 um is not a finite number above 0"},
  };
  for (const auto& c : cases)
  {
    const std::string why = VLNMosaicTiff::resolutionProblem(c.x, c.y);
    EXPECT_NE(why.find(c.line), std::string::npos) << c.x << " x " << c.y << ": " << why;
  }
}

namespace
{
// Files written by this process stop at `bytes` while alive, as on a disk that fills:
// writes past it fail with "File too large" instead of raising SIGXFSZ.
class FileSizeLimit
{
public:
  explicit FileSizeLimit(rlim_t bytes)
  {
    m_Handler = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &m_Saved);
    rlimit limit = m_Saved;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit()
  {
    setrlimit(RLIMIT_FSIZE, &m_Saved);
    std::signal(SIGXFSZ, m_Handler);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
  rlimit m_Saved{};
  void (*m_Handler)(int) = SIG_DFL;
};

// Standard output into a pipe while alive, which no file-size limit cuts short.
class PipedStdout
{
public:
  PipedStdout()
  {
    std::fflush(stdout);
    if (pipe(m_Pipe) == 0)
    {
      m_Saved = dup(1);
      dup2(m_Pipe[1], 1);
    }
  }
  ~PipedStdout() { text(); }
  PipedStdout(const PipedStdout&) = delete;
  PipedStdout& operator=(const PipedStdout&) = delete;
  // What was written, once; standard output is back afterwards.
  std::string text()
  {
    if (m_Saved >= 0)
    {
      std::cout.flush();
      std::fflush(stdout);
      dup2(m_Saved, 1);
      close(m_Saved);
      close(m_Pipe[1]);
      m_Saved = -1;
      char buffer[4096];
      ssize_t n = 0;
      while ((n = read(m_Pipe[0], buffer, sizeof buffer)) > 0)
      {
        m_Text.append(buffer, size_t(n));
      }
      close(m_Pipe[0]);
    }
    return m_Text;
  }

private:
  int m_Pipe[2] = {-1, -1};
  int m_Saved = -1;
  std::string m_Text;
};
} // namespace

// A file the disk takes only part of is not left behind as the slice: the write is
// refused, the line names the file and the reason, and the cut file is removed.
TEST(MosaicTiff, AFileThatCannotBeWrittenWholeIsRemoved)
{
  VLNTest::TempDir dir;
  auto p = std::make_shared<VLNMosaicExportProperties>();
  p->outputFile = dir.file("cut.tif");
  {
    // The header and a part of the strip fit, the rest does not.
    PipedStdout piped;
    {
      FileSizeLimit limit(4096);
      EXPECT_EQ(Panoprint::WriteTiff(p, makeMosaic(200, 100)), -1);
    }
    const std::string out = piped.text();
    EXPECT_NE(out.find("Could not write tiff " + p->outputFile + " whole (File too large); the part written was removed"),
              std::string::npos)
        << out;
  }
  EXPECT_FALSE(DVXFileSystemPath::exists(p->outputFile));

  // Not even the header fits: the file the open made is removed too.
  {
    PipedStdout piped;
    {
      FileSizeLimit limit(4);
      EXPECT_EQ(Panoprint::WriteTiff(p, makeMosaic(20, 10)), -1);
    }
    const std::string out = piped.text();
    EXPECT_NE(out.find("Could not write tiff " + p->outputFile + " whole (File too large)"), std::string::npos) << out;
  }
  EXPECT_FALSE(DVXFileSystemPath::exists(p->outputFile));

  // A file that cannot be opened at all is another's: it stays as it was.
  p->outputFile = dir.file("kept.tif");
  ASSERT_EQ(Panoprint::WriteTiff(p, makeMosaic(4, 3)), 12);
  ASSERT_EQ(chmod(p->outputFile.c_str(), 0444), 0);
  if (geteuid() != 0)
  {
    testing::internal::CaptureStdout();
    EXPECT_EQ(Panoprint::WriteTiff(p, makeMosaic(5, 5)), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(PanoprintTest::readTiff(p->outputFile).ok);
  }
}
