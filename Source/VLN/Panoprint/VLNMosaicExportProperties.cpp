// Export settings record: the region setters keep the three mode flags consistent.
#include "VLN/Panoprint/VLNMosaicExportProperties.h"

VLNMosaicExportProperties::VLNMosaicExportProperties() = default;

VLNMosaicExportProperties::~VLNMosaicExportProperties() = default;

std::string VLNMosaicExportProperties::getNameOfClass()
{
  return "VLNMosaicExportProperties";
}

void VLNMosaicExportProperties::setVoiOrigin(const float origin[2])
{
  voiOrigin[0] = origin[0];
  voiOrigin[1] = origin[1];
  useVoiOrigin = 1;
}

void VLNMosaicExportProperties::getVoiOrigin(float out[2]) const
{
  out[0] = voiOrigin[0];
  out[1] = voiOrigin[1];
}

void VLNMosaicExportProperties::setVoiSize(const float size[2])
{
  voiSize[0] = size[0];
  voiSize[1] = size[1];
  useVoiSize = 1;
  useOutputPixelSize = 0;
}

void VLNMosaicExportProperties::getVoiSize(float out[2]) const
{
  out[0] = voiSize[0];
  out[1] = voiSize[1];
}

void VLNMosaicExportProperties::setOutputPixelSize(const int size[2])
{
  outputPixelSize[0] = size[0];
  outputPixelSize[1] = size[1];
  useOutputPixelSize = 1;
  useVoiSize = 0;
}

void VLNMosaicExportProperties::getOutputPixelSize(int out[2]) const
{
  out[0] = outputPixelSize[0];
  out[1] = outputPixelSize[1];
}

void VLNMosaicExportProperties::setVOI(const float origin[2], const float size[2])
{
  voiOrigin[0] = origin[0];
  voiOrigin[1] = origin[1];
  voiSize[0] = size[0];
  voiSize[1] = size[1];
  useVoiOrigin = 1;
  useVoiSize = 1;
}

void VLNMosaicExportProperties::useSliceTileAsOrigin(int a, int b, int c)
{
  sliceTile[0] = a;
  sliceTile[1] = b;
  sliceTile[2] = c;
  sliceTileAsOrigin = true;
}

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
