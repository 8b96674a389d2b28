// Mosaic engine: tile assembly over a region of interest, the mosaic TIFF writer and
// the working volume of a slice range.
#include "VLN/Panoprint/Panoprint.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <limits>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "DVX/DVXFileSystemPath.h"
#include "DVX/DVXLogger.h"
#include "DVX/H5DVXDataFile.h"
#include "DVX/H5DVXUtilities.h"
#include "DVX/H5Image.h"
#include "DVX/H5Lite.h"
#include "DVX/H5Utilities.h"
#include "DVX/IDataFile.h"
#include "DVX/IDataDimension.h"
#include "DVX/IDataModel.h"
#include "DVX/IDataRecord.h"
#include "DVX/IDVXArray.h"
#include "VLN/Panoprint/PanoprintLog.h"
#include "VLN/Panoprint/PanoprintTileCopy.h"
#include "VLN/SliceModel/VLNFrame.h"
#include "VLN/SliceModel/VLNMosaic.h"
#include "VLN/SliceModel/VLNMosaicTiff.h"
#include "VLN/SliceModel/VLNPixelGrid.h"
#include "VLN/SliceModel/VLNSliceChecks.h"
#include "VLN/SliceModel/VLNSliceInfo.h"
#include "VLN/Alignment/VLNTileLevels.h"
#include "VLN/ZeissMetaData/H5LiteScalar.h"
#include "VLN/ZeissMetaData/VLNLogTime.h"

