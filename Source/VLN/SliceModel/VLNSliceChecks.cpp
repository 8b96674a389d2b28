// A slice's stored values checked before use, with the line that names what is wrong.
#include "VLN/SliceModel/VLNSliceChecks.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include "DVX/H5DVXUtilities.h"
#include "DVX/H5Image.h"
#include "DVX/H5Utilities.h"
#include "DVX/IDataDimension.h"
#include "DVX/IDataModel.h"
#include "DVX/IDataRecord.h"
#include "VLN/SliceModel/VLNAlignedCentre.h"
#include "VLN/SliceModel/VLNPixelGrid.h"
#include "VLN/SliceModel/VLNSliceInfo.h"
#include "VLN/ZeissMetaData/H5LiteScalar.h"
#include "VLN/ZeissMetaData/VLNConstants.h"

namespace MX = Zeiss::MetaXML;

namespace VLNSliceChecks
{

namespace
{
// Prints a float as the attribute holds it, and "nan"/"inf" as such.
std::string valueText(double value)
{
  std::ostringstream os;
  os.precision(9);
  os << value;
  return os.str();
}

std::string problem(int slice, const std::string& attribute, const std::string& value, const std::string& why)
{
  return "Slice " + std::to_string(slice) + " cannot be used: its \"" + attribute + "\" is " + value + " (" +
         why + ")";
}

std::string cannotBeUsed(int slice)
{
  return "Slice " + std::to_string(slice) + " cannot be used: ";
}

// Why a value cannot be used against its bounds, or "": the reason in brackets of the
// line that names it.
std::string boundsProblem(double value, double least, double most, const std::string& unit)
{
  if (!std::isfinite(value))
  {
    return "not a finite number";
  }
  // The values are stored as floats: a bound is met by the float nearest to it
  // (1e-05 and pi have no float of their own).
  const float stored = static_cast<float>(value);
  if (stored < static_cast<float>(least) || stored > static_cast<float>(most))
  {
    return "outside " + valueText(least) + " to " + valueText(most) + " " + unit;
  }
  return std::string();
}

std::string positionProblem(double value)
{
  return boundsProblem(value, -kMostPosition, kMostPosition, "um");
}

// A tile's position (as taken or aligned) that cannot be used, or "".
std::string tilePositionProblem(int slice, int64_t tile, const std::string& nameU, float u,
                                const std::string& nameV, float v)
{
  const struct
  {
    const std::string& name;
    float value;
  } values[] = {{nameU, u}, {nameV, v}};
  for (const auto& t : values)
  {
    const std::string why = positionProblem(t.value);
    if (!why.empty())
    {
      return cannotBeUsed(slice) + "its tile " + std::to_string(tile) + "'s \"" + t.name + "\" is " +
             valueText(t.value) + " (" + why + ")";
    }
  }
  return std::string();
}

// A rectangle in microns as the lines print it.
std::string rectText(double x0, double y0, double x1, double y1)
{
  return valueText(x0) + ", " + valueText(y0) + " to " + valueText(x1) + ", " + valueText(y1) + " um";
}

// True when the open dataset holds 8-bit integers, the only pixels a grey mosaic can
// take byte for byte.
bool holdsBytes(hid_t dataset)
{
  const hid_t type = H5Dget_type(dataset);
  const bool bytes = type >= 0 && H5Tget_class(type) == H5T_INTEGER && H5Tget_size(type) == 1;
  if (type >= 0)
  {
    H5Tclose(type);
  }
  return bytes;
}

// Why tile t's aligned centre (read on its open dataset) cannot be used, or ""; u and v
// get it.
std::string centreProblem(hid_t dataset, int slice, int64_t t, double& u, double& v)
{
  const VLNAlignedCentre::Centre centre = VLNAlignedCentre::read(dataset);
  for (int k = 0; k < 2; ++k)
  {
    if (!centre.held[k])
    {
      return cannotBeUsed(slice) + "its tile " + std::to_string(t) + "'s \"" + VLNAlignedCentre::attribute(k) +
             "\" cannot be read";
    }
  }
  u = static_cast<double>(centre.at[0]);
  v = static_cast<double>(centre.at[1]);
  return unusableAlignedPosition(slice, t, centre.at[0], centre.at[1]);
}

// tileCover on the open dataset.
void coverOf(hid_t dataset, int64_t width, int64_t height, int64_t& coverWidth, int64_t& coverHeight)
{
  coverWidth = width;
  coverHeight = height;
  int32_t microscope[2] = {0, 0};
  if (H5Lite::readOwnScalarAttribute(dataset, Zeiss::MetaXML::ImageWidth, microscope[0]) && microscope[0] >= 1)
  {
    coverWidth = std::max<int64_t>(coverWidth, microscope[0]);
  }
  if (H5Lite::readOwnScalarAttribute(dataset, Zeiss::MetaXML::ImageHeight, microscope[1]) && microscope[1] >= 1)
  {
    coverHeight = std::max<int64_t>(coverHeight, microscope[1]);
  }
}
} // namespace

std::string notInArchive(int slice)
{
  return "Slice " + std::to_string(slice) + " is not in the archive";
}

bool isInArchive(hid_t fileId, const std::string& groupPath)
{
  if (fileId < 0 || groupPath.empty())
  {
    return false;
  }
  H5Utilities::ErrorPrintingOff quiet;
  // Every link on the way must exist before the last one is asked about.
  size_t from = 1;
  while (from <= groupPath.size())
  {
    const size_t slash = groupPath.find('/', from);
    const std::string prefix = groupPath.substr(0, slash);
    if (H5Lexists(fileId, prefix.c_str(), H5P_DEFAULT) <= 0)
    {
      return false;
    }
    if (slash == std::string::npos)
    {
      break;
    }
    from = slash + 1;
  }
  H5O_info_t info;
  if (H5Oget_info_by_name(fileId, groupPath.c_str(), &info, H5P_DEFAULT) < 0)
  {
    return false;
  }
  return info.type == H5O_TYPE_GROUP;
}

std::string unusableValue(VLNSliceInfo& info)
{
  const int slice = info.sliceNumber;
  float scale[2] = {NAN, NAN};
  float size[2] = {NAN, NAN};
  float centre[2] = {NAN, NAN};
  info.getScaleFactor(scale);
  info.getRealImageDimensions(size);
  info.getImageCoordinate(centre);

  const struct
  {
    const std::string& name;
    float value;
    double least, most;
    const char* unit;
  } bounded[] = {
      {MX::ScaleFactorForWidth, scale[0], kLeastScale, kMostScale, "um per pixel"},
      {MX::ScaleFactorForHeight, scale[1], kLeastScale, kMostScale, "um per pixel"},
  };
  for (const auto& b : bounded)
  {
    // A pixel size of 0 or less is no size at all; said as before.
    if (std::isfinite(b.value) && !(b.value > 0.0f))
    {
      return problem(slice, b.name, valueText(b.value), "it must be above 0");
    }
    const std::string why = boundsProblem(b.value, b.least, b.most, b.unit);
    if (!why.empty())
    {
      return problem(slice, b.name, valueText(b.value), why);
    }
  }
  const struct
  {
    const std::string& name;
    float value;
  } sizes[] = {{MX::ScaleWidth, size[0]}, {MX::ScaleHeight, size[1]}};
  for (const auto& f : sizes)
  {
    if (!std::isfinite(f.value))
    {
      return problem(slice, f.name, valueText(f.value), "not a finite number");
    }
    if (!(f.value > 0.0f))
    {
      return problem(slice, f.name, valueText(f.value), "it must be above 0");
    }
  }
  const struct
  {
    const std::string& name;
    float value;
  } centres[] = {{MX::ImageCoordinateU, centre[0]}, {MX::ImageCoordinateV, centre[1]}};
  for (const auto& c : centres)
  {
    const std::string why = positionProblem(c.value);
    if (!why.empty())
    {
      return problem(slice, c.name, valueText(c.value), why);
    }
  }
  const std::string turn = unusableRotation(info);
  if (!turn.empty())
  {
    return turn;
  }

  int grid[2] = {0, 0};
  info.getTilesXY(grid);
  const int count = info.getTileCount();
  if (grid[0] < 1)
  {
    return problem(slice, MX::ImageCountU, std::to_string(grid[0]), "a tile grid is at least 1 tile wide");
  }
  if (grid[1] < 1)
  {
    return problem(slice, MX::ImageCountV, std::to_string(grid[1]), "a tile grid is at least 1 tile high");
  }
  const int64_t gridTiles = static_cast<int64_t>(grid[0]) * static_cast<int64_t>(grid[1]);
  if (gridTiles != static_cast<int64_t>(count))
  {
    return problem(slice, MX::ImageCountRaw, std::to_string(count),
                   "its tile grid \"" + MX::ImageCountU + "\" x \"" + MX::ImageCountV + "\" is " +
                       std::to_string(grid[0]) + " x " + std::to_string(grid[1]) + " = " +
                       std::to_string(gridTiles) + " tiles");
  }
  return std::string();
}

std::string tilesMissing(VLNSliceInfo& info, int64_t heldTiles)
{
  const int count = info.getTileCount();
  if (heldTiles >= static_cast<int64_t>(count))
  {
    return std::string();
  }
  return problem(info.sliceNumber, MX::ImageCountRaw, std::to_string(count),
                 "the slice holds " + std::to_string(heldTiles) + " of them");
}

std::string heldTiles(hid_t fileId, const std::string& groupPath, const std::shared_ptr<IDataModel>& model,
                      VLNSliceInfo& info, std::vector<int64_t>& held)
{
  held.clear();
  // A model without the dimension numbers its tiles as the import does.
  const IDataDimensionPtr tiles = model ? model->getDataDimension(1) : IDataDimensionPtr();
  if (tiles && tiles->getStartValue() != 0)
  {
    return cannotBeUsed(info.sliceNumber) + "the archive's \"" + VLN::TileDimName + "\" dimension starts at " +
           std::to_string(tiles->getStartValue()) + " (the tiles of a slice are numbered from 0)";
  }
  held = VLNSliceInfo::HeldTileIndices(fileId, groupPath, 0, info.getTileCount());
  const std::string why = tilesMissing(info, static_cast<int64_t>(held.size()));
  if (!why.empty())
  {
    held.clear();
  }
  return why;
}

std::string unfillableSize(VLNSliceInfo& info, int64_t tileWidth, int64_t tileHeight)
{
  float scale[2] = {0.0f, 0.0f};
  float size[2] = {0.0f, 0.0f};
  int grid[2] = {0, 0};
  info.getScaleFactor(scale);
  info.getRealImageDimensions(size);
  info.getTilesXY(grid);
  const int64_t tile[2] = {tileWidth, tileHeight};
  const std::string* names[2] = {&MX::ScaleWidth, &MX::ScaleHeight};
  for (int k = 0; k < 2; ++k)
  {
    // The tiles side by side and one more; a tolerance of a pixel for float error.
    const double reach =
        (static_cast<double>(grid[k]) + 1.0) * static_cast<double>(tile[k]) * static_cast<double>(scale[k]) +
        static_cast<double>(scale[k]);
    if (!(static_cast<double>(size[k]) <= reach))
    {
      std::ostringstream why;
      why.precision(9);
      why << "more than its " << grid[k] << " tiles of " << tile[k] << " pixels at " << scale[k]
          << " um per pixel can cover";
      return problem(info.sliceNumber, *names[k], valueText(size[k]), why.str());
    }
  }
  return std::string();
}

std::string unusableRotation(VLNSliceInfo& info)
{
  float rotationCentre[2] = {NAN, NAN};
  float angle = NAN;
  info.getCenterOfRotation(rotationCentre);
  info.getRotationAngleRadians(angle);
  const struct
  {
    const std::string& name;
    float value;
    double most;
    const char* unit;
  } values[] = {
      {VLN::Slice::CenterOfRotationX, rotationCentre[0], kMostPosition, "um"},
      {VLN::Slice::CenterOfRotationY, rotationCentre[1], kMostPosition, "um"},
      {VLN::Slice::RotationAngleRadians, angle, kMostTurn, "radians"},
  };
  for (const auto& v : values)
  {
    const std::string why = boundsProblem(v.value, -v.most, v.most, v.unit);
    if (!why.empty())
    {
      return problem(info.sliceNumber, v.name, valueText(v.value), why);
    }
  }
  return std::string();
}

std::string unusableTakenPosition(int slice, int64_t tile, float u, float v)
{
  return tilePositionProblem(slice, tile, MX::ImageOrgCoordinateU, u, MX::ImageOrgCoordinateV, v);
}

std::string unusableAlignedPosition(int slice, int64_t tile, float u, float v)
{
  return tilePositionProblem(slice, tile, MX::ImageCoordinateU, u, MX::ImageCoordinateV, v);
}

std::string tileSizesDiffer(int64_t tileA, int64_t widthA, int64_t heightA, int64_t tileB, int64_t widthB,
                            int64_t heightB)
{
  if (widthA == widthB && heightA == heightB)
  {
    return std::string();
  }
  return "the tile sizes differ (tile " + std::to_string(tileA) + " is " + std::to_string(widthA) + "x" +
         std::to_string(heightA) + ", tile " + std::to_string(tileB) + " is " + std::to_string(widthB) + "x" +
         std::to_string(heightB) + " pixels)";
}

std::string differentTileSizes(int slice, int64_t tileA, int64_t widthA, int64_t heightA, int64_t tileB,
                               int64_t widthB, int64_t heightB)
{
  const std::string why = tileSizesDiffer(tileA, widthA, heightA, tileB, widthB, heightB);
  return why.empty() ? why : cannotBeUsed(slice) + why;
}

void tileCover(hid_t fileId, const std::string& tilePath, int64_t width, int64_t height, int64_t& coverWidth,
               int64_t& coverHeight)
{
  coverWidth = width;
  coverHeight = height;
  H5Utilities::ErrorPrintingOff quiet;
  const hid_t dataset = H5Dopen2(fileId, tilePath.c_str(), H5P_DEFAULT);
  if (dataset < 0)
  {
    // Worker threads keep a failed read's error stack: leave it empty.
    H5Eclear2(H5E_DEFAULT);
    return;
  }
  coverOf(dataset, width, height, coverWidth, coverHeight);
  H5Dclose(dataset);
  H5Eclear2(H5E_DEFAULT);
}

std::string unusableTileImage(hid_t fileId, const std::string& tilePath, int slice, int64_t tile,
                              int64_t& width, int64_t& height)
{
  H5Utilities::ErrorPrintingOff quiet;
  hsize_t w = 0, h = 0, planes = 0;
  hssize_t palettes = 0;
  std::string interlace;
  const std::string what =
      "Slice " + std::to_string(slice) + " cannot be used: the image of its tile " + std::to_string(tile) + " (" +
      tilePath + ")";
  if (H5Image::H5IMget_image_info(fileId, tilePath, &w, &h, &planes, interlace, &palettes) < 0)
  {
    H5Eclear2(H5E_DEFAULT);
    return what + " cannot be read";
  }
  const hsize_t most = static_cast<hsize_t>(std::numeric_limits<int32_t>::max());
  if (planes != 1 || w < 1 || h < 1 || w > most || h > most)
  {
    return what + " is " + std::to_string(w) + " x " + std::to_string(h) + " x " + std::to_string(planes) +
           " pixels (a tile image is one plane of at least 1 x 1 pixels)";
  }
  width = static_cast<int64_t>(w);
  height = static_cast<int64_t>(h);
  return std::string();
}

namespace
{
// What a slice's tiles are checked against: its scale, its size in pixels and its
// frame.
struct SliceExtent
{
  float scale[2] = {0.0f, 0.0f};
  int64_t pixels[2] = {0, 0};
  double frame[4] = {0.0, 0.0, 0.0, 0.0};
};

SliceExtent extentOf(VLNSliceInfo& info)
{
  SliceExtent e;
  float size[2] = {0.0f, 0.0f};
  float centre[2] = {0.0f, 0.0f};
  info.getScaleFactor(e.scale);
  info.getRealImageDimensions(size);
  info.getImageCoordinate(centre);
  for (int k = 0; k < 2; ++k)
  {
    // unusableValue let only finite sizes and scales above 0 through; a quotient past
    // any image is a slice its tiles cannot fill either, which the size check says.
    if (!VLNPixelGrid::pixelCount(size[k], e.scale[k], e.pixels[k]))
    {
      e.pixels[k] = std::numeric_limits<int32_t>::max();
    }
  }
  // In double precision from the stored floats, as every program places against it.
  const double frame[4] = {double(centre[0]) - 0.5 * double(size[0]), double(centre[1]) - 0.5 * double(size[1]),
                           double(centre[0]) + 0.5 * double(size[0]), double(centre[1]) + 0.5 * double(size[1])};
  std::copy(frame, frame + 4, e.frame);
  return e;
}

// Why tile t of the slice cannot be used (its image, its size against the slice's and
// the first tile's, its centre and where it lands), or "" with its facts in tile. Its
// attributes are read on the dataset opened once.
std::string unusableTile(hid_t fileId, const std::shared_ptr<IDataModel>& model,
                         const std::shared_ptr<IDataRecord>& record, int slice, int64_t t, const SliceExtent& extent,
                         const std::vector<TileFacts>& found, TileFacts& tile)
{
  tile.index = t;
  tile.path =
      H5DVXUtilities::generateH5PathToDataset(model, std::vector<int32_t>{slice, static_cast<int32_t>(t)}, record);
  std::string why = unusableTileImage(fileId, tile.path, slice, t, tile.width, tile.height);
  const hid_t dataset = why.empty() ? H5Dopen2(fileId, tile.path.c_str(), H5P_DEFAULT) : hid_t(-1);
  if (why.empty() && (dataset < 0 || !holdsBytes(dataset)))
  {
    why = cannotBeUsed(slice) + "the image of its tile " + std::to_string(t) + " (" + tile.path +
          ") is not 8-bit grey (a tile image holds one byte per pixel)";
  }
  // A pixel more for a slice size that float error left a hair short.
  if (why.empty() && (tile.width > extent.pixels[0] + 1 || tile.height > extent.pixels[1] + 1))
  {
    why = cannotBeUsed(slice) + "the image of its tile " + std::to_string(t) + " (" + tile.path + ") is " +
          std::to_string(tile.width) + " x " + std::to_string(tile.height) +
          " pixels, larger than the slice's mosaic of " + std::to_string(extent.pixels[0]) + " x " +
          std::to_string(extent.pixels[1]) + " pixels";
  }
  // The pair registration and the mosaic take a slice's tiles to be of one size.
  if (why.empty() && !found.empty())
  {
    const TileFacts& first = found.front();
    why = differentTileSizes(slice, first.index, first.width, first.height, t, tile.width, tile.height);
  }
  if (why.empty())
  {
    why = centreProblem(dataset, slice, t, tile.u, tile.v);
  }
  if (why.empty())
  {
    // A tile that lands nowhere in the frame would leave its part of the slice black
    // without a word; when none lands, the whole image is.
    const double* frame = extent.frame;
    const double halfW = 0.5 * static_cast<double>(tile.width) * extent.scale[0];
    const double halfH = 0.5 * static_cast<double>(tile.height) * extent.scale[1];
    const double box[4] = {tile.u - halfW, tile.v - halfH, tile.u + halfW, tile.v + halfH};
    const bool meets = std::max(box[0], frame[0]) <= std::min(box[2], frame[2]) &&
                       std::max(box[1], frame[1]) <= std::min(box[3], frame[3]);
    if (!meets)
    {
      why = cannotBeUsed(slice) + "its tile " + std::to_string(t) + " (" + rectText(box[0], box[1], box[2], box[3]) +
            ") lies wholly outside its frame (" + rectText(frame[0], frame[1], frame[2], frame[3]) + ")";
    }
  }
  if (why.empty())
  {
    coverOf(dataset, tile.width, tile.height, tile.coverWidth, tile.coverHeight);
  }
  if (dataset >= 0)
  {
    H5Dclose(dataset);
  }
  if (!why.empty())
  {
    H5Eclear2(H5E_DEFAULT);
  }
  return why;
}
} // namespace

std::string unusableSlice(hid_t fileId, const std::string& groupPath, const std::shared_ptr<IDataModel>& model,
                          const std::shared_ptr<IDataRecord>& record, const std::shared_ptr<VLNSliceInfo>& info,
                          std::vector<TileFacts>* tiles)
{
  if (tiles)
  {
    tiles->clear();
  }
  const int slice = info->sliceNumber;
  if (!isInArchive(fileId, groupPath))
  {
    return notInArchive(slice);
  }
  if (VLNSliceInfo::ReadMinimalSliceInfo(fileId, groupPath, info) < 0)
  {
    return cannotBeUsed(slice) + "its attributes cannot be read";
  }
  std::string why = unusableValue(*info);
  if (!why.empty() || !model || !record)
  {
    return why;
  }
  const SliceExtent extent = extentOf(*info);
  std::vector<int64_t> held;
  why = heldTiles(fileId, groupPath, model, *info, held);
  if (!why.empty())
  {
    return why;
  }

  H5Utilities::ErrorPrintingOff quiet;
  int64_t cover[2] = {0, 0};
  std::vector<TileFacts> found;
  found.reserve(held.size());
  for (int64_t t : held)
  {
    TileFacts tile;
    why = unusableTile(fileId, model, record, slice, t, extent, found, tile);
    if (!why.empty())
    {
      return why;
    }
    cover[0] = std::max(cover[0], tile.coverWidth);
    cover[1] = std::max(cover[1], tile.coverHeight);
    found.push_back(tile);
  }
  why = unfillableSize(*info, cover[0], cover[1]);
  if (why.empty() && tiles)
  {
    tiles->swap(found);
  }
  return why;
}

} // namespace VLNSliceChecks
