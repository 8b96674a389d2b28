// The mosaic engine: assembles the tiles of one archived slice into an 8-bit grey
// mosaic, writes mosaic TIFF files and computes the working volume of a slice range.
// No image toolkit here: window programs link this library on its own.
#ifndef VLN_PANOPRINT_PANOPRINT_H
#define VLN_PANOPRINT_PANOPRINT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "VLN/Panoprint/IVLNProgress.h"
#include "VLN/Panoprint/VLNMosaicExportProperties.h"

class IDataFile;
class VLNMosaic;
class VLNFrame;

// What a working-volume run worked out besides its frame.
struct WorkingVolumeReport
{
  // Slices of the range that were left out, each named in the log: not in the archive,
  // or refused for the slice values the export refuses them for.
  std::vector<int> slicesLeftOut;
  // Slices of the range the walk visited, those left out included.
  int slicesVisited = 0;
  // The volume in microns, intersected in double precision from the stored values.
  double origin[2] = {0.0, 0.0};
  double size[2] = {0.0, 0.0};
  // Microns per pixel of the first slice used, and the volume's size in whole pixels
  // at it by the rule every export sizes its images with (VLNPixelGrid::pixelCount).
  float scale[2] = {0.0f, 0.0f};
  int64_t pixels[2] = {0, 0};
};

class Panoprint
{
public:
  Panoprint();
  virtual ~Panoprint();
  virtual std::string getNameOfClass();

  Panoprint(const Panoprint&) = delete;
  Panoprint& operator=(const Panoprint&) = delete;

  // Assembles the mosaic of props->sliceNumber from the open archive `file`. Empty
  // result, with a line that names the value, for a slice that is not in the archive,
  // whose values or tiles cannot be used (VLNSliceChecks::unusableSlice), or whose region
  // makes no image of it (one larger than its tiles can fill, padding included, among
  // them). Stores the computed pixel size back into props.
  static std::shared_ptr<VLNMosaic> ExportMosaic(std::shared_ptr<VLNMosaicExportProperties> props,
                                                 std::shared_ptr<IDataFile> file);

  // Opens props->inputFile read-only for the duration of the call.
  static std::shared_ptr<VLNMosaic> ExportMosaic(std::shared_ptr<VLNMosaicExportProperties> props);

  // Writes `mosaic` to props->outputFile as an 8-bit grey TIFF: the one writer of both
  // exporters. Returns the bytes written (W*H) or -1; a file that could not be written
  // whole (a full disk) is removed, with a line that names it and the reason.
  static int WriteTiff(std::shared_ptr<VLNMosaicExportProperties> props,
                       std::shared_ptr<VLNMosaic> mosaic);

  // Fixes the output name (.tif), assembles and writes. Returns WriteTiff's result,
  // or -1 when no mosaic could be assembled. `mosaic` is only a working handle.
  static int ExportMosaicToFile(std::shared_ptr<VLNMosaicExportProperties> props,
                                std::shared_ptr<VLNMosaic> mosaic);

  // Why a volume of interest of the given width (axis 0) or height (axis 1) in
  // microns, padded by the fraction around it as an export pads it, makes no image of
  // the slice: the words the export of the slice logs ("Slice 1: no mosaic: the
  // region's width ... um is more than its 3 tiles of ... can fill, padding included
  // ..."), without the time stamp. "" when it makes one, and when the slice itself
  // cannot be used (its export says why). recordName empty: the model's first data
  // record. Reads no tile's pixels.
  static std::string RegionSizeProblem(std::shared_ptr<IDataFile> file, const std::string& recordName, int slice,
                                       int axis, float size, float padding);

  // Intersection of the frames of the slices sliceStart..sliceEnd, from the slice and
  // tile attributes (no tile's pixels are read). A slice that the export would refuse
  // (VLNSliceChecks::unusableSlice on the model's first data record: not in the archive,
  // its values, its tiles, its size) is named in the log and left out (listed in
  // report); the result is empty when no slice is left or the frames do not overlap.
  // `progress` and `report` may be empty.
  static std::shared_ptr<VLNFrame> ComputeWorkingVolume(const std::string& archivePath,
                                                        int sliceStart, int sliceEnd,
                                                        std::shared_ptr<IVLNProgress> progress,
                                                        WorkingVolumeReport* report = nullptr);
};

#endif
