// The aligned centre of a tile or a slice, read and written as one.
#include "VLN/SliceModel/VLNAlignedCentre.h"

#include <cstring>

#include "VLN/ZeissMetaData/H5LiteScalar.h"
#include "VLN/ZeissMetaData/ZeissMetaXMLConstants.h"

namespace VLNAlignedCentre
{

const std::string& attribute(int axis)
{
  return axis == 0 ? Zeiss::MetaXML::ImageCoordinateU : Zeiss::MetaXML::ImageCoordinateV;
}

Centre read(hid_t object)
{
  Centre centre;
  for (int k = 0; k < 2; ++k)
  {
    // A fresh zero for each axis: one that does not read must not keep another's value.
    float value = 0.0f;
    centre.held[k] = object >= 0 && H5Lite::readOwnScalarAttribute(object, attribute(k), value);
    centre.at[k] = centre.held[k] ? value : 0.0f;
  }
  return centre;
}

Centre read(hid_t location, const std::string& path)
{
  const hid_t object = location >= 0 ? H5Oopen(location, path.c_str(), H5P_DEFAULT) : hid_t(-1);
  if (object < 0)
  {
    return Centre();
  }
  const Centre centre = read(object);
  H5Oclose(object);
  return centre;
}

Centre write(hid_t location, const std::string& path, float u, float v)
{
  const float given[2] = {u, v};
  bool written[2] = {false, false};
  for (int k = 0; k < 2; ++k)
  {
    written[k] = H5Lite::writeScalarAttribute(location, path, attribute(k), given[k]) >= 0;
  }
  // What the archive now holds is what counts: the bits given, not a value close to them.
  Centre stored = read(location, path);
  for (int k = 0; k < 2; ++k)
  {
    stored.held[k] = written[k] && stored.held[k] && std::memcmp(&stored.at[k], &given[k], sizeof(float)) == 0;
  }
  return stored;
}

} // namespace VLNAlignedCentre
