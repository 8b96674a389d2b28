// Helpers of the Panoprint tests: archive surgery with plain HDF5 calls, reading a TIFF
// back with libtiff, capturing the logger, running the command-line program and the
// mosaic sizes that cover every fraction of a pixel of the export's padding.
#ifndef VLN_TESTS_PANOPRINT_PANOPRINTTESTUTIL_H
#define VLN_TESTS_PANOPRINT_PANOPRINTTESTUTIL_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <hdf5.h>
#include <sys/wait.h>
#include <tiffio.h>

#include "DVX/DVXLogger.h"
#include "Support/Archives/ArchiveSurgery.h"
#include "Support/Archives/SyntheticArchive.h"
#include "Support/Process.h"
#include "VLN/ZeissMetaData/H5LiteScalar.h"

namespace PanoprintTest
{

using ArchiveSurgery = VLNTest::ArchiveSurgery;

struct TiffImage
{
  bool ok = false;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
  uint8_t at(uint32_t x, uint32_t y) const { return pixels[size_t(y) * width + x]; }
};

// Reads an 8-bit grey TIFF (any strip layout) with libtiff.
inline TiffImage readTiff(const std::string& path)
{
  TiffImage img;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr)
  {
    return img;
  }
  uint16_t bps = 0, spp = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &img.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &img.height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  if (bps == 8 && spp == 1)
  {
    img.pixels.resize(size_t(img.width) * img.height);
    img.ok = true;
    for (uint32_t row = 0; row < img.height; ++row)
    {
      if (TIFFReadScanline(tif, img.pixels.data() + size_t(row) * img.width, row, 0) < 0)
      {
        img.ok = false;
        break;
      }
    }
  }
  TIFFClose(tif);
  return img;
}

using VLNTest::readFile;

// Sends the process logger to a file until text() (which closes it and returns what
// was logged) or the end of the object.
class LogCapture
{
public:
  explicit LogCapture(const std::string& path) : m_Path(path)
  {
    DVXLogger::instance()->open(path, std::ios::trunc);
  }
  ~LogCapture() { DVXLogger::instance()->close(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::string text()
  {
    DVXLogger::instance()->close();
    return readFile(m_Path);
  }

private:
  std::string m_Path;
};

struct RunResult
{
  int exitCode = -1;
  std::string output; // standard output and standard error together
};

// Runs a built program of the suite with arguments (each quoted for the shell).
inline RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                            const std::string& outputFile)
{
  std::string cmd = VLNTest::shellQuote(VLNTest::programPath(program));
  for (const std::string& a : args)
  {
    cmd += " " + VLNTest::shellQuote(a);
  }
  cmd += " > " + VLNTest::shellQuote(outputFile) + " 2>&1";
  RunResult r;
  const int status = std::system(cmd.c_str());
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.output = readFile(outputFile);
  return r;
}

// One-slice layouts, 3 x 2 tiles at 20 % overlap, whose mosaics put the export's padding
// (0.2 of the region on each side: 0.2 * W pixels for W pixels) at every fifth of a pixel
// on both axes; fractionX and fractionY say which. Among them a 3 x 2 grid of 161 x 121
// tiles (a 419 x 218 mosaic), and scales such as a microscope gives, whose micron values
// carry float error, at an origin off the micron grid.
struct PaddingLayout
{
  int tileWidth;
  int tileHeight;
  double fractionX;
  double fractionY;
  float scale = 0.5f;
  VLNTest::SyntheticArchiveSpec archiveLayout() const
  {
    VLNTest::SyntheticArchiveSpec layout;
    layout.slices = 1;
    layout.tileWidth = tileWidth;
    layout.tileHeight = tileHeight;
    layout.scale = scale;
    if (scale != 0.5f)
    {
      layout.originX = 1234.567;
      layout.originY = 2222.123;
    }
    return layout;
  }
  std::string name() const
  {
    std::ostringstream os;
    os << tileWidth << " x " << tileHeight << " tiles at " << scale << " um/px";
    return os.str();
  }
};

inline std::vector<PaddingLayout> paddingLayouts()
{
  return {{33, 32, 0.0, 0.6},         {31, 36, 0.2, 0.0},          {37, 33, 0.4, 0.8},
          {30, 31, 0.6, 0.2},         {32, 37, 0.8, 0.4},          {161, 121, 0.8, 0.6},
          {31, 36, 0.2, 0.0, 0.3225f}, {37, 33, 0.4, 0.8, 1.3f},    {161, 121, 0.8, 0.6, 0.37f}};
}

// Fraction of a pixel that the padding of a region of this many pixels ends in.
inline double paddingFraction(int pixels)
{
  const double padding = 0.2 * pixels;
  return padding - std::floor(padding);
}

// The w x h block at (x, y) of an image `width` pixels wide.
inline std::vector<uint8_t> block(const std::vector<uint8_t>& image, int width, int x, int y, int w, int h)
{
  std::vector<uint8_t> out;
  out.reserve(size_t(w) * size_t(h));
  for (int row = y; row < y + h; ++row)
  {
    const auto first = image.begin() + std::ptrdiff_t(size_t(row) * width + x);
    out.insert(out.end(), first, first + w);
  }
  return out;
}

// Pixels in which two images of the same size differ (all of them when the sizes differ).
inline size_t differingPixels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
  if (a.size() != b.size())
  {
    return std::max(a.size(), b.size());
  }
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i)
  {
    n += a[i] != b[i];
  }
  return n;
}

inline size_t countOf(const std::string& text, const std::string& what)
{
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
  {
    ++n;
  }
  return n;
}

} // namespace PanoprintTest

#endif
