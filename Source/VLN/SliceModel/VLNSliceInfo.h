/* Metadata record of one slice: its number and typed metadata entries keyed by
 * Zeiss tag id, with typed accessors and the reader and writer of the slice
 * group's attributes. Accessors insert an empty entry for an id they do not find
 * and treat empty or differently typed entries as absent. */
#ifndef VLN_SLICEMODEL_VLNSLICEINFO_H
#define VLN_SLICEMODEL_VLNSLICEINFO_H

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <hdf5.h>

#include "VLN/SliceModel/VLNFrame.h"
#include "VLN/SliceModel/VLNMetaDataRecord.h"

class VLNSliceInfo : public VLNMetaDataRecord
{
public:
  typedef std::shared_ptr<VLNSliceInfo> Pointer;

  VLNSliceInfo() = default;
  VLNSliceInfo(const VLNSliceInfo&) = delete;
  VLNSliceInfo& operator=(const VLNSliceInfo&) = delete;
  virtual std::string getNameOfClass() const { return "VLNSliceInfo"; }
  virtual ~VLNSliceInfo() = default;

  static Pointer New() { return Pointer(new VLNSliceInfo); }

  // Getters leave an output (or that element of it) as the caller set it when its
  // entry is absent.
  void getImagePixelDimensions(int* out);
  void getImagePixelDimensions(int& width, int& height);
  void getScaleFactor(float* out);
  void getScaleFactor(float& x, float& y);
  void getRealImageDimensions(float* out);
  void getRealImageDimensions(float& width, float& height);
  void getImageCoordinate(float* out);
  void getImageCoordinate(float& x, float& y);
  void getImageOrgCoordinate(float* out);
  void getImageOrgCoordinate(float& x, float& y);
  void getCenterOfRotation(float* out);
  void getCenterOfRotation(float& x, float& y);
  void getTilesXY(int* out);
  void getTilesXY(int& x, int& y);
  void getRotationAngleRadians(float& radians);
  // Absent entry: the argument's own value is converted to degrees.
  void getRotationAngleDegrees(float& degrees);
  // -1 when absent.
  int getTileCount();
  // True when at least one entry holds a value; the empty entries that lookups
  // leave behind do not count.
  bool hasEntries() const;

  // Setters change entries that are present with the right type; they never create one.
  void setImagePixelDimensions(int width, int height);
  void setImagePixelDimensions(int* dims);
  void setScaleFactor(float x, float y);
  void setScaleFactor(float* xy);
  void setRealImageDimensions(float width, float height);
  void setRealImageDimensions(float* wh);
  void setImageCoordinate(float x, float y);
  void setImageCoordinate(float* xy);
  void setImageOrgCoordinate(float x, float y);
  void setImageOrgCoordinate(float* xy);
  void setCenterOfRotation(float x, float y);
  void setCenterOfRotation(float* xy);
  void setTilesXY(int x, int y);
  void setTilesXY(int* xy);
  void setRotationAngleRadians(float radians);
  void setRotationAngleDegrees(float degrees);

  // Micron position of the mosaic's pixel (0, 0): centre minus half the micron size
  // (absent values count as 0).
  void getImageOrigin(float* out);
  void setImageOrigin(float* origin);
  void getImageOrgOrigin(float* out);
  void setImageOrgOrigin(float* origin);
  // The mosaic's rectangle in microns.
  VLNFrame::Pointer getVLNFrame();

  // Replaces info's entries by the sixteen slice attributes of the group at
  // groupPath; 1 when every read succeeded, else the status of the last failed read.
  static int ReadMinimalSliceInfo(hid_t fileId, const std::string& groupPath, Pointer info);
  // Every non-empty entry as an attribute of the group, in ascending id; stops at the
  // first failing write. -1 when there is nothing to write.
  static int WriteSliceMetaData(hid_t fileId, const std::string& groupPath, Pointer info);
  // The tile indices in [first, first + count) that the slice group holds as members
  // named by the number, ascending; empty when the group cannot be read. A tile count
  // read from the slice is checked against this before anything is sized from it.
  static std::vector<int64_t> HeldTileIndices(hid_t fileId, const std::string& groupPath, int64_t first,
                                              int64_t count);

  void print(std::ostream& os);
  void printMetaData(std::ostream& os);

  int32_t sliceNumber = 0;
};

#endif
