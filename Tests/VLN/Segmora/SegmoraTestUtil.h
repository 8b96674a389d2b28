// Helpers of the segmentation tests: a temporary directory per test, small
// TIFF files written and read with libtiff, and running the Segmora program.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <tiffio.h>

#include "Support/Process.h"
#include "Support/TempDir.h"

namespace SegmoraTestUtil
{

using TempDir = VLNTest::TempDir;
using VLNTest::readFile;

inline bool fileExists(const std::string& path)
{
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// An 8-bit TIFF with `samples` samples per pixel (1 grey, 3 RGB), one strip.
inline bool writeTiff(const std::string& path, int width, int height, int samples,
                      const std::vector<std::uint8_t>& pixels, int orientation = ORIENTATION_TOPLEFT)
{
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif)
  {
    return false;
  }
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(height));
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, samples == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
  const tmsize_t bytes = static_cast<tmsize_t>(width) * height * samples;
  std::vector<std::uint8_t> copy(pixels);
  const bool ok = TIFFWriteEncodedStrip(tif, 0, copy.data(), bytes) == bytes;
  TIFFClose(tif);
  return ok;
}

// Pixels of an 8-bit single-sample TIFF in stored order; empty on failure.
inline std::vector<std::uint8_t> readGreyTiff(const std::string& path, int* width = nullptr, int* height = nullptr)
{
  std::vector<std::uint8_t> pixels;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif)
  {
    return pixels;
  }
  std::uint32_t w = 0, h = 0;
  std::uint16_t bps = 0, spp = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  if (bps == 8 && spp == 1)
  {
    pixels.resize(static_cast<size_t>(w) * h);
    std::vector<std::uint8_t> row(TIFFScanlineSize(tif));
    for (std::uint32_t y = 0; y < h; ++y)
    {
      if (TIFFReadScanline(tif, row.data(), y) < 0)
      {
        pixels.clear();
        break;
      }
      std::copy(row.begin(), row.begin() + w, pixels.begin() + static_cast<size_t>(y) * w);
    }
  }
  TIFFClose(tif);
  if (width)
  {
    *width = static_cast<int>(w);
  }
  if (height)
  {
    *height = static_cast<int>(h);
  }
  return pixels;
}

// FNV-1a digest of the bytes, to compare an image with one recorded earlier.
inline std::uint64_t digest(const std::vector<std::uint8_t>& bytes)
{
  std::uint64_t h = 14695981039346656037ull;
  for (std::uint8_t b : bytes)
  {
    h ^= b;
    h *= 1099511628211ull;
  }
  return h;
}

using RunResult = VLNTest::ProcessResult;

// Runs the built Segmora program in directory `cwd` with the arguments.
inline RunResult runSegmora(const std::vector<std::string>& args, const std::string& cwd)
{
  std::string command = "cd " + VLNTest::shellQuote(cwd) + " && " + VLNTest::shellQuote(VLNTest::programPath("Segmora"));
  for (const std::string& a : args)
  {
    command += " " + VLNTest::shellQuote(a);
  }
  return VLNTest::runCommand(command + " 2>&1");
}

inline std::string programPath() { return VLNTest::programPath("Segmora"); }

} // namespace SegmoraTestUtil
