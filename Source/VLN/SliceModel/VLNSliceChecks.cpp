// A slice's stored values checked before use, with the line that names what is wrong.
#include "VLN/SliceModel/VLNSliceChecks.h"

#include <cmath>
#include <limits>
#include <sstream>

#include "DVX/H5Image.h"
#include "DVX/H5Utilities.h"
#include "VLN/SliceModel/VLNSliceInfo.h"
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
  float rotationCentre[2] = {NAN, NAN};
  float angle = NAN;
  info.getScaleFactor(scale);
  info.getRealImageDimensions(size);
  info.getImageCoordinate(centre);
  info.getCenterOfRotation(rotationCentre);
  info.getRotationAngleRadians(angle);

  const struct
  {
    const std::string& name;
    float value;
    bool positive;
  } floats[] = {
      {MX::ScaleFactorForWidth, scale[0], true},
      {MX::ScaleFactorForHeight, scale[1], true},
      {MX::ScaleWidth, size[0], true},
      {MX::ScaleHeight, size[1], true},
      {MX::ImageCoordinateU, centre[0], false},
      {MX::ImageCoordinateV, centre[1], false},
      {VLN::Slice::CenterOfRotationX, rotationCentre[0], false},
      {VLN::Slice::CenterOfRotationY, rotationCentre[1], false},
      {VLN::Slice::RotationAngleRadians, angle, false},
  };
  for (const auto& f : floats)
  {
    if (!std::isfinite(f.value))
    {
      return problem(slice, f.name, valueText(f.value), "not a finite number");
    }
    if (f.positive && !(f.value > 0.0f))
    {
      return problem(slice, f.name, valueText(f.value), "it must be above 0");
    }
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

std::string unusableTakenPosition(int slice, int64_t tile, float u, float v)
{
  const struct
  {
    const std::string& name;
    float value;
  } taken[] = {{MX::ImageOrgCoordinateU, u}, {MX::ImageOrgCoordinateV, v}};
  for (const auto& t : taken)
  {
    if (!std::isfinite(t.value))
    {
      return "Slice " + std::to_string(slice) + " cannot be used: the \"" + t.name + "\" of its tile " +
             std::to_string(tile) + " is " + valueText(t.value) + " (not a finite number)";
    }
  }
  return std::string();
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

} // namespace VLNSliceChecks