namespace
{

// The most that an export adds around its region, as a fraction of the region's size
// (the Panoprint command line pads by 0.4, Panodesk by 0.25): no image of a slice is
// larger than its tiles can fill with this around them.
const double kLargestPadding = 0.4;

std::string sliceGroupPath(const std::string& dataRoot, int sliceNumber)
{
  return "/" + dataRoot + std::to_string(sliceNumber);
}

// One tile of the grid walk: its place in the walk, its index and its row.
struct SnakeStep
{
  int64_t position;
  int64_t tile;
  int64_t row;
};

// The tiles in the order of the snake walk over a grid nx wide: rows from the
// top, even rows left to right, odd rows right to left (tile indices run in
// snake order, so walk position i of an odd row r is tile nx (2r + 1) - i - 1).
std::vector<SnakeStep> snakeWalk(const std::vector<int64_t>& tiles, int64_t nx)
{
  std::vector<SnakeStep> walk;
  walk.reserve(tiles.size());
  for (int64_t t : tiles)
  {
    const int64_t row = t / nx;
    walk.push_back(SnakeStep{row % 2 == 1 ? nx * (2 * row + 1) - t - 1 : t, t, row});
  }
  std::sort(walk.begin(), walk.end(),
            [](const SnakeStep& a, const SnakeStep& b) { return a.position < b.position; });
  return walk;
}

// The four numbers of the TIFF description, printed like a default stream prints a double.
std::string pair(float a, float b)
{
  std::ostringstream os;
  os << static_cast<double>(a) << ", " << static_cast<double>(b);
  return os.str();
}

// A value as the lines name it: all the digits a float holds, and "nan"/"inf" as such.
std::string number(double value)
{
  std::ostringstream os;
  os.precision(9);
  os << value;
  return os.str();
}

// The line for a slice whose stored values or tiles cannot be used, in the words of
// VLNSliceChecks.
std::string cannotBeUsed(int slice, const std::string& why)
{
  return "Slice " + std::to_string(slice) + " cannot be used: " + why;
}

// The line for a slice whose values are usable but whose region makes no image.
std::string noMosaic(int slice, const std::string& why)
{
  return logTime() + "Slice " + std::to_string(slice) + ": no mosaic: " + why;
}

// One tile as its dataset stores it: where the walk visits it, its image's size and
// its aligned centre.
struct StoredTile
{
  SnakeStep step;
  std::string path;
  int64_t width = 0;
  int64_t height = 0;
  double u = 0.0;
  double v = 0.0;
};

// Reads slice info->sliceNumber and checks what a mosaic of it needs with the shared
// slice check (VLNSliceChecks::unusableSlice), before anything is sized from it. With a
// null record only the slice's own values are read. "" when all hold, with the tiles in
// the order of the walk and the largest of their covers (VLNSliceChecks::tileCover);
// else the line that names what does not.
std::string readUsableSlice(hid_t fileId, const IDataModel::Pointer& model, const IDataRecord::Pointer& record,
                            VLNSliceInfo::Pointer info, std::vector<StoredTile>& tiles, int64_t largestTile[2])
{
  tiles.clear();
  largestTile[0] = largestTile[1] = 0;
  const int slice = info->sliceNumber;
  std::vector<VLNSliceChecks::TileFacts> facts;
  const std::string why =
      VLNSliceChecks::unusableSlice(fileId, sliceGroupPath(model->getDataRoot(), slice), model, record, info, &facts);
  if (!why.empty() || !record)
  {
    return why;
  }
  int grid[2] = {0, 0};
  info->getTilesXY(grid);
  std::vector<int64_t> indices;
  for (const VLNSliceChecks::TileFacts& f : facts)
  {
    indices.push_back(f.index);
  }
  const std::vector<SnakeStep> walk = snakeWalk(indices, grid[0]);
  for (const SnakeStep& step : walk)
  {
    // The facts are in index order, one per tile 0 .. n - 1.
    const VLNSliceChecks::TileFacts& f = facts[static_cast<size_t>(step.tile)];
    StoredTile tile;
    tile.step = step;
    tile.path = f.path;
    tile.width = f.width;
    tile.height = f.height;
    tile.u = f.u;
    tile.v = f.v;
    largestTile[0] = std::max(largestTile[0], f.coverWidth);
    largestTile[1] = std::max(largestTile[1], f.coverHeight);
    tiles.push_back(tile);
  }
  return std::string();
}

// The pixels of one axis of a region: its size in microns and the pixel count by the one
// rule, or the given pixel count; why that is no image of the slice, or "".
struct Axis
{
  const char* sizeName;   // "width" or "height"
  int grid;               // tiles along it
  int64_t largestTile;    // pixels: the largest of the tiles' covers
  double scale;           // microns per pixel
};

std::string regionProblem(const Axis& a, const std::string& what, double microns, bool givenPixels,
                          int64_t& pixels)
{
  // The tiles side by side with one more, as VLNSliceChecks reaches, and the padding.
  const double reach = (static_cast<double>(a.grid) + 1.0) * static_cast<double>(a.largestTile) + 1.0;
  const double most = std::floor((1.0 + kLargestPadding) * reach) + 1.0;
  std::ostringstream fill;
  fill.precision(9);
  fill << "more than its " << a.grid << " tiles of " << a.largestTile << " pixels at " << a.scale
       << " um per pixel can fill, padding included (" << static_cast<int64_t>(most) << " pixels)";
  if (givenPixels)
  {
    if (pixels < 1)
    {
      return "the " + std::string(a.sizeName) + " in pixels " + std::to_string(pixels) + " is not at least 1";
    }
    if (static_cast<double>(pixels) > most)
    {
      return "the " + std::string(a.sizeName) + " in pixels " + std::to_string(pixels) + " is " + fill.str();
    }
    return std::string();
  }
  if (!std::isfinite(microns) || !(microns > 0.0))
  {
    return what + " " + number(microns) + " um is not a finite number above 0";
  }
  if (!VLNPixelGrid::pixelCount(microns, a.scale, pixels) || static_cast<double>(pixels) > most)
  {
    return what + " " + number(microns) + " um is " + fill.str();
  }
  if (pixels < 1)
  {
    return what + " " + number(microns) + " um is less than one pixel at " + number(a.scale) + " um per pixel";
  }
  return std::string();
}

// The overlap of two rectangles, touching edges included; false when they are apart.
bool overlapOf(const PanoprintTileCopy::Rect& a, const PanoprintTileCopy::Rect& b, PanoprintTileCopy::Rect& out)
{
  out = PanoprintTileCopy::Rect{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1),
                                std::min(a.y1, b.y1)};
  return out.x0 <= out.x1 && out.y0 <= out.y1;
}

void printFrame(const std::string& heading, double x0, double y0, double x1, double y1)
{
  std::ostringstream os;
  os << heading << "\n";
  VLNFrame(static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x1), static_cast<float>(y1))
      .printSelf(os);
  os << "\n";
  PanoprintLog::line(os.str());
}

} // namespace

Panoprint::Panoprint() = default;

Panoprint::~Panoprint() = default;

std::string Panoprint::getNameOfClass()
{
  return "Panoprint";
}

std::shared_ptr<VLNMosaic> Panoprint::ExportMosaic(std::shared_ptr<VLNMosaicExportProperties> props)
{
  if (!props)
  {
    return std::shared_ptr<VLNMosaic>();
  }
  IDataFile::Pointer file = H5DVXDataFile::OpenFile(props->inputFile, true);
  if (!file)
  {
    PanoprintLog::line("Could NOT open dvx file for reading: " + props->inputFile);
    return std::shared_ptr<VLNMosaic>();
  }
  return ExportMosaic(props, file);
}

