// Rotated per-slice export of the Panoprint command line: assemble the slice over a
// padded volume of interest, rotate it by the rotation accumulated over the run, cut it
// back to the volume of interest and write it as a TIFF file through ITK.
#ifndef VLN_PANOPRINT_PANOPRINTPIPELINE_H
#define VLN_PANOPRINT_PANOPRINTPIPELINE_H

#include <cstdint>
#include <memory>
#include <string>

#include <itkCenteredRigid2DTransform.h>
#include <itkImage.h>
#include <itkImportImageFilter.h>
#include <itkLinearInterpolateImageFunction.h>
#include <itkResampleImageFilter.h>

#include "VLN/Panoprint/VLNMosaicExportProperties.h"

class IDataFile;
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

// Empty when the slice's rotation angle and centre are finite; otherwise the stamped log
// line that refuses the slice. The toolkit's matrix code aborts the process on such a
// rotation, and it would spoil the accumulated rotation of every slice after it.
std::string unusableRotation(std::shared_ptr<VLNSliceInfo> info, int sliceNumber);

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

// The steps before a slice's export: reads the info of props->sliceNumber (see
// master_readSliceInfo), takes the slice's own frame as _mosaicOrigin/_mosaicMicronDims
// when sliceFrame is set (otherwise keeps them), pads them by _padding into
// _paddedOrigin/_paddedMicronSize and sets that as the volume of interest of props.
std::shared_ptr<VLNSliceInfo> prepareSliceExport(std::shared_ptr<VLNMosaicExportProperties> props, bool sliceFrame);

// Exports one slice to props->outputFile. 1 when the file was written, -1 otherwise.
// Image toolkit errors are caught here and count as a failed slice.
int exportMosaic(std::shared_ptr<VLNMosaicExportProperties> props, std::shared_ptr<VLNSliceInfo> info);

// Start index of the cut and its size, from the padded volume of interest (origin o,
// size s), the unpadded size d, the resampled image's origin and the slice's scale.
// Both are truncated, never rounded to the nearest pixel, by the rule the tile copy
// places tiles with (PanoprintTileCopy::pixelIndex); a start less than a pixel before
// the image truncates toward zero, to its first pixel. Single precision throughout.
void computeRegionOfInterest(const float o[2], const float s[2], const float d[2], const double imageOrigin[2],
                             const float scale[2], float startPoint[2], int64_t startIndex[2],
                             int64_t size[2]);

// The image region that starts at startIndex and has the given size.
ImageType::RegionType cutRegion(const int64_t startIndex[2], const int64_t size[2]);

// Registers the TIFF reader/writer with ITK's factory; safe to call more than once.
void registerTiffIO();
} // namespace PanoprintRun

#endif
