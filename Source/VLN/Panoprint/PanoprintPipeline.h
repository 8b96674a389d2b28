// Rotated per-slice export: assemble the slice over a padded volume of interest, turn it
// by the rotation accumulated over the run, cut it back to the volume of interest and
// write it with the mosaic engine's TIFF writer. VLNMosaicExporter runs these steps for
// both exporters; the process-wide run state below serves callers that drive the steps
// one by one.
#ifndef VLN_PANOPRINT_PANOPRINTPIPELINE_H
#define VLN_PANOPRINT_PANOPRINTPIPELINE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <itkCenteredRigid2DTransform.h>
#include <itkImage.h>
#include <itkImportImageFilter.h>
#include <itkLinearInterpolateImageFunction.h>
#include <itkResampleImageFilter.h>

#include "VLN/Panoprint/VLNMosaicExportProperties.h"

class IDataFile;
class VLNMosaic;
class VLNSliceInfo;

namespace PanoprintRun
{
typedef itk::Image<uint8_t, 2> ImageType;
typedef itk::ImportImageFilter<uint8_t, 2> ImportFilterType;
typedef itk::CenteredRigid2DTransform<double> TransformType;
typedef itk::ResampleImageFilter<ImageType, ImageType, double> ResampleType;

// State of one export run; the command line fills it before the first slice.
extern std::shared_ptr<IDataFile> _dataFile;
extern std::string _dataRecordName;
extern TransformType::Pointer combinedTransform;
extern float _padding;
extern float _mosaicOrigin[2];
extern float _mosaicMicronDims[2];
extern float _paddedOrigin[2];
extern float _paddedMicronSize[2];

// Fills info (whose sliceNumber is set) from the open archive file, whose model must
// hold the data record recordName. 1 when read, -1 for a bad file id or a missing data
// record, -4 when the slice cannot be read.
int readSliceInfo(std::shared_ptr<IDataFile> file, const std::string& recordName,
                  std::shared_ptr<VLNSliceInfo> info);
// True when the open archive file holds the slice's group (VLNSliceChecks::isInArchive):
// a run names a slice of its range that it lacks once, with VLNSliceChecks::notInArchive.
bool sliceInArchive(std::shared_ptr<IDataFile> file, int sliceNumber);
// readSliceInfo on _dataFile and _dataRecordName.
int master_readSliceInfo(std::shared_ptr<VLNSliceInfo> info);

// Assembles the mosaic of props on the open archive file and hands its buffer to the
// caller (allocated with new[]); props then holds the mosaic's pixel size. 0 on success,
// -1 when no mosaic results.
int readImageData(std::shared_ptr<IDataFile> file, std::shared_ptr<VLNMosaicExportProperties> props,
                  uint8_t*& buffer);
// readImageData on _dataFile; info is not used.
int master_readImageData(std::shared_ptr<VLNSliceInfo> info, std::shared_ptr<VLNMosaicExportProperties> props,
                         uint8_t*& buffer);

// Configures the import filter over buffer (the filter then owns and frees it) and
// updates it.
void initializeImportFilter(ImportFilterType::Pointer filter, uint8_t* buffer,
                            std::shared_ptr<VLNSliceInfo> info,
                            std::shared_ptr<VLNMosaicExportProperties> props);

// True, with the slice's rotation angle (radians) and centre (microns), when the slice
// holds both within the bounds of VLNSliceChecks::unusableRotation; false when one is
// missing, not finite or out of bounds. Such a rotation cannot be composed: the
// toolkit's matrix code aborts the process on one that is no number, and any of them
// would spoil the turn of every slice after it.
bool usableRotation(VLNSliceInfo& info, float& angle, float centre[2]);

// Empty when the file of the slice would show some of the slice's mosaic: when the cut
// (regionOrigin, regionSize, microns), carried through the run's transform as the
// resampler carries it, meets the part of the slice's frame that was assembled (the
// frame within the padded volume of interest of props; touching edges count). Otherwise
// the stamped log line that refuses the slice, since its file would be all black.
// Values that are not finite refuse nothing here: the checks that own them do.
std::string regionOutsideMosaic(TransformType::Pointer combined, std::shared_ptr<VLNSliceInfo> info,
                                std::shared_ptr<VLNMosaicExportProperties> props, const float regionOrigin[2],
                                const float regionSize[2]);

// Composes the slice's rotation (its angle about its centre; 0 and (0, 0) where the slice
// holds none) into combined, which is made as the identity when empty. Everything
// composed before applies first, then the slice's rotation: after slices 1 .. k the
// run's transform is Rk(...R2(R1(p))), which carries a point of the run's first frame
// into slice k's.
void composeSliceRotation(TransformType::Pointer& combined, std::shared_ptr<VLNSliceInfo> info);

// A resampler of imported through transform onto imported's own grid, 0 outside it, with
// linear interpolation rounded to the nearest grey value. Only its output geometry is
// brought up to date: a consumer that asks for part of the output computes only that.
ResampleType::Pointer newResampler(ImageType::Pointer imported, TransformType::Pointer transform);

// A slice's own pixel grid, the grid of its whole mosaic: pixel 0 at the corner of its
// frame, which the mosaic engine places the tiles against (in double precision from the
// stored centre and size), and its microns per pixel. Regions are given against the
// frame's origin as the slice record gives it (a float), which names the same pixel.
struct SliceGrid
{
  double corner[2] = {0.0, 0.0};
  double scale[2] = {0.0, 0.0};
  float frameOrigin[2] = {0.0f, 0.0f};
};
SliceGrid sliceGrid(VLNSliceInfo& info);

// Where a region of a slice lies on the slice's grid: it starts at the pixel that holds
// the region's origin and is pixelCount(size) pixels wide and high (VLNPixelGrid). Both
// exports cut a region there, so that its pixels are the whole mosaic's pixels there.
struct RegionCut
{
  int64_t start[2] = {0, 0}; // the grid's pixel that holds the region's origin
  int64_t size[2] = {0, 0};  // pixels; 0 or less for a region less than a pixel
};
// False when a value is not finite or a scale is not above 0.
bool regionOnSliceGrid(const SliceGrid& grid, const float regionOrigin[2], const float regionSize[2], RegionCut& cut);

// The volume assembled around a region of the slice: padding x the region's size more
// (half on each side), in whole pixels of the slice's grid, so that the tiles land on
// the grid they land on in the slice's whole mosaic. Where the values make no grid, the
// region padded in proportion (the assembly then refuses the slice and says why).
void padRegion(std::shared_ptr<VLNSliceInfo> info, float padding, const float regionOrigin[2],
               const float regionSize[2], double paddedOrigin[2], double paddedSize[2]);

// The steps before a slice's export: reads the info of props->sliceNumber (see
// master_readSliceInfo), takes the slice's own frame as _mosaicOrigin/_mosaicMicronDims
// when sliceFrame is set (otherwise keeps them), pads them by _padding into
// _paddedOrigin/_paddedMicronSize (padRegion) and sets that as the volume of interest of
// props.
std::shared_ptr<VLNSliceInfo> prepareSliceExport(std::shared_ptr<VLNMosaicExportProperties> props, bool sliceFrame);

// What the steps after the turn need besides the slice: the region cut out of the
// assembled volume (the unpadded volume of interest, microns), the detailed lines and
// the rescale of the cut.
struct CutOptions
{
  float regionOrigin[2] = {0.0f, 0.0f};
  float regionSize[2] = {0.0f, 0.0f};
  bool verbose = false;
  bool resize = false;
  float resizeFactor = 1.0f;
  std::function<std::shared_ptr<VLNMosaic>(std::shared_ptr<VLNMosaic>, float)> resizer;
};

// Exports one slice whose rotation transform already holds: assembles the volume of
// interest of props on the open archive file, turns it through transform, cuts the
// region out, rescales it when asked and writes it with Panoprint::WriteTiff to
// props->outputFile. The bytes written, or -1 with the line that names the slice and
// why; assembled (when given) tells whether a mosaic was assembled. A file that could
// not be written whole is removed. Image toolkit errors are caught here and count as a
// failed slice.
int64_t exportTurnedSlice(std::shared_ptr<IDataFile> file, TransformType::Pointer transform,
                          std::shared_ptr<VLNMosaicExportProperties> props, std::shared_ptr<VLNSliceInfo> info,
                          const CutOptions& options, bool* assembled = nullptr);

// One slice with the process-wide run state: composes its rotation into
// combinedTransform when it can be used (whether or not the rest succeeds), then
// exportTurnedSlice on _dataFile with the region _mosaicOrigin/_mosaicMicronDims.
// 1 when the file was written, -1 otherwise.
int exportMosaic(std::shared_ptr<VLNMosaicExportProperties> props, std::shared_ptr<VLNSliceInfo> info);

// The cut of the region (origin and size in microns) out of an image assembled on the
// slice's grid with its pixel 0 at imageOrigin: the cut's first pixel in microns, its start
// index in the image and its size (regionOnSliceGrid). A start index of INT64_MIN and a
// size of 0 where the values make no grid.
void computeRegionOfInterest(const SliceGrid& grid, const float regionOrigin[2], const float regionSize[2],
                             const double imageOrigin[2], float startPoint[2], int64_t startIndex[2],
                             int64_t size[2]);

// The image region that starts at startIndex and has the given size.
ImageType::RegionType cutRegion(const int64_t startIndex[2], const int64_t size[2]);

} // namespace PanoprintRun

#endif