namespace
{
// The brightness levels of a slice's tiles (VLNTileLevels: each tile's gain
// and the objective's shading, fitted from the overlaps of the tiles at their
// positions). A tile of another exposure, or the shading, leaves seams fixed
// to the tile grid in every mosaic, a pattern both mosaics of a pair share
// that holds their turn toward zero. The fit reads each tile reduced by box
// means to at most 400 px across, so that it keeps a fraction of the slice's
// bytes; gains and field do not depend on the scale. False when a tile cannot
// be read (readTile says why); neutral levels when no two tiles overlap.
template <class ReadTile>
bool fitTileLevels(const std::vector<StoredTile>& tiles, const double scale[2], ReadTile readTile,
                   VLNTileLevels& levels)
{
  if (tiles.empty()) { return true; }
  const int64_t width = tiles.front().width, height = tiles.front().height;
  const int64_t factor = std::max<int64_t>(1, (std::max(width, height) + 399) / 400);
  const int64_t w = width / factor, h = height / factor;
  levels = VLNTileLevels(static_cast<int>(width), static_cast<int>(height), tiles.size());
  if (w < 8 || h < 8) { return true; }
  std::vector<std::vector<uint8_t>> reduced(tiles.size());
  for (size_t i = 0; i < tiles.size(); ++i)
  {
    std::unique_ptr<IDVXArray> data = readTile(tiles[i]);
    if (!data) { return false; }
    const uint8_t* p = static_cast<const uint8_t*>(data->getVoidPointer(0));
    reduced[i].resize(static_cast<size_t>(w * h));
    for (int64_t y = 0; y < h; ++y)
    {
      for (int64_t x = 0; x < w; ++x)
      {
        int64_t sum = 0;
        for (int64_t j = 0; j < factor; ++j)
        {
          const uint8_t* row = p + (y * factor + j) * width + x * factor;
          for (int64_t k = 0; k < factor; ++k) { sum += row[k]; }
        }
        reduced[i][static_cast<size_t>(y * w + x)] =
            static_cast<uint8_t>((sum + factor * factor / 2) / (factor * factor));
      }
    }
  }
  // The pairs that share at least a box's worth of reduced pixels along both axes.
  const double least = 8.0;
  std::vector<VLNTileLevels::Pair> pairs;
  for (size_t i = 0; i < tiles.size(); ++i)
  {
    for (size_t j = i + 1; j < tiles.size(); ++j)
    {
      const double dx = (tiles[j].u - tiles[i].u) / scale[0] / static_cast<double>(factor);
      const double dy = (tiles[j].v - tiles[i].v) / scale[1] / static_cast<double>(factor);
      if (static_cast<double>(w) - std::fabs(dx) < least || static_cast<double>(h) - std::fabs(dy) < least)
      {
        continue;
      }
      VLNTileLevels::Pair pair;
      pair.first = i;
      pair.second = j;
      pair.dx = dx;
      pair.dy = dy;
      pairs.push_back(pair);
    }
  }
  if (pairs.empty()) { return true; }
  std::vector<const uint8_t*> views;
  for (const std::vector<uint8_t>& r : reduced) { views.push_back(r.data()); }
  const VLNTileLevels fitted = VLNTileLevels::fit(static_cast<int>(w), static_cast<int>(h), views, pairs);
  std::vector<double> gains(tiles.size());
  for (size_t i = 0; i < tiles.size(); ++i) { gains[i] = fitted.gain(i); }
  levels = VLNTileLevels(static_cast<int>(width), static_cast<int>(height), gains, fitted.field());
  return true;
}

// A tile's pixels divided by its level, rounded back to grey levels.
std::vector<uint8_t> levelledTile(const VLNTileLevels& levels, size_t tile, const uint8_t* pixels)
{
  const std::vector<float> flat = levels.levelledCopy(tile, pixels);
  std::vector<uint8_t> out(flat.size());
  for (size_t k = 0; k < flat.size(); ++k)
  {
    out[k] = static_cast<uint8_t>(std::min(255.0f, std::max(0.0f, std::round(flat[k]))));
  }
  return out;
}

// The region of a slice that an export covers, every place and size in double
// precision from the slice's stored floats, and its size in pixels once checked.
struct Region
{
  float storedScale[2] = {0.0f, 0.0f};
  double scale[2] = {0.0, 0.0};
  int grid[2] = {0, 0};
  double sliceOrigin[2] = {0.0, 0.0};
  double origin[2] = {0.0, 0.0};
  double size[2] = {0.0, 0.0};
  // How the lines name the size: the slice's own, or the region's given one.
  std::string sizeWhat[2] = {"\"ScaleWidth\"", "\"ScaleHeight\""};
  bool givenPixels = false;
  int64_t pixels[2] = {0, 0};
};

// The region the properties ask for over the slice: pixel size, then region size, then
// origin, each in place of the slice's own where it is given.
Region regionOf(const VLNSliceInfo::Pointer& sliceInfo, const VLNMosaicExportProperties& props)
{
  Region r;
  float storedSize[2] = {0.0f, 0.0f};
  float centre[2] = {0.0f, 0.0f};
  sliceInfo->getScaleFactor(r.storedScale);
  sliceInfo->getTilesXY(r.grid);
  sliceInfo->getRealImageDimensions(storedSize);
  sliceInfo->getImageCoordinate(centre);
  for (int k = 0; k < 2; ++k)
  {
    r.scale[k] = r.storedScale[k];
    r.size[k] = storedSize[k];
    r.sliceOrigin[k] = centre[k] - 0.5 * r.size[k];
    r.origin[k] = r.sliceOrigin[k];
  }
  r.givenPixels = props.useOutputPixelSize == 1;
  if (r.givenPixels)
  {
    int given[2] = {0, 0};
    props.getOutputPixelSize(given);
    for (int k = 0; k < 2; ++k)
    {
      r.pixels[k] = given[k];
      r.size[k] = static_cast<double>(given[k]) * r.scale[k];
    }
  }
  if (props.useVoiSize != 0)
  {
    props.getVoiSize(r.size);
    r.sizeWhat[0] = "the region's width";
    r.sizeWhat[1] = "the region's height";
  }
  if (props.useVoiOrigin != 0)
  {
    props.getVoiOrigin(r.origin);
    if (props.verbose != 0)
    {
      PanoprintTileCopy::Rect both;
      if (overlapOf(PanoprintTileCopy::Rect{r.origin[0], r.origin[1], r.origin[0] + r.size[0], r.origin[1] + r.size[1]},
                    PanoprintTileCopy::Rect{r.sliceOrigin[0], r.sliceOrigin[1], r.sliceOrigin[0] + r.size[0],
                                            r.sliceOrigin[1] + r.size[1]},
                    both))
      {
        printFrame("+++ intersectedMosaicMicrons +++", both.x0, both.y0, both.x1, both.y1);
      }
    }
  }
  return r;
}

// Why the region makes no image of the slice, or "" with its pixel count set. The size
// is checked first: a padded origin is not a number when the size it was padded by is not.
std::string regionFault(Region& r, const int64_t largestTile[2])
{
  const char* originNames[2] = {"x", "y"};
  const Axis axes[2] = {{"width", r.grid[0], largestTile[0], r.scale[0]},
                        {"height", r.grid[1], largestTile[1], r.scale[1]}};
  for (int k = 0; k < 2; ++k)
  {
    const std::string why = regionProblem(axes[k], r.sizeWhat[k], r.size[k], r.givenPixels, r.pixels[k]);
    if (!why.empty())
    {
      return why;
    }
  }
  for (int k = 0; k < 2; ++k)
  {
    if (!std::isfinite(r.origin[k]))
    {
      return std::string("the region's origin ") + originNames[k] + " " + number(r.origin[k]) +
             " um is not a finite number";
    }
  }
  return std::string();
}

// The region's image, black where no tile lands; null, with the line that says so, when
// its bytes cannot be had. new[] so that the export pipeline can hand it on.
std::shared_ptr<VLNMosaic> blankMosaic(const Region& r, int slice)
{
  const size_t byteCount = static_cast<size_t>(r.pixels[0]) * static_cast<size_t>(r.pixels[1]);
  uint8_t* buffer = new (std::nothrow) uint8_t[byteCount]();
  if (buffer == nullptr)
  {
    std::ostringstream os;
    os << logTime() << "Could not allocate " << byteCount << " bytes for the mosaic of slice " << slice;
    PanoprintLog::line(os.str());
    return std::shared_ptr<VLNMosaic>();
  }
  std::shared_ptr<VLNMosaic> mosaic = VLNMosaic::New();
  mosaic->setImageBuffer(buffer, false);
  mosaic->manageMemory = true;
  for (int k = 0; k < 2; ++k)
  {
    mosaic->scaling[k] = r.storedScale[k];
    mosaic->origin[k] = static_cast<float>(r.origin[k]);
    mosaic->imagePixelSize[k] = static_cast<int32_t>(r.pixels[k]);
    mosaic->imageMicronSize[k] = static_cast<float>(r.size[k]);
  }
  return mosaic;
}

// One tile's image, checked against its stored size; null, with the lines that say
// why, when it cannot be used.
std::unique_ptr<IDVXArray> readTileImage(hid_t fileId, int slice, const StoredTile& tile)
{
  std::unique_ptr<IDVXArray> data;
  {
    H5Utilities::ErrorPrintingOff quiet;
    data.reset(H5Lite::readDVXArray(fileId, tile.path));
  }
  const int64_t t = tile.step.tile;
  if (!data)
  {
    PanoprintLog::line(logTime() + "Error reading dataset '" + tile.path + "'");
    PanoprintLog::line(logTime() + cannotBeUsed(slice, "the image of its tile " + std::to_string(t) + " (" +
                                                          tile.path + ") cannot be read"));
    return data;
  }
  const uint64_t expected = static_cast<uint64_t>(tile.width) * static_cast<uint64_t>(tile.height);
  if (data->getTypeSize() != 1 || data->getNumberOfElements() != expected)
  {
    PanoprintLog::line(logTime() + cannotBeUsed(slice, "the image of its tile " + std::to_string(t) + " (" +
                                                          tile.path + ") holds " +
                                                          std::to_string(data->getNumberOfElements()) +
                                                          " values, not the " + std::to_string(expected) +
                                                          " bytes of its " + std::to_string(tile.width) + " x " +
                                                          std::to_string(tile.height) + " pixels"));
    data.reset();
  }
  return data;
}

// The lines of a tile as the walk reaches it.
void announceTile(const StoredTile& tile, int64_t tileCount, bool verbose)
{
  const int64_t i = tile.step.position;
  const int64_t t = tile.step.tile;
  const int64_t row = tile.step.row;
  if (row % 2 == 1)
  {
    std::cout << logTime() << "f= " << i << " index=" << t << " row=" << row << std::endl;
  }
  if (verbose)
  {
    PanoprintLog::line(logTime() + std::string(59, '-'));
    PanoprintLog::line(logTime() + "Tile " + std::to_string(t));
    PanoprintLog::line(logTime() + "   Tile: " + std::to_string(t) + " of " + std::to_string(tileCount));
    PanoprintLog::text(".");
    std::cout.flush();
  }
}

// Where the tiles of a slice go: the region's image and how a tile is copied into it.
struct Placement
{
  hid_t fileId;
  int slice;
  const Region& region;
  PanoprintTileCopy::Rect M; // the region in microns
  const VLNTileLevels* levels; // null: the tiles as stored
  bool subPixelPlacement;
  uint8_t* buffer;
};

// Copies tile `number` of the walk into the image where it lands on the region; false
// when its image cannot be used.
bool placeTile(const Placement& into, const StoredTile& tile, size_t number)
{
  const double* scale = into.region.scale;
  const PanoprintTileCopy::Rect& M = into.M;
  const int64_t W = into.region.pixels[0];
  const int64_t H = into.region.pixels[1];
  const double halfW = 0.5 * static_cast<double>(tile.width) * scale[0];
  const double halfH = 0.5 * static_cast<double>(tile.height) * scale[1];
  const PanoprintTileCopy::Rect T{tile.u - halfW, tile.v - halfH, tile.u + halfW, tile.v + halfH};
  PanoprintTileCopy::Rect I;
  if (!overlapOf(T, M, I))
  {
    return true;
  }
  std::cout << logTime() << "Intersection f= " << (tile.step.position + 1) << " index=" << tile.step.tile
            << " row=" << tile.step.row << std::endl;

  const uint64_t expected = static_cast<uint64_t>(tile.width) * static_cast<uint64_t>(tile.height);
  std::unique_ptr<IDVXArray> data = readTileImage(into.fileId, into.slice, tile);
  if (!data) { return false; }
  const uint8_t* source = static_cast<const uint8_t*>(data->getVoidPointer(0));
  std::vector<uint8_t> levelledPixels;
  if (into.levels != nullptr)
  {
    levelledPixels = levelledTile(*into.levels, number, source);
    data.reset();
    source = levelledPixels.data();
  }
  PanoprintTileCopy::Plan plan;
  if (into.subPixelPlacement)
  {
    PanoprintTileCopy::resampleTile((T.x0 - M.x0) / scale[0], (T.y0 - M.y0) / scale[1], source, tile.width,
                                    tile.height, into.buffer, W, H);
  }
  else if (PanoprintTileCopy::planCopy(I, M, T, scale[0], scale[1], tile.width, tile.height, W, H, plan))
  {
    PanoprintTileCopy::copyRows(plan, source, static_cast<size_t>(expected), tile.width, into.buffer, W);
  }
  return true;
}
} // namespace

