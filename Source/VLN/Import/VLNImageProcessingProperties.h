// The image-processing options of one import run, shared by the import engine and
// every per-tile delegate it creates.
#ifndef VLN_IMPORT_VLNIMAGEPROCESSINGPROPERTIES_H
#define VLN_IMPORT_VLNIMAGEPROCESSINGPROPERTIES_H

#include <cstdint>
#include <string>

class VLNImageProcessingProperties
{
public:
  VLNImageProcessingProperties() = default;
  virtual const char* getNameOfClass() const { return "VLNImageProcessingProperties"; }
  virtual ~VLNImageProcessingProperties() = default;

  bool convertToGrayscale = false;
  bool resize = false;
  // 0.5 halves every tile; read only when resize is set.
  double resizeFactor = 1.0;
  bool histogramMatch = false;
  bool crop = false;
  // Pixels removed at the left, right, top and bottom edge; read only when crop is set.
  int32_t insets[4] = {0, 0, 0, 0};

  // The largest resize: the import window's percentage spin box stops here,
  // and vln-import refuses a larger factor. Ten times a microscope tile is
  // already far beyond what the optics resolve, and each step up multiplies
  // the archive's size.
  static constexpr double MaxResizePercent = 1000.0;
  static constexpr double MaxResizeFactor = MaxResizePercent / 100.0;

  // The largest tile the import stores: a pixel count that 32 bits hold.
  static constexpr int64_t MaxTilePixels = 2147483647;

  // The factor as the resize filter takes it, in single precision.
  float filterResizeFactor() const { return static_cast<float>(resizeFactor); }

  // The size at which a tile of width x height pixels is stored: cropped when
  // crop is set, then resized when resize is set, by the filters' own size
  // arithmetic. False, with the reason in why, when the tile has no pixel or
  // the options leave none or make an image of more than MaxTilePixels.
  bool storedTileSize(int32_t width, int32_t height, int64_t& storedWidth, int64_t& storedHeight,
                      std::string* why = nullptr) const;
};

#endif
