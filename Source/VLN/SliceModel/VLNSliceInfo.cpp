/* Slice metadata record: typed accessors and the slice group's attributes. */
#include "VLN/SliceModel/VLNSliceInfo.h"

#include "DVX/H5Utilities.h"
#include "VLN/ZeissMetaData/VLNConstants.h"
#include "VLN/ZeissMetaData/ZeissMetaEntry.h"
#include "VLN/ZeissMetaData/ZeissTagMapping.h"

#include <algorithm>
#include <cstdlib>

namespace MX = Zeiss::MetaXML;

namespace
{
// Both angle conversions multiply and divide in double and narrow to float once at the end, so the
// stored float carries a single rounding.
const double k_Pi = 3.141592653589793;
}

// ---------------------------------------------------------------------------
void VLNSliceInfo::getImagePixelDimensions(int* out)
{
  getImagePixelDimensions(out[0], out[1]);
}

void VLNSliceInfo::getImagePixelDimensions(int& width, int& height)
{
  getInt(MX::ImageWidthId, width);
  getInt(MX::ImageHeightId, height);
}

void VLNSliceInfo::getScaleFactor(float* out)
{
  getScaleFactor(out[0], out[1]);
}

void VLNSliceInfo::getScaleFactor(float& x, float& y)
{
  getFloat(MX::ScaleFactorForWidthId, x);
  getFloat(MX::ScaleFactorForHeightId, y);
}

// The array forms need room for two elements; they pass each element by reference to the
// two-argument form, so an absent entry leaves just its own element untouched.
void VLNSliceInfo::getRealImageDimensions(float* out)
{
  getRealImageDimensions(out[0], out[1]);
}

void VLNSliceInfo::getRealImageDimensions(float& width, float& height)
{
  getFloat(MX::ScaleWidthId, width);
  getFloat(MX::ScaleHeightId, height);
}

void VLNSliceInfo::getImageCoordinate(float* out)
{
  getImageCoordinate(out[0], out[1]);
}

void VLNSliceInfo::getImageCoordinate(float& x, float& y)
{
  getFloat(MX::ImageCoordinateUId, x);
  getFloat(MX::ImageCoordinateVId, y);
}

void VLNSliceInfo::getImageOrgCoordinate(float* out)
{
  getImageOrgCoordinate(out[0], out[1]);
}

void VLNSliceInfo::getImageOrgCoordinate(float& x, float& y)
{
  getFloat(MX::ImageOrgCoordinateUId, x);
  getFloat(MX::ImageOrgCoordinateVId, y);
}

void VLNSliceInfo::getCenterOfRotation(float* out)
{
  getCenterOfRotation(out[0], out[1]);
}

void VLNSliceInfo::getCenterOfRotation(float& x, float& y)
{
  getFloat(VLN::Slice::CenterOfRotationXId, x);
  getFloat(VLN::Slice::CenterOfRotationYId, y);
}

void VLNSliceInfo::getTilesXY(int* out)
{
  getTilesXY(out[0], out[1]);
}

// The grid's columns and rows come from entries of their own, not from getTileCount, so the
// product x * y can differ from that count.
void VLNSliceInfo::getTilesXY(int& x, int& y)
{
  getInt(MX::ImageCountUId, x);
  getInt(MX::ImageCountVId, y);
}

void VLNSliceInfo::getRotationAngleRadians(float& radians)
{
  getFloat(VLN::Slice::RotationAngleRadiansId, radians);
}

// The argument is an input too: with no stored angle, a passed 1 comes back as about 57.29578, so
// a caller that wants 0 for a missing turn has to pass 0.
void VLNSliceInfo::getRotationAngleDegrees(float& degrees)
{
  float radians = degrees;
  getFloat(VLN::Slice::RotationAngleRadiansId, radians);
  degrees = static_cast<float>(static_cast<double>(radians) * 180.0 / k_Pi);
}

int VLNSliceInfo::getTileCount()
{
  int count = -1;
  getInt(MX::ImageCountRawId, count);
  return count;
}