std::shared_ptr<VLNMosaic> Panoprint::ExportMosaic(std::shared_ptr<VLNMosaicExportProperties> props,
                                                   std::shared_ptr<IDataFile> file)
{
  std::shared_ptr<VLNMosaic> none;
  if (!props || !file || !file->isFileOpen())
  {
    return none;
  }
  IDataModel::Pointer model = file->getDataModel();
  const hid_t fileId = file->getFileId();
  if (!model)
  {
    return none;
  }
  IDataRecord::Pointer record = model->getDataRecordByPath(props->dataRecordName);
  if (!record)
  {
    PanoprintLog::line("Could not find Data Record with name " + props->dataRecordName);
    return none;
  }

  const int slice = props->sliceNumber;
  VLNSliceInfo::Pointer sliceInfo = VLNSliceInfo::New();
  sliceInfo->sliceNumber = slice;
  std::vector<StoredTile> tiles;
  int64_t largestTile[2] = {0, 0};
  const std::string unusable = readUsableSlice(fileId, model, record, sliceInfo, tiles, largestTile);
  if (!unusable.empty())
  {
    PanoprintLog::line(logTime() + unusable);
    return none;
  }

  // The size of the image is known, and checked, before anything is allocated.
  Region region = regionOf(sliceInfo, *props);
  const std::string why = regionFault(region, largestTile);
  if (!why.empty())
  {
    PanoprintLog::line(noMosaic(slice, why));
    return none;
  }
  if (!region.givenPixels)
  {
    const int computed[2] = {static_cast<int>(region.pixels[0]), static_cast<int>(region.pixels[1])};
    props->setOutputPixelSize(computed);
  }
  const PanoprintTileCopy::Rect M{region.origin[0], region.origin[1], region.origin[0] + region.size[0],
                                  region.origin[1] + region.size[1]};
  if (props->verbose != 0)
  {
    printFrame("+++ mosaicTileMicrons +++", M.x0, M.y0, M.x1, M.y1);
  }
  std::shared_ptr<VLNMosaic> mosaic = blankMosaic(region, slice);
  if (!mosaic)
  {
    return none;
  }

  auto readTile = [&](const StoredTile& tile) { return readTileImage(fileId, slice, tile); };
  // Levels fitted from every overlap of the slice first, when asked for.
  const bool level = props->levelTiles && props->subPixelPlacement;
  VLNTileLevels levels;
  if (level && !fitTileLevels(tiles, region.scale, readTile, levels))
  {
    return none;
  }
  const Placement into{fileId, slice, region, M, level ? &levels : nullptr, props->subPixelPlacement,
                       mosaic->getImageBuffer()};
  const int64_t n = static_cast<int64_t>(region.grid[0]) * static_cast<int64_t>(region.grid[1]);
  size_t tileNumber = 0;
  for (const StoredTile& tile : tiles)
  {
    announceTile(tile, n, props->verbose != 0);
    if (!placeTile(into, tile, tileNumber++))
    {
      return none;
    }
  }
  if (props->verbose != 0)
  {
    PanoprintLog::line(".");
  }
  return mosaic;
}

