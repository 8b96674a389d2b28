// TIFF input and output of the segmentation program.
#include "VLN/Segmora/SegmoraTiffIO.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <iostream>
#include <limits>
#include <memory>
#include <vector>

#include <tiffio.h>

#include "DVX/DVXFileSystemPath.h"
#include "VLN/Segmora/SegmoraLog.h"
#include "VLN/Segmora/VLNSegmentationData.h"
#include "VLN/SliceModel/VLNMosaic.h"
#include "VLN/SliceModel/VLNMosaicTiff.h"
#include "VLN/ZeissMetaData/VLNLogTime.h"

namespace
{

// Whether the file's strips (or tiles) can hold the image its tags claim: every
// strip must lie inside the file, and an uncompressed image needs as many bytes
// as its rows take. A strip past the end of the file would otherwise be
// decoded as data, or fail only after the raster for the whole claim is made.
bool stripsHoldTheImage(TIFF* tif, std::uint64_t fileSize, std::uint32_t height, std::string& why)
{
  const bool tiled = TIFFIsTiled(tif) != 0;
  const std::uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  std::uint16_t compression = COMPRESSION_NONE;
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  std::uint16_t samples = 1;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  if (count == 0)
  {
    why = "it has no image data";
    return false;
  }
  std::uint64_t held = 0;
  for (std::uint32_t k = 0; k < count; ++k)
  {
    int err = 0;
    const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tif, k, &err);
    const std::uint64_t bytes = err == 0 ? TIFFGetStrileByteCountWithErr(tif, k, &err) : 0;
    if (err != 0 || bytes == 0 || offset > fileSize || bytes > fileSize - offset)
    {
      why = "its " + std::string(tiled ? "tile " : "strip ") + std::to_string(k) + " of " +
            std::to_string(count) + " does not lie inside the file";
      return false;
    }
    held += bytes;
  }
  if (compression == COMPRESSION_NONE)
  {
    // The bytes of the image's rows, all planes; a tiled image stores at least that.
    const std::uint64_t planes = planar == PLANARCONFIG_SEPARATE ? samples : 1;
    const std::uint64_t needed = TIFFScanlineSize64(tif) * height * planes;
    if (needed == 0 || held < needed)
    {
      why = "its uncompressed data holds " + std::to_string(held) + " bytes of the " + std::to_string(needed) +
            " its pixels need";
      return false;
    }
  }
  return true;
}

// The pixel size in microns that the file's resolution tags give (x and y), or 0
// and 0 when they give none: no tags, no unit, or a value that is not a positive
// number.
void pixelSizeOf(TIFF* tif, float& micronsX, float& micronsY)
{
  micronsX = 0.0f;
  micronsY = 0.0f;
  float resolutionX = 0.0f;
  float resolutionY = 0.0f;
  std::uint16_t unit = RESUNIT_INCH;
  if (!TIFFGetField(tif, TIFFTAG_XRESOLUTION, &resolutionX) || !TIFFGetField(tif, TIFFTAG_YRESOLUTION, &resolutionY))
  {
    return;
  }
  TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
  const double micronsPerUnit = unit == RESUNIT_CENTIMETER ? 10000.0 : unit == RESUNIT_INCH ? 25400.0 : 0.0;
  if (micronsPerUnit == 0.0 || !(resolutionX > 0.0f) || !(resolutionY > 0.0f) || !std::isfinite(resolutionX) ||
      !std::isfinite(resolutionY))
  {
    return;
  }
  micronsX = static_cast<float>(micronsPerUnit / resolutionX);
  micronsY = static_cast<float>(micronsPerUnit / resolutionY);
}

