// Stores one microscope tile in the archive: reads its BMP, applies crop, resize
// and histogram matching as the options ask, writes the 8-bit image dataset with
// "Signal" = "Image" and the tile's metadata as its attributes.
#ifndef VLN_IMPORT_VLNIMPORTDELEGATE_H
#define VLN_IMPORT_VLNIMPORTDELEGATE_H

#include "DVX/IImportDelegate.h"

#include <cstdint>
#include <memory>
#include <string>

class IDataFile;
class IDataSource;
class VLNImageProcessingProperties;
class VLNMosaic;
class VLNSliceInfo;
class ZeissTileInfo;

class VLNImportDelegate : public IImportDelegate
{
public:
  static constexpr int32_t MissingImage = -5003;
  static constexpr int32_t NotABmpFile = -5007;
  static constexpr int32_t ImageNotRead = -200;

  VLNImportDelegate() = default;
  ~VLNImportDelegate() override = default;
  VLNImportDelegate(const VLNImportDelegate&) = delete;
  VLNImportDelegate& operator=(const VLNImportDelegate&) = delete;

  int32_t setProperty(const std::string& key, const std::string& value) override;
  int32_t getProperty(const std::string& key, std::string& value) override;
  // Non-negative when the tile was stored (1 also for a missing BMP while
  // missingImageIsError is clear); -5003 missing BMP, -5007 not a ".bmp" file,
  // -200 image not read or a filter step failed, -1 for missing records, an
  // invalid file, groups not created or an image dataset that could not be made.
  int32_t importDataSource(std::shared_ptr<IDataSource> source, std::shared_ptr<IDataFile> file) override;
  virtual const char* getNameOfClass() const { return "VLNImportDelegate"; }

  std::shared_ptr<VLNMosaic> readBmpImage(const std::string& path, bool convertToGrayscale);
  std::shared_ptr<VLNMosaic> cropImage(std::shared_ptr<VLNMosaic> image, int32_t insets[4]);
  std::shared_ptr<VLNMosaic> resizeImage(std::shared_ptr<VLNMosaic> image, float factor);
  // The image matched to the stored tile referenceTileIndex of the same slice.
  std::shared_ptr<VLNMosaic> histogramMatchImage(std::shared_ptr<IDataSource> source,
                                                 std::shared_ptr<IDataFile> file,
                                                 std::shared_ptr<VLNMosaic> image);

  bool missingImageIsError = true;
  bool verbose = false;
  std::shared_ptr<ZeissTileInfo> tileInfo;
  std::shared_ptr<VLNSliceInfo> sliceInfo;
  // Null means the default options.
  std::shared_ptr<VLNImageProcessingProperties> properties;
  int32_t referenceTileIndex = -1;

  // The size in pixels of the BMP the last importDataSource read, before any
  // crop or resize; 0 x 0 when it read none.
  int32_t bmpWidth = 0;
  int32_t bmpHeight = 0;
};

#endif
