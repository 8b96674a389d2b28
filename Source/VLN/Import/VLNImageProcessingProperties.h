// The image-processing options of one import run, shared by the import engine and
// every per-tile delegate it creates.
#ifndef VLN_IMPORT_VLNIMAGEPROCESSINGPROPERTIES_H
#define VLN_IMPORT_VLNIMAGEPROCESSINGPROPERTIES_H

#include <cstdint>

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
};

#endif
