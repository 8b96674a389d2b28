// TIFF input and output of the segmentation program: any TIFF that libtiff
// decodes to RGBA is read as 8-bit grey; the label image is written as an
// uncompressed 8-bit grey TIFF; record buffers are wrapped as toolkit images.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "itkImportImageFilter.h"

class VLNSegmentationData;

namespace SegmoraTiff
{
// Largest image the reader accepts, in pixels (16384 x 16384): its RGBA raster
// is 1 GiB and the classifier holds 2 L doubles per pixel on top of it.
constexpr std::uint64_t MaxPixels = std::uint64_t(1) << 28;
} // namespace SegmoraTiff

// Reads the image at path into data: inputMosaic gets the grey pixels and
// labelMosaic a copy of them (the classifier draws its initial labels where
// the label image is nonzero); both take the pixel size in microns that the
// file's resolution tags give as their scaling (0 without them). 0 on success, -1 when the file cannot be
// opened or decoded, is empty or too large, or toGrey is false.
int readTiffFile(const std::string& path, bool toGrey, std::shared_ptr<VLNSegmentationData> data);

// Writes data's label image to outputFile with the suite's TIFF writer
// (VLNMosaicTiff::write: its resolution from the label image's scaling, a file
// the disk cannot take whole removed); the number of bytes written, or -1 when
// the file cannot be created or written whole (the reason is logged).
int writeOutputAsTiff(std::shared_ptr<VLNSegmentationData> data, const std::string& outputFile,
                      const std::string& description);

// Makes filter present buffer (the label image's size, origin 0, spacing 1)
// without taking ownership of it, and updates the filter.
void initializeImportFilter(itk::SmartPointer<itk::ImportImageFilter<unsigned char, 2u>> filter,
                            unsigned char* buffer, std::shared_ptr<VLNSegmentationData> data);
