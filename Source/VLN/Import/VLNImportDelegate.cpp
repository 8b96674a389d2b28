// Per-tile import: BMP read, optional crop / resize / histogram match, image
// dataset and tile attributes.
#include "VLN/Import/VLNImportDelegate.h"

#include "VLN/Import/VLNCropGrayScaleImage.h"
#include "VLN/Import/VLNHistogramMatchedImage.h"
#include "VLN/Import/VLNImageProcessingProperties.h"
#include "VLN/Import/H5LiteReadPointer.h"
#include "VLN/Import/VLNResizeGrayScaleImage.h"
#include "VLN/SliceModel/VLNMosaic.h"
#include "VLN/SliceModel/VLNSliceInfo.h"
#include "VLN/SliceModel/ZeissTileInfo.h"
#include "VLN/ZeissMetaData/DVXSuiteConstants.h"
#include "VLN/ZeissMetaData/VLNConstants.h"
#include "VLN/ZeissMetaData/VLNLogTime.h"

#include "DVX/DVXBmpIO.h"
#include "DVX/DVXConstants.h"
#include "DVX/DVXFileSystemPath.h"
#include "DVX/DVXLogger.h"
#include "DVX/H5DVXUtilities.h"
#include "DVX/H5Image.h"
#include "DVX/H5Lite.h"
#include "DVX/H5Utilities.h"
#include "DVX/IDataFile.h"
#include "DVX/IDataSource.h"

#include <cctype>
#include <iostream>
#include <vector>

// Takes one tile from its BMP to a dataset in the data file. importDataSource() drives the work:
// it checks the path, the records and the file, then passes a mosaic through the optional filters,
// each replacing the image with a new one, and writes the last one with its attributes. The
// helpers report failure as an empty pointer, which becomes ImageNotRead. tileInfo and sliceInfo
// must be set before the call, and with histogram matching the reference tile must already be
// stored. The two property methods only print a message and return -1.
int32_t VLNImportDelegate::setProperty(const std::string&, const std::string&)
{
  std::cout << "VLNImportDelegate::setProperty is NOT implemented" << std::endl;
  return -1;
}

int32_t VLNImportDelegate::getProperty(const std::string&, std::string&)
{
  std::cout << "VLNImportDelegate::getProperty is NOT implemented" << std::endl;
  return -1;
}