std::uint64_t sizeOfFile(const std::string& path)
{
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

struct CloseTiff
{
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
struct FreeRaster
{
  void operator()(std::uint32_t* raster) const { _TIFFfree(raster); }
};
using TiffFile = std::unique_ptr<TIFF, CloseTiff>;
using Raster = std::unique_ptr<std::uint32_t, FreeRaster>;

// The image's size, when it is one that can be segmented and the file's data can hold
// it; false, with the line that says why, otherwise.
bool segmentableSize(TIFF* tif, const std::string& path, std::uint32_t& width, std::uint32_t& height)
{
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  // In 64 bits: W * H * 4 overflows 32 bits for images that libtiff still accepts.
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
  if (pixels == 0 || pixels > SegmoraTiff::MaxPixels)
  {
    std::cout << "Error: the TIFF image " << path << " has " << width << " x " << height
              << " pixels, which cannot be segmented." << std::endl;
    return false;
  }
  std::string why;
  if (!stripsHoldTheImage(tif, sizeOfFile(path), height, why))
  {
    std::cout << "Error: the TIFF image " << path << " claims " << width << " x " << height
              << " pixels but " << why << "." << std::endl;
    return false;
  }
  return true;
}

// The image as RGBA words, in the orientation the file itself names, so the rows keep
// the order in which the file stores them; null when it cannot be read whole (a strip
// that cannot be read would otherwise pass as black pixels).
Raster readRaster(TIFF* tif, std::uint32_t width, std::uint32_t height)
{
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  if (!TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation))
  {
    orientation = ORIENTATION_TOPLEFT;
  }
  const std::uint64_t rasterBytes = static_cast<std::uint64_t>(width) * height * sizeof(std::uint32_t);
  Raster raster(static_cast<std::uint32_t*>(_TIFFmalloc(static_cast<tmsize_t>(rasterBytes))));
  if (!raster)
  {
    TIFFError(TIFFFileName(tif), "No space for raster buffer");
    return raster;
  }
  if (TIFFReadRGBAImageOriented(tif, width, height, raster.get(), orientation, 1) == 0)
  {
    raster.reset();
  }
  return raster;
}

// The raster's grey levels, written over its front: pixel i's byte lands at or before
// pixel i's word, which has been read already.
unsigned char* greyInPlace(std::uint32_t* raster, std::uint64_t pixels)
{
  unsigned char* grey = reinterpret_cast<unsigned char*>(raster);
  for (std::uint64_t i = 0; i < pixels; ++i)
  {
    const std::uint32_t p = raster[i];
    const float value = TIFFGetR(p) * 0.299f + TIFFGetG(p) * 0.587f + TIFFGetB(p) * 0.114f;
    grey[i] = static_cast<unsigned char>(static_cast<int>(value));
  }
  return grey;
}

// The grey image and the label image that starts as its copy (so that the classifier's
// initial draw covers exactly the nonzero input pixels and never reads undefined
// memory), both at the file's pixel size, into data; false when there is no room.
bool keepImages(TIFF* tif, const unsigned char* grey, std::uint32_t width, std::uint32_t height,
                VLNSegmentationData& data)
{
  const int w = static_cast<int>(width);
  const int h = static_cast<int>(height);
  std::shared_ptr<VLNMosaic> input(new VLNMosaic);
  std::shared_ptr<VLNMosaic> labels(new VLNMosaic);
  try
  {
    input->initializeImageWithSourceData(grey, w, h, false);
    unsigned char* labelBuffer = labels->allocateImageBuffer(w, h, true, false);
    std::memcpy(labelBuffer, grey, static_cast<size_t>(static_cast<std::uint64_t>(width) * height));
  }
  catch (const std::bad_alloc&)
  {
    TIFFError(TIFFFileName(tif), "No space for the grey and label images");
    return false;
  }
  // The images written from these keep the input's pixel size in their resolution tags.
  float micronsX = 0.0f;
  float micronsY = 0.0f;
  pixelSizeOf(tif, micronsX, micronsY);
  input->scaling[0] = labels->scaling[0] = micronsX;
  input->scaling[1] = labels->scaling[1] = micronsY;
  data.inputMosaic = input;
  data.labelMosaic = labels;
  return true;
}

} // namespace

int readTiffFile(const std::string& path, bool toGrey, std::shared_ptr<VLNSegmentationData> data)
{
  const TiffFile tif(TIFFOpen(path.c_str(), "r"));
  if (!tif)
  {
    std::cout << "Error Opening Tiff file with Absolute Path:\n    " << path << std::endl;
    return -1;
  }
  // Only the grey conversion exists.
  if (!toGrey || !data)
  {
    return -1;
  }
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  if (!segmentableSize(tif.get(), path, width, height))
  {
    return -1;
  }
  const Raster raster = readRaster(tif.get(), width, height);
  if (!raster)
  {
    return -1;
  }
  const unsigned char* grey = greyInPlace(raster.get(), static_cast<std::uint64_t>(width) * height);
  return keepImages(tif.get(), grey, width, height, *data) ? 0 : -1;
}

int writeOutputAsTiff(std::shared_ptr<VLNSegmentationData> data, const std::string& outputFile,
                      const std::string& description)
{
  const std::string path = DVXFileSystemPath::toNativeSeparators(outputFile);
  if (!data || !data->labelMosaic || !data->labelMosaic->getImageBuffer())
  {
    segmoraLogLine(logTime() + "No label image to write");
    return -1;
  }
  return VLNMosaicTiff::write(path, *data->labelMosaic, description);
}

void initializeImportFilter(itk::SmartPointer<itk::ImportImageFilter<unsigned char, 2u>> filter,
                            unsigned char* buffer, std::shared_ptr<VLNSegmentationData> data)
{
  using ImportFilterType = itk::ImportImageFilter<unsigned char, 2u>;
  if (!filter || !data || !data->labelMosaic)
  {
    return;
  }
  const itk::SizeValueType width = static_cast<itk::SizeValueType>(data->labelMosaic->imagePixelSize[0]);
  const itk::SizeValueType height = static_cast<itk::SizeValueType>(data->labelMosaic->imagePixelSize[1]);
  ImportFilterType::IndexType start;
  start.Fill(0);
  ImportFilterType::SizeType size;
  size[0] = width;
  size[1] = height;
  ImportFilterType::RegionType region(start, size);
  if (filter->GetRegion() != region)
  {
    filter->SetRegion(region);
    filter->Modified();
  }
  const double origin[2] = {0.0, 0.0};
  filter->SetOrigin(origin);
  const double spacing[2] = {1.0, 1.0};
  filter->SetSpacing(spacing);
  // The record's mosaics keep owning their buffers.
  filter->SetImportPointer(buffer, width * height, false);
  filter->Update();
}