int Panoprint::WriteTiff(std::shared_ptr<VLNMosaicExportProperties> props, std::shared_ptr<VLNMosaic> mosaic)
{
  if (!props || !mosaic || mosaic->getImageBuffer() == nullptr || mosaic->imagePixelSize[0] <= 0 ||
      mosaic->imagePixelSize[1] <= 0)
  {
    PanoprintLog::line(logTime() + "Could not write tiff: the mosaic holds no image");
    return -1;
  }
  float origin[2] = {mosaic->origin[0], mosaic->origin[1]};
  float size[2] = {mosaic->imageMicronSize[0], mosaic->imageMicronSize[1]};
  if (props->useVoiOrigin != 0)
  {
    props->getVoiOrigin(origin);
  }
  if (props->useVoiSize != 0)
  {
    props->getVoiSize(size);
  }
  std::ostringstream description;
  description << props->imageDescription << " Slice " << props->sliceNumber << " Origin: "
              << pair(origin[0], origin[1]) << " Micron Size: " << pair(size[0], size[1]);

  return VLNMosaicTiff::write(props->outputFile, *mosaic, description.str());
}

int Panoprint::ExportMosaicToFile(std::shared_ptr<VLNMosaicExportProperties> props,
                                  std::shared_ptr<VLNMosaic> mosaic)
{
  if (!props)
  {
    return -1;
  }
  if (props->verbose != 0)
  {
    PanoprintLog::line(logTime() + " Output: " + props->outputFile);
    PanoprintLog::line(logTime() + " Slice:  " + std::to_string(props->sliceNumber));
    PanoprintLog::line(logTime() + " Input:  " + props->inputFile);
    PanoprintLog::line(logTime() + " Image Desc: " + props->imageDescription);
    PanoprintLog::line(logTime() + " DataRecord: " + props->dataRecordName);
    PanoprintLog::line(logTime() + " Use VOI Origin:    " + std::to_string(props->useVoiOrigin));
    PanoprintLog::line(logTime() + " Use VOI Size:    " + std::to_string(props->useVoiSize));
    if (props->useVoiOrigin != 0)
    {
      float o[2];
      props->getVoiOrigin(o);
      PanoprintLog::line(logTime() + " VOI Origin: " + pair(o[0], o[1]));
    }
    if (props->useVoiSize != 0)
    {
      float s[2];
      props->getVoiSize(s);
      PanoprintLog::line(logTime() + " VOI Size: " + pair(s[0], s[1]));
    }
  }
  const std::string extension = DVXFileSystemPath::extension(props->outputFile);
  if (extension != "tif" && extension != "tiff")
  {
    props->outputFile += ".tif";
  }
  mosaic = ExportMosaic(props);
  if (!mosaic)
  {
    // Nothing was written; 0 would read as success.
    return -1;
  }
  return WriteTiff(props, mosaic);
}

