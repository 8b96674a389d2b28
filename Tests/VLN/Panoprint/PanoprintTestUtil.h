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

// The resolution tags of a TIFF file: present only when all three are.
struct TiffResolution
{
  bool present = false;
  float x = 0.0f; // pixels per unit
  float y = 0.0f;
  uint16_t unit = 0;
};

inline TiffResolution readResolution(const std::string& path)
{
  TiffResolution r;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr)
  {
    return r;
  }
  r.present = TIFFGetField(tif, TIFFTAG_XRESOLUTION, &r.x) == 1 && TIFFGetField(tif, TIFFTAG_YRESOLUTION, &r.y) == 1 &&
              TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &r.unit) == 1;
  TIFFClose(tif);
  return r;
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

// A stack of 7 slices, each the slice before turned about a centre of its own (centres
// 2190 to 3950 pixels outside the mosaic, angles 0.0122 to 0.0144 rad), its true
// rotations stored as the rotation registration stores them: 4 x 4 tiles of 200 x 160
// pixels (a 680 x 544 mosaic) at 0.37 um/px, the frame origin off the micron grid. The
// cut kStackCut* (pixels of the mosaic) stays within reach of every slice's padding.
// Rotations about different centres do not commute: composed in the other order, the
// export would put slices 3 to 7 1.2 to 2.0 pixels off slice 1.
inline VLNTest::SyntheticArchiveSpec turnedStackLayout()
{
  VLNTest::SyntheticArchiveSpec layout;
  layout.slices = 7;
  layout.nx = 4;
  layout.ny = 4;
  layout.tileWidth = 200;
  layout.tileHeight = 160;
  layout.scale = 0.37f;
  layout.originX = 1234.567;
  layout.originY = 876.321;
  layout.texture.octaves = 3; // smooth enough for linear interpolation and a sub-pixel fit
  layout.storePlantedRotations = true;
  // Angle, and centre in pixels of the mosaic.
  const double turns[6][3] = {{0.0144, 2866, 112},   {0.0144, -3148, 240}, {-0.0124, 169, -2672},
                              {-0.0143, -2272, 72},  {-0.014, 155, 4494},  {-0.0122, 3194, 306}};
  for (const auto& t : turns)
  {
    VLNTest::PlantedRotation r;
    r.angleRadians = t[0];
    r.centreX = layout.originX + t[1] * layout.scale;
    r.centreY = layout.originY + t[2] * layout.scale;
    layout.rotations.push_back(r);
  }
  return layout;
}

const int kStackCutX = 100, kStackCutY = 80, kStackCutW = 480, kStackCutH = 384;

// The point p turned by the rotations of slices 2 .. k of the truth (k = slice's index
// + 1), as the export must compose them to carry slice 1's frame into slice k's: slice
// 2's rotation first, slice k's last. With firstSliceFirst false the other order.
inline void composedTurn(const VLNTest::SyntheticArchiveTruth& truth, size_t k, bool firstSliceFirst, double& x,
                         double& y)
{
  for (size_t i = 1; i <= k; ++i)
  {
    const VLNTest::SyntheticSlice& s = truth.slices[firstSliceFirst ? i : k + 1 - i];
    const double dx = x - s.centreX, dy = y - s.centreY;
    const double c = std::cos(s.angleRadians), n = std::sin(s.angleRadians);
    x = s.centreX + c * dx - n * dy;
    y = s.centreY + n * dx + c * dy;
  }
}

// How far, in pixels, the corners of the cut land apart under the two orders of
// composition for the slice at index k: what a reversed order would cost that slice.
inline double orderDifference(const VLNTest::SyntheticArchiveTruth& truth, size_t k)
{
  double worst = 0.0;
  for (int corner = 0; corner < 4; ++corner)
  {
    const double x = truth.originX + (kStackCutX + (corner % 2) * kStackCutW) * double(truth.scaleX);
    const double y = truth.originY + (kStackCutY + (corner / 2) * kStackCutH) * double(truth.scaleY);
    double ax = x, ay = y, bx = x, by = y;
    composedTurn(truth, k, true, ax, ay);
    composedTurn(truth, k, false, bx, by);
    worst = std::max(worst, std::hypot((ax - bx) / truth.scaleX, (ay - by) / truth.scaleY));
  }
  return worst;
}

