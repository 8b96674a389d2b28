// Export settings record: the region setters keep the three mode flags consistent.
#include "VLN/Panoprint/VLNMosaicExportProperties.h"

namespace
{
// Converts each element: float to double is exact, while double to float rounds, which happens
// only in the float getters.
template <typename From, typename To>
void copyPair(const From from[2], To to[2])
{
  to[0] = static_cast<To>(from[0]);
  to[1] = static_cast<To>(from[1]);
}
} // namespace

VLNMosaicExportProperties::VLNMosaicExportProperties() = default;

VLNMosaicExportProperties::~VLNMosaicExportProperties() = default;

std::string VLNMosaicExportProperties::getNameOfClass()
{
  return "VLNMosaicExportProperties";
}

// Widens and hands over to the double form, so the value and its flag are set in one place.
void VLNMosaicExportProperties::setVoiOrigin(const float origin[2])
{
  const double wide[2] = {origin[0], origin[1]};
  setVoiOrigin(wide);
}

void VLNMosaicExportProperties::setVoiOrigin(const double origin[2])
{
  copyPair(origin, voiOrigin);
  useVoiOrigin = 1;
}

// Gives the stored pair whatever useVoiOrigin says; a fresh record gives 0, 0.
void VLNMosaicExportProperties::getVoiOrigin(float out[2]) const
{
  copyPair(voiOrigin, out);
}

void VLNMosaicExportProperties::getVoiOrigin(double out[2]) const
{
  copyPair(voiOrigin, out);
}

void VLNMosaicExportProperties::setVoiSize(const float size[2])
{
  const double wide[2] = {size[0], size[1]};
  setVoiSize(wide);
}

void VLNMosaicExportProperties::setVoiSize(const double size[2])
{
  copyPair(size, voiSize);
  useVoiSize = 1;
  // Region size and pixel size exclude each other here, and the later call wins:
  // setOutputPixelSize clears useVoiSize in the same way.
  useOutputPixelSize = 0;
}

// Reads -1, -1 until a size is set.
void VLNMosaicExportProperties::getVoiSize(float out[2]) const
{
  copyPair(voiSize, out);
}

void VLNMosaicExportProperties::getVoiSize(double out[2]) const
{
  copyPair(voiSize, out);
}

void VLNMosaicExportProperties::setOutputPixelSize(const int size[2])
{
  outputPixelSize[0] = size[0];
  outputPixelSize[1] = size[1];
  useOutputPixelSize = 1;
  // Only the flag is cleared; the numbers in voiSize stay and getVoiSize still returns them.
  useVoiSize = 0;
}

void VLNMosaicExportProperties::getOutputPixelSize(int out[2]) const
{
  out[0] = outputPixelSize[0];
  out[1] = outputPixelSize[1];
}

void VLNMosaicExportProperties::setVOI(const float origin[2], const float size[2])
{
  const double wideOrigin[2] = {origin[0], origin[1]};
  const double wideSize[2] = {size[0], size[1]};
  setVOI(wideOrigin, wideSize);
}

void VLNMosaicExportProperties::setVOI(const double origin[2], const double size[2])
{
  // Written directly rather than through setVoiSize, which would clear useOutputPixelSize. After
  // setOutputPixelSize followed by setVOI, both useVoiSize and useOutputPixelSize are therefore 1.
  copyPair(origin, voiOrigin);
  copyPair(size, voiSize);
  useVoiOrigin = 1;
  useVoiSize = 1;
}

// Has its own flag and leaves useVoiOrigin and the stored origin alone, so both kinds of origin
// can be on at once.
void VLNMosaicExportProperties::useSliceTileAsOrigin(int a, int b, int c)
{
  sliceTile[0] = a;
  sliceTile[1] = b;
  sliceTile[2] = c;
  sliceTileAsOrigin = true;
}

// Fills the three numbers even when flag comes back false; they are then -1 unless
// useSliceTileAsOrigin has run.
void VLNMosaicExportProperties::getSliceTileAsOrigin(bool& flag, int& a, int& b, int& c) const
{
  flag = sliceTileAsOrigin;
  a = sliceTile[0];
  b = sliceTile[1];
  c = sliceTile[2];
}

void VLNMosaicExportProperties::getSliceTileAsOrigin(bool& flag, int out[3]) const
{
  flag = sliceTileAsOrigin;
  out[0] = sliceTile[0];
  out[1] = sliceTile[1];
  out[2] = sliceTile[2];
}