bool VLNSliceInfo::hasEntries() const
{
  // The map's size would not do here: a lookup on a fresh record leaves empty entries behind, so
  // the map can be non-empty while no value is held.
  for(const auto& entry : metaDataEntries)
  {
    if(entry.second)
    {
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
void VLNSliceInfo::setImagePixelDimensions(int width, int height)
{
  setInt(MX::ImageWidthId, width);
  setInt(MX::ImageHeightId, height);
}

void VLNSliceInfo::setImagePixelDimensions(int* dims)
{
  setImagePixelDimensions(dims[0], dims[1]);
}

void VLNSliceInfo::setScaleFactor(float x, float y)
{
  setFloat(MX::ScaleFactorForWidthId, x);
  setFloat(MX::ScaleFactorForHeightId, y);
}

void VLNSliceInfo::setScaleFactor(float* xy)
{
  setScaleFactor(xy[0], xy[1]);
}

// The stored centre and scale factor stay as they are, so a new size moves the origin that
// getImageOrigin derives by half the change.
void VLNSliceInfo::setRealImageDimensions(float width, float height)
{
  setFloat(MX::ScaleWidthId, width);
  setFloat(MX::ScaleHeightId, height);
}

void VLNSliceInfo::setRealImageDimensions(float* wh)
{
  setRealImageDimensions(wh[0], wh[1]);
}

void VLNSliceInfo::setImageCoordinate(float x, float y)
{
  setFloat(MX::ImageCoordinateUId, x);
  setFloat(MX::ImageCoordinateVId, y);
}

void VLNSliceInfo::setImageCoordinate(float* xy)
{
  setImageCoordinate(xy[0], xy[1]);
}

void VLNSliceInfo::setImageOrgCoordinate(float x, float y)
{
  setFloat(MX::ImageOrgCoordinateUId, x);
  setFloat(MX::ImageOrgCoordinateVId, y);
}

void VLNSliceInfo::setImageOrgCoordinate(float* xy)
{
  setImageOrgCoordinate(xy[0], xy[1]);
}

void VLNSliceInfo::setCenterOfRotation(float x, float y)
{
  setFloat(VLN::Slice::CenterOfRotationXId, x);
  setFloat(VLN::Slice::CenterOfRotationYId, y);
}

void VLNSliceInfo::setCenterOfRotation(float* xy)
{
  setCenterOfRotation(xy[0], xy[1]);
}

// Leaves the raw tile count entry alone; a grid changed here no longer has to agree with
// getTileCount.
void VLNSliceInfo::setTilesXY(int x, int y)
{
  setInt(MX::ImageCountUId, x);
  setInt(MX::ImageCountVId, y);
}

void VLNSliceInfo::setTilesXY(int* xy)
{
  setTilesXY(xy[0], xy[1]);
}

void VLNSliceInfo::setRotationAngleRadians(float radians)
{
  setFloat(VLN::Slice::RotationAngleRadiansId, radians);
}

// The record holds radians only, so degrees are converted on the way in: 90 is stored as about
// 1.5707964.
void VLNSliceInfo::setRotationAngleDegrees(float degrees)
{
  setFloat(VLN::Slice::RotationAngleRadiansId, static_cast<float>(static_cast<double>(degrees) * k_Pi / 180.0));
}

// ---------------------------------------------------------------------------
void VLNSliceInfo::getImageOrigin(float* out)
{
  float centre[2] = {0.0f, 0.0f};
  float size[2] = {0.0f, 0.0f};
  getImageCoordinate(centre);
  getRealImageDimensions(size);
  // The origin is derived on each call rather than stored: a centre of 100 and a size of 40 give
  // 80.
  out[0] = centre[0] - 0.5f * size[0];
  out[1] = centre[1] - 0.5f * size[1];
}

// Stores the centre that puts the corner at o, using the size held now: o = 80 with size 40 stores
// 100. Set the size first; changing it to 60 afterwards keeps the centre at 100 and shifts the
// origin to 70.
void VLNSliceInfo::setImageOrigin(float* o)
{
  float size[2] = {0.0f, 0.0f};
  getRealImageDimensions(size);
  setImageCoordinate(o[0] + 0.5f * size[0], o[1] + 0.5f * size[1]);
}

// Works from the centre as taken but shares the one micron size with getImageOrigin, so the two
// origins differ by exactly the shift between the two centres, apart from rounding.
void VLNSliceInfo::getImageOrgOrigin(float* out)
{
  float centre[2] = {0.0f, 0.0f};
  float size[2] = {0.0f, 0.0f};
  getImageOrgCoordinate(centre);
  getRealImageDimensions(size);
  out[0] = centre[0] - 0.5f * size[0];
  out[1] = centre[1] - 0.5f * size[1];
}

// Moves the centre as taken only; the aligned centre, and with it getVLNFrame, stays where it was.
void VLNSliceInfo::setImageOrgOrigin(float* o)
{
  float size[2] = {0.0f, 0.0f};
  getRealImageDimensions(size);
  setImageOrgCoordinate(o[0] + 0.5f * size[0], o[1] + 0.5f * size[1]);
}

// Built from the aligned centre, as the low corner followed by the high corner. With no entries it
// is an empty rectangle at 0, 0.
VLNFrame::Pointer VLNSliceInfo::getVLNFrame()
{
  float o[2] = {0.0f, 0.0f};
  float size[2] = {0.0f, 0.0f};
  getImageOrigin(o);
  getRealImageDimensions(size);
  return VLNFrame::New(o[0], o[1], o[0] + size[0], o[1] + size[1]);
}

// ---------------------------------------------------------------------------
namespace
{
// One row of the read table. The name is a pointer to a string that must outlive the row, and
// isFloat picks both the read buffer and the type of entry made.
struct SliceAttribute
{
  const std::string* name;
  int32_t id;
  bool isFloat;
};
} // namespace

int VLNSliceInfo::ReadMinimalSliceInfo(hid_t fileId, const std::string& groupPath, Pointer info)
{
  // Each flag must match the accessor used for that id: an entry of the other type counts as
  // absent, so a tile count read as float would be invisible to getTilesXY.
  const SliceAttribute rows[] = {
      {&MX::ImageOrgCoordinateU, MX::ImageOrgCoordinateUId, true},
      {&MX::ImageOrgCoordinateV, MX::ImageOrgCoordinateVId, true},
      {&MX::ScaleFactorForWidth, MX::ScaleFactorForWidthId, true},
      {&MX::ScaleFactorForHeight, MX::ScaleFactorForHeightId, true},
      {&MX::ScaleWidth, MX::ScaleWidthId, true},
      {&MX::ScaleHeight, MX::ScaleHeightId, true},
      {&MX::ImageWidth, MX::ImageWidthId, false},
      {&MX::ImageHeight, MX::ImageHeightId, false},
      {&MX::ImageCountU, MX::ImageCountUId, false},
      {&MX::ImageCountV, MX::ImageCountVId, false},
      {&MX::ImageCountRaw, MX::ImageCountRawId, false},
      {&VLN::Slice::CenterOfRotationX, VLN::Slice::CenterOfRotationXId, true},
      {&VLN::Slice::CenterOfRotationY, VLN::Slice::CenterOfRotationYId, true},
      {&VLN::Slice::RotationAngleRadians, VLN::Slice::RotationAngleRadiansId, true},
  };

  // Has to be a named local: it then lasts until the function returns, while a temporary would end
  // on this line.
  H5Utilities::ErrorPrintingOff quiet;
  int result = 1;
  float fBuf = 0.0f;
  int32_t iBuf = 0;
  MetaDataMap entries;
  // The aligned centre first, by the one reader of centres, through the same buffer
  // as the rows after it.
  if(!readAlignedCentre(fileId, groupPath, entries, &fBuf))
  {
    // Reading goes on after a failure. Later successes do not reset this to 1, but a later failing
    // row replaces it with its own status.
    result = -1;
  }
  for(const SliceAttribute& row : rows)
  {
    if(row.isFloat)
    {
      const herr_t err = readLoggedAttribute(fileId, groupPath, *row.name, fBuf);
      if(err < 0)
      {
        result = err;
      }
      // The entry is made even when the read failed, so its presence does not prove that the
      // attribute was read; only the returned status tells.
      auto entry = std::make_shared<FloatZeissMetaEntry>();
      entry->id = row.id;
      entry->value = fBuf;
      entries[row.id] = entry;
    }
    else
    {
      const herr_t err = readLoggedAttribute(fileId, groupPath, *row.name, iBuf);
      if(err < 0)
      {
        result = err;
      }
      auto entry = std::make_shared<Int32ZeissMetaEntry>();
      entry->id = row.id;
      entry->setValue(iBuf);
      entries[row.id] = entry;
    }
  }
  // Swapped in after all rows, whatever the result: earlier entries, including ids outside the
  // table, are dropped even when a read failed. The slice number is not touched.
  info->metaDataEntries.swap(entries);
  return result;
}

int VLNSliceInfo::WriteSliceMetaData(hid_t fileId, const std::string& groupPath, Pointer info)
{
  int result = -1;
  for(auto& item : info->metaDataEntries)
  {
    // Empty entries are left by lookups of absent ids and have nothing to write.
    if(!item.second)
    {
      continue;
    }
    result = item.second->writeHDF5Attribute(fileId, groupPath);
    // Attributes written before the failing one are not rolled back here, so a negative result can
    // leave the group partly updated.
    if(result < 0)
    {
      break;
    }
  }
  return result;
}

// With first 0 and count 4, members "0", "1", "03", "3" and "10" give 0, 1, 3. A count of 0 or
// less gives an empty list.
std::vector<int64_t> VLNSliceInfo::HeldTileIndices(hid_t fileId, const std::string& groupPath, int64_t first,
                                                   int64_t count)
{
  std::vector<int64_t> held;
  H5Utilities::ErrorPrintingOff quiet;
  for(const std::string& name : H5Utilities::getGroupMemberNames(fileId, groupPath))
  {
    // Only the plain decimal form names a tile: it is the path the engines build.
    char* end = nullptr;
    // An out-of-range number saturates here instead of failing; converting back to text then gives
    // a different string, so the name is dropped. The same comparison drops "+7", " 7" and "007".
    const long long value = std::strtoll(name.c_str(), &end, 10);
    if(name.empty() || end == nullptr || *end != '\0' || std::to_string(value) != name)
    {
      continue;
    }
    // Unsigned difference: value - first may pass the int64 range.
    if(count > 0 && value >= first &&
       static_cast<uint64_t>(value) - static_cast<uint64_t>(first) < static_cast<uint64_t>(count))
    {
      // Member names are unique and each accepted name is the one spelling of its value, so no
      // index appears twice and the list's length can be compared with a tile count.
      held.push_back(value);
    }
  }
  // Order by name is not order by number: as text, "10" comes before "2".
  std::sort(held.begin(), held.end());
  return held;
}

// ---------------------------------------------------------------------------
void VLNSliceInfo::print(std::ostream& os)
{
  // The zeros are what gets printed for absent values; the total alone shows -1 when it is
  // missing.
  int tiles[2] = {0, 0};
  float scale[2] = {0.0f, 0.0f};
  int pixels[2] = {0, 0};
  float microns[2] = {0.0f, 0.0f};
  float o[2] = {0.0f, 0.0f};
  float centre[2] = {0.0f, 0.0f};
  const int total = getTileCount();
  getTilesXY(tiles);
  getScaleFactor(scale);
  getImagePixelDimensions(pixels);
  getRealImageDimensions(microns);
  getImageOrigin(o);
  getImageCoordinate(centre);
  os << "VLNSliceInfo Class Print----------" << "\n";
  os << "SliceNumber: " << sliceNumber << "\n";
  os << "Total Tiles: " << total << "\n";
  os << "Tile Count (x,y): " << tiles[0] << " x " << tiles[1] << "\n";
  os << "Scaling: " << scale[0] << ", " << scale[1] << "\n";
  os << "Mosaic Pixel Dims: " << pixels[0] << " x " << pixels[1] << "\n";
  os << "Mosaic Micron Dims: " << microns[0] << " x " << microns[1] << "\n";
  os << "Mosaic Origin: " << o[0] << " x " << o[1] << "\n";
  os << "Mosaic Center: " << centre[0] << " x " << centre[1] << "\n";
}

void VLNSliceInfo::printMetaData(std::ostream& os)
{
  // Walks the map itself, so it adds no entries; the ones without a value that it lists can stem
  // from earlier lookups, such as those print makes.
  ZeissTagMapping::Pointer tags = ZeissTagMapping::instance();
  for(auto& item : metaDataEntries)
  {
    os << item.first << "\t" << tags->nameForId(item.first) << "\t";
    if(item.second)
    {
      item.second->printValue(os);
    }
    else
    {
      os << "PTR WAS NULL";
    }
    os << "\n";
  }
}