int32_t VLNImportDelegate::importDataSource(std::shared_ptr<IDataSource> source,
                                            std::shared_ptr<IDataFile> file)
{
  // Cleared before the first check, so that an early return does not leave the previous tile's
  // size behind.
  bmpWidth = 0;
  bmpHeight = 0;
  const std::string bmpPath = source->getSourcePath();
  if (!DVXFileSystemPath::exists(bmpPath))
  {
    std::cout << logTime() << "Error: Bmp image not found: " << DVXFileSystemPath::toNativeSeparators(bmpPath)
              << std::endl;
    return missingImageIsError ? MissingImage : 1;
  }
  std::string ext = DVXFileSystemPath::extension(bmpPath);
  // The cast to unsigned char is needed because a plain char may be negative, and tolower() is
  // undefined for negative values other than EOF.
  for (char& c : ext) { c = static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
  if (ext != DVX::Bmp::FileExtension)
  {
    std::cout << logTime() << "Only import of Bmp images with extensions of 'bmp' are supported." << std::endl;
    return NotABmpFile;
  }
  if (!tileInfo)
  {
    std::cout << "The ZeissTileInfo object was NULL" << std::endl;
    return -1;
  }
  if (!sliceInfo)
  {
    std::cout << "The VLNSliceInfo pointer was NULL." << std::endl;
    return -1;
  }
  if (verbose) { std::cout << logTime() << "Importing Velorin BMP Image: " << bmpPath << std::endl; }

  // A null file is mapped to -1, so the one test below covers both a missing and an unopened file.
  const hid_t fileId = file ? file->getFileId() : hid_t(-1);
  if (fileId < 0)
  {
    std::cout << "FileId was not Valid [" << fileId << "]. Data was NOT imported" << std::endl;
    return -1;
  }
  const std::string datasetPath = source->getDatasetPath();
  const std::string::size_type slash = datasetPath.find_last_of('/');
  // Everything before the last slash is the group: "a/b/7" gives "a/b", and a path without a slash
  // gives an empty group path.
  const std::string groupPath = (slash == std::string::npos) ? std::string() : datasetPath.substr(0, slash);
  // The groups must exist before the dataset is written into them. They are made before the BMP is
  // read, so a tile that fails later can still leave its groups in the file.
  if (H5Utilities::createGroupsFromPath(groupPath, fileId) < 0)
  {
    std::cout << logTime() << "Error: Could not create HDF5 Group paths for path: " << groupPath << std::endl;
    return -1;
  }

  // A named local, because options may refer to it until the end of the method. With these
  // defaults crop, resize and matching are all off.
  const VLNImageProcessingProperties defaults;
  const VLNImageProcessingProperties& options = properties ? *properties : defaults;

  std::shared_ptr<VLNMosaic> image = readBmpImage(bmpPath, options.convertToGrayscale);
  if (!image) { return ImageNotRead; }
  // Recorded now because the steps below replace image, and its size may then differ from the
  // BMP's.
  bmpWidth = image->imagePixelSize[0];
  bmpHeight = image->imagePixelSize[1];
  // The insets count pixels of the BMP, so the crop must come before the resize, the order
  // storedTileSize() also uses. A width of 100 with 10 cut from each side and a factor of 0.5
  // gives 40; resizing first would leave 30.
  if (options.crop)
  {
    // Copied because cropImage() takes a non-const array while options is const.
    int32_t insets[4] = {options.insets[0], options.insets[1], options.insets[2], options.insets[3]};
    image = cropImage(image, insets);
    if (!image) { return ImageNotRead; }
  }
  if (options.resize)
  {
    image = resizeImage(image, options.filterResizeFactor());
    if (!image) { return ImageNotRead; }
  }
  // Matching comes last because the reference is read back as stored, and the matching filter
  // refuses an image of another size. An index of -1 means that no reference is set, and the step
  // is skipped.
  if (options.histogramMatch && referenceTileIndex != -1)
  {
    image = histogramMatchImage(source, file, image);
    if (!image) { return ImageNotRead; }
  }

  const herr_t made = H5Image::H5IMmake_image_8bit(fileId, datasetPath,
                                                   static_cast<hsize_t>(image->imagePixelSize[0]),
                                                   static_cast<hsize_t>(image->imagePixelSize[1]),
                                                   DVX::H5Image::UpperLeft, image->getImageBuffer());
  if (made < 0)
  {
    // No image was made, so the tile's attributes must not land on whatever
    // dataset already holds this path (for example a duplicate tile index).
    std::cout << "Error storing Image data with H5IM API:  datasetName: " << datasetPath << std::endl;
    return -1;
  }
  // A failure here is only logged and the image stays; the return value depends on the tile
  // attributes written next.
  if (H5Lite::writeStringAttribute(fileId, datasetPath, DVX::FieldVariable, DVX::DataTypeImage) < 0)
  {
    std::cout << logTime() << "Error adding attribute " << DVX::FieldVariable << " with value "
              << DVX::DataTypeImage << " to data set " << datasetPath << std::endl;
  }
  return ZeissTileInfo::WriteZeissTileInfo(fileId, datasetPath, tileInfo);
}

std::shared_ptr<VLNMosaic> VLNImportDelegate::readBmpImage(const std::string& path, bool convertToGrayscale)
{
  DVXBmpIO reader;
  if (reader.loadBMPData(path.c_str(), convertToGrayscale) != 0)
  {
    std::cout << logTime() << "Error loading Bmp image file '" << path << "'" << std::endl;
    return std::shared_ptr<VLNMosaic>();
  }
  auto image = std::make_shared<VLNMosaic>();
  // The size is taken from the reader, so the file has to be loaded before the buffer can be
  // allocated.
  unsigned char* buffer = image->allocateImageBuffer(reader.getWidth(), reader.getHeight(), true, false);
  if (reader.copyImageData(buffer) < 0) { return std::shared_ptr<VLNMosaic>(); }
  return image;
}

std::shared_ptr<VLNMosaic> VLNImportDelegate::cropImage(std::shared_ptr<VLNMosaic> image, int32_t insets[4])
{
  VLNCropGrayScaleImage filter(image, insets);
  if (filter.run() < 0) { return std::shared_ptr<VLNMosaic>(); }
  // The filter is a local object, but the shared pointer keeps its output mosaic alive after it is
  // destroyed.
  return filter.getOutputImage();
}

std::shared_ptr<VLNMosaic> VLNImportDelegate::resizeImage(std::shared_ptr<VLNMosaic> image, float factor)
{
  VLNResizeGrayScaleImage filter(image, factor);
  if (filter.run() < 0) { return std::shared_ptr<VLNMosaic>(); }
  return filter.getOutputImage();
}

// Uses sliceInfo and file without testing them; importDataSource() has checked both before it
// calls this.
std::shared_ptr<VLNMosaic> VLNImportDelegate::histogramMatchImage(std::shared_ptr<IDataSource> source,
                                                                  std::shared_ptr<IDataFile> file,
                                                                  std::shared_ptr<VLNMosaic> image)
{
  std::shared_ptr<DVXLogger> log = DVXLogger::instance();
  std::shared_ptr<IDataRecord> record = source->getDataRecord();
  if (!record)
  {
    log->writeLine(logTime() + "Could not find Data Record with an unknown name.");
    return std::shared_ptr<VLNMosaic>();
  }
  // Slice number first, then tile index. Together with this source's own record they lead to the
  // reference tile in the current slice.
  std::vector<int32_t> dims = {sliceInfo->sliceNumber, referenceTileIndex};
  const std::string refPath = H5DVXUtilities::generateH5PathToDataset(file->getDataModel(), dims, record);
  log->writeLine(logTime() + "Ref Image dataRecordPath " + refPath);

  const hid_t fileId = file->getFileId();
  // Built once because two failures share it: the size query and the pixel read.
  const std::string unreadable = logTime() +
    "Error reading reference image for Histogram Matching Filter. Reference Tile was " +
    std::to_string(referenceTileIndex);
  int32_t size[2] = {0, 0};
  // The stored size is needed to allocate the buffer. Sizes below 1 are refused here, before the
  // conversion to size_t could turn a negative one into a huge count.
  if (H5Image::H5IMget_image_dimensions(fileId, refPath, size) < 0 || size[0] < 1 || size[1] < 1)
  {
    log->writeLine(unreadable);
    return std::shared_ptr<VLNMosaic>();
  }
  auto reference = std::make_shared<VLNMosaic>();
  unsigned char* buffer = reference->allocateImageBuffer(size[0], size[1], true, false);
  if (H5Lite::readPointerDataset(fileId, refPath, buffer, size_t(size[0]) * size_t(size[1])) < 0)
  {
    log->writeLine(unreadable);
    return std::shared_ptr<VLNMosaic>();
  }
  std::shared_ptr<VLNHistogramMatchedImage> filter = VLNHistogramMatchedImage::New(image, reference);
  // A reference whose size differs from the image's is refused inside run() and ends here as an
  // empty pointer.
  if (filter->run() < 0) { return std::shared_ptr<VLNMosaic>(); }
  return filter->getOutputImage();
}
