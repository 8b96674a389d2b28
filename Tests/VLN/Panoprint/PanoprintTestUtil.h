// Helpers of the Panoprint tests: archive surgery with plain HDF5 calls, reading a TIFF
// back with libtiff, capturing the logger and running the command-line program.
#ifndef VLN_TESTS_PANOPRINT_PANOPRINTTESTUTIL_H
#define VLN_TESTS_PANOPRINT_PANOPRINTTESTUTIL_H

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
