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

#include "VLN/Panoprint/VLNMosaicExportProperties.h"

class IDataFile;
class VLNSliceInfo;

namespace PanoprintRun
{
typedef itk::Image<uint8_t, 2> ImageType;
typedef itk::ImportImageFilter<uint8_t, 2> ImportFilterType;
typedef itk::CenteredRigid2DTransform<double> TransformType;

// State of one export run; the command line fills it before the first slice.
extern std::shared_ptr<IDataFile> _dataFile;
extern std::string _dataRecordName;
extern TransformType::Pointer combinedTransform;
extern float _padding;
extern float _mosaicOrigin[2];
extern float _mosaicMicronDims[2];
extern float _paddedOrigin[2];
extern float _paddedMicronSize[2];

// Fills info (whose sliceNumber is set) from _dataFile. 1 when read, -1 for a bad
// file id or a missing data record, -4 when the slice cannot be read.
int master_readSliceInfo(std::shared_ptr<VLNSliceInfo> info);

// Assembles the mosaic of props on _dataFile and hands its buffer to the caller
// (allocated with new[]). 0 on success, -1 when no mosaic results.
int master_readImageData(std::shared_ptr<VLNSliceInfo> info, std::shared_ptr<VLNMosaicExportProperties> props,
                         uint8_t*& buffer);

// Configures the import filter over buffer (the filter then owns and frees it) and
// updates it.
void initializeImportFilter(ImportFilterType::Pointer filter, uint8_t* buffer,
                            std::shared_ptr<VLNSliceInfo> info,
                            std::shared_ptr<VLNMosaicExportProperties> props);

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

// Registers the TIFF reader/writer with ITK's factory; safe to call more than once.
void registerTiffIO();
} // namespace PanoprintRun

#endif
