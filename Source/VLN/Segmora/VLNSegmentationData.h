// The images of one segmentation run: the grey input and the label image,
// both 8-bit mosaics of the same pixel size.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class DVXFileReader64;
class DVXFileWriter64;
class DVXLogger;
class VLNMosaic;
class VLNSliceInfo;
class ZeissTileInfo;

class VLNSegmentationData
{
public:
  VLNSegmentationData();
  virtual ~VLNSegmentationData();
  virtual std::string getNameOfClass() const;

  VLNSegmentationData(const VLNSegmentationData&) = delete;
  VLNSegmentationData& operator=(const VLNSegmentationData&) = delete;

  // Sets the three stored integers to 0 and drops the images and metadata.
  void initValues();

  // The three stored integers, 4 bytes each in native byte order; 1 on
  // success, -1 as soon as the stream reports an error.
  int writeToFile(DVXFileWriter64& writer);
  // Reads the three integers back, byte-swapping each when swap is set; -1
  // when the stream ends before an integer (those already read are kept).
  int readFromFile(DVXFileReader64& reader, bool swap);

  // Kept for the file form only: no operation of the programs gives these a value.
  std::int32_t reserved0;
  std::int32_t reserved1;
  std::int32_t reserved2;

  // Stay empty in the segmentation program, which reads a TIFF, not an archive.
  std::shared_ptr<ZeissTileInfo> tileInfo;
  std::shared_ptr<VLNSliceInfo> sliceInfo;

  // The 8-bit grey input; filled by the TIFF reader.
  std::shared_ptr<VLNMosaic> inputMosaic;
  // The 8-bit label image of the same size; filled by the TIFF reader,
  // overwritten by the classifier, written by the TIFF writer.
  std::shared_ptr<VLNMosaic> labelMosaic;

  std::shared_ptr<DVXLogger> logger;
};