namespace
{
// The step between the slices of the archive's slice dimension, at least 1: a walk
// that does not advance would never end.
int sliceIncrement(const IDataModel::Pointer& model)
{
  int increment = 1;
  IDataDimension::Pointer sliceDim = model->getDataDimension(0);
  if (sliceDim)
  {
    increment = sliceDim->getIncrement();
  }
  return increment <= 0 ? 1 : increment;
}

// The record an export reads unless it is named otherwise: the model's first.
IDataRecord::Pointer exportRecord(const IDataModel::Pointer& model)
{
  const IDataRecord::Container records = model->getDataRecords();
  return records.empty() ? IDataRecord::Pointer() : records.front();
}

// Reads the slice and checks it as an export does; "" with its frame x0, y0, x1, y1 in
// microns (in double precision from its stored floats) and its scale, else the line
// that names what does not hold.
std::string usableFrame(hid_t fileId, const IDataModel::Pointer& model, const IDataRecord::Pointer& record,
                        int slice, double frame[4], float scale[2])
{
  VLNSliceInfo::Pointer info = VLNSliceInfo::New();
  info->sliceNumber = slice;
  std::vector<StoredTile> tiles;
  int64_t largestTile[2] = {0, 0};
  const std::string unusable = readUsableSlice(fileId, model, record, info, tiles, largestTile);
  if (!unusable.empty())
  {
    return unusable;
  }
  float centre[2] = {0.0f, 0.0f};
  float size[2] = {0.0f, 0.0f};
  info->getImageCoordinate(centre);
  info->getRealImageDimensions(size);
  info->getScaleFactor(scale);
  frame[0] = centre[0] - 0.5 * size[0];
  frame[1] = centre[1] - 0.5 * size[1];
  frame[2] = centre[0] + 0.5 * size[0];
  frame[3] = centre[1] + 0.5 * size[1];
  return std::string();
}

// The volume x0, y0, x1, y1 (microns) into the report, with its size in pixels at the
// report's scale (which was checked: a size past any image stays at 0 pixels).
void setVolume(double x0, double y0, double x1, double y1, WorkingVolumeReport& result)
{
  result.origin[0] = x0;
  result.origin[1] = y0;
  result.size[0] = x1 - x0;
  result.size[1] = y1 - y0;
  for (int k = 0; k < 2; ++k)
  {
    VLNPixelGrid::pixelCount(result.size[k], result.scale[k], result.pixels[k]);
  }
}
} // namespace

