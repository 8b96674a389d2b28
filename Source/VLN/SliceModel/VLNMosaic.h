/* An 8-bit grey image in memory with its placement in microns. The pixels are one
 * contiguous block, row after row; the buffer comes from new[] so that it can be
 * handed over to consumers that free it with delete[] (e.g. an image import
 * filter). manageMemory says whether this mosaic frees it. */
#ifndef VLN_SLICEMODEL_VLNMOSAIC_H
#define VLN_SLICEMODEL_VLNMOSAIC_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

class VLNMosaic
{
public:
  typedef std::shared_ptr<VLNMosaic> Pointer;

  VLNMosaic();
  VLNMosaic(const VLNMosaic&) = delete;
  VLNMosaic& operator=(const VLNMosaic&) = delete;
  virtual std::string getNameOfClass() const { return "VLNMosaic"; }
  virtual ~VLNMosaic();

  static Pointer New();

  uint8_t* getImageBuffer() const { return imageBuffer; }

  void setOrigin(Pointer other);
  void setImageMicronSize(Pointer other);
  void setImagePixelSize(Pointer other);
  void setScaling(Pointer other);
  // origin, imageMicronSize, imagePixelSize, scaling and manageMemory; not the buffer.
  void copySettingsFrom(Pointer other);

  // Frees an owned buffer (a borrowed one is only forgotten), allocates width x
  // height bytes (contents undefined) and returns them.
  uint8_t* allocateImageBuffer(int width, int height, bool manageMemory, bool resetGeometry);
  // An owned copy of width x height bytes of source; returns 1.
  int initializeImageWithSourceData(const uint8_t* source, int width, int height, bool resetGeometry);
  // 1, or -1 without a buffer.
  int fillImageBuffer(uint8_t value);
  // Frees an owned buffer; afterwards there is no buffer. manageMemory unchanged.
  void deallocateImageBuffer();
  // Frees an owned current buffer unless it is buffer itself, then stores buffer.
  // manageMemory keeps its value whatever flag says.
  void setImageBuffer(uint8_t* buffer, bool flag);

  // Number of pixels (and bytes) that imagePixelSize describes; 0 when unset.
  size_t getPixelCount() const;

  // A new mosaic with source's settings; with allocate, a new buffer of source's
  // pixel size that the new mosaic owns. Pixels are never copied.
  static Pointer NewFromSourceMosaic(Pointer source, bool allocate);

  void printSelf(std::ostream& os) const;

  float origin[2];
  float imageMicronSize[2];
  int32_t imagePixelSize[2];
  float scaling[2];
  bool manageMemory;
  uint8_t* imageBuffer;
};

#endif
