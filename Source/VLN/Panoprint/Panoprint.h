// The mosaic engine: assembles the tiles of one archived slice into an 8-bit grey
// mosaic, writes mosaic TIFF files and computes the working volume of a slice range.
// No image toolkit here: window programs link this library on its own.
#ifndef VLN_PANOPRINT_PANOPRINT_H
#define VLN_PANOPRINT_PANOPRINT_H

#include <memory>
#include <string>

#include "VLN/Panoprint/IVLNProgress.h"
#include "VLN/Panoprint/VLNMosaicExportProperties.h"

class IDataFile;
class VLNMosaic;
class VLNFrame;

class Panoprint
{
public:
  Panoprint();
  virtual ~Panoprint();
  virtual std::string getNameOfClass();

  Panoprint(const Panoprint&) = delete;
  Panoprint& operator=(const Panoprint&) = delete;

  // Assembles the mosaic of props->sliceNumber from the open archive `file`.
  // Empty result on failure. Stores the computed pixel size back into props.
  static std::shared_ptr<VLNMosaic> ExportMosaic(std::shared_ptr<VLNMosaicExportProperties> props,
                                                 std::shared_ptr<IDataFile> file);

  // Opens props->inputFile read-only for the duration of the call.
  static std::shared_ptr<VLNMosaic> ExportMosaic(std::shared_ptr<VLNMosaicExportProperties> props);

  // Writes `mosaic` to props->outputFile as an 8-bit grey TIFF.
  // Returns the bytes written (W*H) or -1.
  static int WriteTiff(std::shared_ptr<VLNMosaicExportProperties> props,
                       std::shared_ptr<VLNMosaic> mosaic);

  // Fixes the output name (.tif), assembles and writes. Returns WriteTiff's result,
  // or -1 when no mosaic could be assembled. `mosaic` is only a working handle.
  static int ExportMosaicToFile(std::shared_ptr<VLNMosaicExportProperties> props,
                                std::shared_ptr<VLNMosaic> mosaic);

  // Intersection of the frames of the slices sliceStart..sliceEnd, read from slice
  // attributes only. `progress` may be empty.
  static std::shared_ptr<VLNFrame> ComputeWorkingVolume(const std::string& archivePath,
                                                        int sliceStart, int sliceEnd,
                                                        std::shared_ptr<IVLNProgress> progress);
};

#endif