std::shared_ptr<VLNFrame> Panoprint::ComputeWorkingVolume(const std::string& archivePath, int sliceStart,
                                                          int sliceEnd, std::shared_ptr<IVLNProgress> progress,
                                                          WorkingVolumeReport* report)
{
  std::shared_ptr<VLNFrame> none;
  WorkingVolumeReport result;
  auto fail = [&]() {
    if (progress)
    {
      progress->finished();
    }
    if (report)
    {
      *report = result;
    }
    return none;
  };
  IDataFile::Pointer file = H5DVXDataFile::OpenFile(archivePath, true);
  IDataModel::Pointer model = file ? file->getDataModel() : IDataModel::Pointer();
  if (!model)
  {
    PanoprintLog::line("Could NOT open dvx file for reading: " + archivePath);
    return fail();
  }
  const hid_t fileId = file->getFileId();
  const int increment = sliceIncrement(model);
  // Every slice checked as the export checks it, its tiles' sizes and centres included,
  // so that the volume leaves out the slices an export of it refuses; no tile's pixels
  // are read.
  const IDataRecord::Pointer record = exportRecord(model);

  bool any = false;
  double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;
  // 64-bit walk so that a range ending at the largest int still ends. The first slice,
  // then every increment-th from the one after it.
  for (int64_t a = sliceStart; a == sliceStart || a <= sliceEnd; a += (a == sliceStart ? 1 : increment))
  {
    const int slice = static_cast<int>(a);
    ++result.slicesVisited;
    if (a != sliceStart)
    {
      PanoprintLog::line(logTime() + "Slice " + std::to_string(slice) + " of " + std::to_string(sliceEnd));
      if (progress)
      {
        progress->setProgress(static_cast<float>(slice));
      }
    }
    double frame[4] = {0.0, 0.0, 0.0, 0.0};
    float scale[2] = {0.0f, 0.0f};
    const std::string unusable = usableFrame(fileId, model, record, slice, frame, scale);
    if (!unusable.empty())
    {
      PanoprintLog::line(logTime() + unusable);
      result.slicesLeftOut.push_back(slice);
      continue;
    }
    if (!any)
    {
      result.scale[0] = scale[0];
      result.scale[1] = scale[1];
      x0 = frame[0];
      y0 = frame[1];
      x1 = frame[2];
      y1 = frame[3];
      any = true;
      continue;
    }
    x0 = std::max(x0, frame[0]);
    y0 = std::max(y0, frame[1]);
    x1 = std::min(x1, frame[2]);
    y1 = std::min(y1, frame[3]);
    if (x1 < x0 || y1 < y0)
    {
      PanoprintLog::line(logTime() + "Slice " + std::to_string(slice) +
                         " does not overlap the working volume of the slices before it");
      return fail();
    }
  }
  if (!any)
  {
    PanoprintLog::line(logTime() + "No slice of " + std::to_string(sliceStart) + " to " +
                       std::to_string(std::max(sliceStart, sliceEnd)) + " can be used: no working volume");
    return fail();
  }
  setVolume(x0, y0, x1, y1, result);
  VLNFrame::Pointer volume = VLNFrame::New(static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x1),
                                           static_cast<float>(y1));
  std::ostringstream os;
  volume->printSelf(os);
  if (progress)
  {
    progress->setMessage(os.str());
  }
  if (report)
  {
    *report = result;
  }
  return volume;
}

