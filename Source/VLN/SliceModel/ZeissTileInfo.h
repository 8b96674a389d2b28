/* Metadata record of one tile image: typed metadata entries keyed by Zeiss tag id
 * (tile index, grid position, size in pixels, centre as taken and as aligned) with
 * the reader and writer of the tile dataset's attributes. */
#ifndef VLN_SLICEMODEL_ZEISSTILEINFO_H
#define VLN_SLICEMODEL_ZEISSTILEINFO_H

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include <hdf5.h>

#include "VLN/SliceModel/VLNMetaDataRecord.h"

class ZeissTileInfo : public VLNMetaDataRecord
{
public:
  typedef std::shared_ptr<ZeissTileInfo> Pointer;

  ZeissTileInfo() = default;
  ZeissTileInfo(const ZeissTileInfo&) = delete;
  ZeissTileInfo& operator=(const ZeissTileInfo&) = delete;
  virtual std::string getNameOfClass() const { return "ZeissTileInfo"; }
  virtual ~ZeissTileInfo() = default;

  static Pointer New() { return Pointer(new ZeissTileInfo); }

  // -1 when absent.
  int getTileIndex();
  int getTileHorizontalIndex();
  int getTileVerticalIndex();
  void getImageDimensions(int* out);
  void getImageDimensions(int& width, int& height);
  // Tile centre as aligned / as taken, microns.
  void getAsAligned(float* out);
  void getAsAligned(float& x, float& y);
  void getAsTaken(float* out);
  void getAsTaken(float& x, float& y);
  // Micron position of the tile's pixel (0, 0) for a scale in microns per pixel.
  void getAsAlignedTileOrigin(float* scale, float* origin);
  void getAsTakenTileOrigin(float* scale, float* origin);

  // These two create their entries when absent.
  void setTileIndex(int index);
  void setAsAligned(float& x, float& y);

  // Replaces info's entries by the nine tile attributes; -1 (info unchanged) when
  // the dataset is not an image with an "IMAGE_SUBCLASS" attribute, else >= 0.
  static int ReadMinimalZeissTileInfo(hid_t fileId, const std::string& datasetPath, Pointer info);
  // "Signal" = "Image" and every non-empty entry; returns the "Signal" write's status.
  static int WriteZeissTileInfo(hid_t fileId, const std::string& datasetPath, Pointer info);

  void printStats(std::ostream& os);
  void printMetaData(std::ostream& os);

private:
  void setOrCreateInt(int32_t id, const std::string& name, int v);
  void setOrCreateFloat(int32_t id, const std::string& name, float v);
};

#endif
