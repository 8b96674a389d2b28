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

// A slice's stored rotation: its angle (radians) about its centre of rotation (microns).
struct SliceTurn
{
  double angle = 0.0;
  double cx = 0.0;
  double cy = 0.0;
};

// Stores the turn in the slice's attributes, as the rotation registration would.
inline bool plantSliceTurn(const std::string& archive, int slice, const SliceTurn& turn)
{
  ArchiveSurgery s(archive);
  const std::string g = "/Data/" + std::to_string(slice);
  return s.ok() && s.setFloat(g, "RotationAngleRadians", float(turn.angle)) &&
         s.setFloat(g, "CenterOfRotationX", float(turn.cx)) && s.setFloat(g, "CenterOfRotationY", float(turn.cy));
}

// Where an export of the last slice of `turns` reads its pixel for the output point
// (x, y): each turn is R(p) = Rot(a) (p - c) + c, and the first slice's rotation is
// applied last: R1(R2(... Rk(p))). With firstSliceLast false the other order,
// Rk(... R2(R1(p))). Written out here, apart from the toolkit the export uses.
inline void turnedPoint(const std::vector<SliceTurn>& turns, bool firstSliceLast, double x, double y, double& tx,
                        double& ty)
{
  tx = x;
  ty = y;
  for (size_t i = 0; i < turns.size(); ++i)
  {
    const SliceTurn& t = turns[firstSliceLast ? turns.size() - 1 - i : i];
    const double dx = tx - t.cx, dy = ty - t.cy;
    tx = std::cos(t.angle) * dx - std::sin(t.angle) * dy + t.cx;
    ty = std::sin(t.angle) * dx + std::cos(t.angle) * dy + t.cy;
  }
}

// How far an exported cut of a turned slice is from the outside computation: the cut is
// w x h pixels from pixel (x, y) of the slice mosaic (whose texture the truth holds), and
// was assembled over the cut padded by padding x its size; every output pixel should be
// the texture linearly interpolated at its turned point and rounded. Only pixels whose
// turned point lies a pixel or more inside the assembled part are compared.
struct TurnedCutCheck
{
  size_t compared = 0;
  size_t off = 0;           // differing from the outside computation by more than 1
  size_t offOtherOrder = 0; // ... from the same computation with the turns in the other order
  int worst = 0;            // the largest difference from the outside computation
};

inline TurnedCutCheck checkTurnedCut(const TiffImage& img, const VLNTest::SyntheticArchiveTruth& truth,
                                     const std::vector<uint8_t>& texture, const std::vector<SliceTurn>& turns,
                                     int x, int y, int w, int h, double padding)
{
  TurnedCutCheck c;
  if (!img.ok || int(img.width) != w || int(img.height) != h)
  {
    c.off = size_t(w) * size_t(h);
    return c;
  }
  const int W = truth.mosaicWidth, H = truth.mosaicHeight;
  const double sx = truth.scaleX, sy = truth.scaleY;
  const double lowX = std::max(0.0, x - 0.5 * padding * w) + 1.0;
  const double lowY = std::max(0.0, y - 0.5 * padding * h) + 1.0;
  const double highX = std::min(W - 1.0, x + w + 0.5 * padding * w - 1.0) - 1.0;
  const double highY = std::min(H - 1.0, y + h + 0.5 * padding * h - 1.0) - 1.0;
  // Linear interpolation at mosaic pixel (u, v), rounded; -1 outside the compared part.
  auto sample = [&](bool firstSliceLast, int i, int j) {
    double px = 0.0, py = 0.0;
    turnedPoint(turns, firstSliceLast, truth.originX + (x + i) * sx, truth.originY + (y + j) * sy, px, py);
    const double u = (px - truth.originX) / sx, v = (py - truth.originY) / sy;
    if (!(u >= lowX && u <= highX && v >= lowY && v <= highY))
    {
      return -1;
    }
    const int u0 = int(std::floor(u)), v0 = int(std::floor(v));
    const double fu = u - u0, fv = v - v0;
    auto at = [&](int uu, int vv) { return double(texture[size_t(vv) * size_t(W) + size_t(uu)]); };
    const double top = at(u0, v0) * (1.0 - fu) + at(u0 + 1, v0) * fu;
    const double bottom = at(u0, v0 + 1) * (1.0 - fu) + at(u0 + 1, v0 + 1) * fu;
    return int(std::floor(top * (1.0 - fv) + bottom * fv + 0.5));
  };
  for (int j = 0; j < h; ++j)
  {
    for (int i = 0; i < w; ++i)
    {
      const int want = sample(true, i, j);
      const int other = sample(false, i, j);
      if (want < 0 || other < 0)
      {
        continue;
      }
      const int got = img.at(uint32_t(i), uint32_t(j));
      ++c.compared;
      c.worst = std::max(c.worst, std::abs(got - want));
      c.off += std::abs(got - want) > 1 ? 1 : 0;
      c.offOtherOrder += std::abs(got - other) > 1 ? 1 : 0;
    }
  }
  return c;
}

// Slices 1 to 3 of 3 x 2 tiles of 200 x 160 pixels (a 520 x 288 mosaic at 0.5 um/px);
// slice 1 is not turned, slices 2 and 3 by their turns of the row. The cut is 320 x 160
// pixels from pixel (100, 64): paddings of 0.4 and 0.25 of it are whole pixels.
struct TurnOrderRow
{
  const char* name;
  SliceTurn second;
  SliceTurn third;
  bool ordersDiffer; // rotations about one point commute; about two they do not
};

inline VLNTest::SyntheticArchiveSpec turnOrderLayout()
{
  VLNTest::SyntheticArchiveSpec layout;
  layout.slices = 3;
  layout.tileWidth = 200;
  layout.tileHeight = 160;
  return layout;
}

const int kTurnCutX = 100, kTurnCutY = 64, kTurnCutW = 320, kTurnCutH = 160;

// The rows about the slice centre (cx, cy) of the layout: one shared centre, and a centre
// of its own for each slice, 80 microns apart, so that the two orders part by about 2 pixels.
inline std::vector<TurnOrderRow> turnOrderRows(double cx, double cy)
{
  return {{"one centre for both slices", {0.12, cx, cy}, {-0.1, cx, cy}, false},
          {"a centre for each slice", {0.12, cx, cy - 40.0}, {-0.1, cx, cy + 40.0}, true}};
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