std::string Panoprint::RegionSizeProblem(std::shared_ptr<IDataFile> file, const std::string& recordName, int slice,
                                         int axis, float size, float padding)
{
  if (!file || !file->isFileOpen())
  {
    return std::string();
  }
  IDataModel::Pointer model = file->getDataModel();
  if (!model)
  {
    return std::string();
  }
  IDataRecord::Pointer record;
  if (!recordName.empty())
  {
    record = model->getDataRecordByPath(recordName);
  }
  else if (!model->getDataRecords().empty())
  {
    record = model->getDataRecords().front();
  }
  if (!record)
  {
    return std::string();
  }
  VLNSliceInfo::Pointer info = VLNSliceInfo::New();
  info->sliceNumber = slice;
  std::vector<StoredTile> tiles;
  int64_t largestTile[2] = {0, 0};
  if (!readUsableSlice(file->getFileId(), model, record, info, tiles, largestTile).empty())
  {
    return std::string();
  }
  float scale[2] = {0.0f, 0.0f};
  int grid[2] = {0, 0};
  info->getScaleFactor(scale);
  info->getTilesXY(grid);
  const Axis axes[2] = {{"width", grid[0], largestTile[0], scale[0]}, {"height", grid[1], largestTile[1], scale[1]}};
  const char* names[2] = {"the region's width", "the region's height"};
  const int k = axis == 0 ? 0 : 1;
  int64_t pixels = 0;
  const double padded = static_cast<double>(size) * (1.0 + static_cast<double>(padding));
  const std::string why = regionProblem(axes[k], names[k], padded, false, pixels);
  if (!why.empty())
  {
    return "Slice " + std::to_string(slice) + ": no mosaic: " + why;
  }
  return std::string();
}