// The shift (dx, dy), in pixels, by which `moved` shows `reference` over the patch
// [x0, x0 + w) x [y0, y0 + h): moved(p) = reference(p + d), fitted to a hundredth of a
// pixel by Gauss-Newton on the linearly interpolated reference. False when the images
// differ in size or the fit leaves the reference.
inline bool patchShift(const TiffImage& moved, const TiffImage& reference, int x0, int y0, int w, int h,
                       double& dx, double& dy)
{
  dx = dy = 0.0;
  if (!moved.ok || !reference.ok || moved.width != reference.width || moved.height != reference.height)
  {
    return false;
  }
  const int W = int(reference.width), H = int(reference.height);
  auto value = [&](double x, double y) {
    const int u = int(std::floor(x)), v = int(std::floor(y));
    const double fu = x - u, fv = y - v;
    auto at = [&](int uu, int vv) { return double(reference.at(uint32_t(uu), uint32_t(vv))); };
    return (at(u, v) * (1 - fu) + at(u + 1, v) * fu) * (1 - fv) + (at(u, v + 1) * (1 - fu) + at(u + 1, v + 1) * fu) * fv;
  };
  for (int iteration = 0; iteration < 30; ++iteration)
  {
    if (x0 + dx < 2 || y0 + dy < 2 || x0 + w + dx > W - 3 || y0 + h + dy > H - 3)
    {
      return false;
    }
    double a = 0, b = 0, c = 0, ex = 0, ey = 0;
    for (int y = y0; y < y0 + h; ++y)
    {
      for (int x = x0; x < x0 + w; ++x)
      {
        const double px = x + dx, py = y + dy;
        const double gx = 0.5 * (value(px + 1, py) - value(px - 1, py));
        const double gy = 0.5 * (value(px, py + 1) - value(px, py - 1));
        const double r = moved.at(uint32_t(x), uint32_t(y)) - value(px, py);
        a += gx * gx;
        b += gx * gy;
        c += gy * gy;
        ex += gx * r;
        ey += gy * r;
      }
    }
    const double det = a * c - b * b;
    if (!(det > 0))
    {
      return false;
    }
    const double sx = (c * ex - b * ey) / det, sy = (a * ey - b * ex) / det;
    dx += sx;
    dy += sy;
    if (std::hypot(sx, sy) < 1e-4)
    {
      break;
    }
  }
  return true;
}

// The largest shift, in pixels, of `moved` against `reference` over a 3 x 3 grid of
// patches that keeps 12 pixels from the border: a shift or a turn left between two
// exported slices shows in it. A negative value when some patch could not be fitted.
inline double largestShift(const TiffImage& moved, const TiffImage& reference)
{
  const int margin = 12;
  const int w = (int(reference.width) - 2 * margin) / 3, h = (int(reference.height) - 2 * margin) / 3;
  double worst = 0.0;
  for (int j = 0; j < 3; ++j)
  {
    for (int i = 0; i < 3; ++i)
    {
      double dx = 0.0, dy = 0.0;
      if (!patchShift(moved, reference, margin + i * w, margin + j * h, w, h, dx, dy))
      {
        return -1.0;
      }
      worst = std::max(worst, std::hypot(dx, dy));
    }
  }
  return worst;
}

// Gives a slice the frame (x0, y0)-(x1, y1) in microns at the given microns per pixel
// as an import stores a slice whose tiles were cropped: the slice's centre, size and
// pixel size, its tiles moved with the frame's corner, and each tile's
// "ImageWidth"/"ImageHeight" those of a microscope tile that reaches across the frame
// with its grid. Every program can then use the slice (its tiles lie in its frame and
// cover its size), and the frame is the one a test wants.
inline bool frameSlice(ArchiveSurgery& s, int slice, double x0, double y0, double x1, double y1, float scale)
{
  const std::string g = "/Data/" + std::to_string(slice);
  float centre[2] = {0.0f, 0.0f}, size[2] = {0.0f, 0.0f};
  int32_t grid[2] = {0, 0};
  const char* centreNames[2] = {"ImageCoordinateU", "ImageCoordinateV"};
  if (!s.ok() || H5Lite::readScalarAttribute(s.id(), g, "ScaleWidth", size[0]) < 0 ||
      H5Lite::readScalarAttribute(s.id(), g, "ScaleHeight", size[1]) < 0 ||
      H5Lite::readScalarAttribute(s.id(), g, centreNames[0], centre[0]) < 0 ||
      H5Lite::readScalarAttribute(s.id(), g, centreNames[1], centre[1]) < 0 ||
      H5Lite::readScalarAttribute(s.id(), g, "ImageCountU", grid[0]) < 0 ||
      H5Lite::readScalarAttribute(s.id(), g, "ImageCountV", grid[1]) < 0 || grid[0] < 1 || grid[1] < 1)
  {
    return false;
  }
  const double shift[2] = {x0 - (double(centre[0]) - 0.5 * double(size[0])),
                           y0 - (double(centre[1]) - 0.5 * double(size[1]))};
  const int32_t microscope[2] = {int32_t(std::ceil((x1 - x0) / scale / grid[0])),
                                 int32_t(std::ceil((y1 - y0) / scale / grid[1]))};
  for (int t = 0; t < grid[0] * grid[1]; ++t)
  {
    const std::string tile = g + "/" + std::to_string(t) + "/Zeiss Image";
    for (int k = 0; k < 2; ++k)
    {
      float at = 0.0f;
      if (H5Lite::readScalarAttribute(s.id(), tile, centreNames[k], at) < 0 ||
          !s.setFloat(tile, centreNames[k], float(double(at) + shift[k])))
      {
        return false;
      }
    }
    if (!s.setInt(tile, "ImageWidth", microscope[0]) || !s.setInt(tile, "ImageHeight", microscope[1]))
    {
      return false;
    }
  }
  return s.setFloat(g, "ImageCoordinateU", float(0.5 * (x0 + x1))) &&
         s.setFloat(g, "ImageCoordinateV", float(0.5 * (y0 + y1))) && s.setFloat(g, "ScaleWidth", float(x1 - x0)) &&
         s.setFloat(g, "ScaleHeight", float(y1 - y0)) && s.setFloat(g, "ScaleFactorForWidth", scale) &&
         s.setFloat(g, "ScaleFactorForHeight", scale) &&
         s.setInt(g, "ImageWidth", static_cast<int32_t>((x1 - x0) / scale)) &&
         s.setInt(g, "ImageHeight", static_cast<int32_t>((y1 - y0) / scale));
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
