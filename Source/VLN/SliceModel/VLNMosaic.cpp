/* In-memory grey mosaic: buffer ownership and geometry. */
#include "VLN/SliceModel/VLNMosaic.h"

#include <cstring>

VLNMosaic::VLNMosaic()
: manageMemory(false)
, imageBuffer(nullptr)
{
  origin[0] = origin[1] = 0.0f;
  imageMicronSize[0] = imageMicronSize[1] = 0.0f;
  // A negative size marks the image as unset; getPixelCount turns it into 0.
  imagePixelSize[0] = imagePixelSize[1] = -1;
  scaling[0] = scaling[1] = 0.0f;
}

VLNMosaic::~VLNMosaic()
{
  deallocateImageBuffer();
}

VLNMosaic::Pointer VLNMosaic::New()
{
  return std::make_shared<VLNMosaic>();
}

void VLNMosaic::setOrigin(Pointer other)
{
  origin[0] = other->origin[0];
  origin[1] = other->origin[1];
}

void VLNMosaic::setImageMicronSize(Pointer other)
{
  imageMicronSize[0] = other->imageMicronSize[0];
  imageMicronSize[1] = other->imageMicronSize[1];
}

void VLNMosaic::setImagePixelSize(Pointer other)
{
  imagePixelSize[0] = other->imagePixelSize[0];
  imagePixelSize[1] = other->imagePixelSize[1];
}

void VLNMosaic::setScaling(Pointer other)
{
  scaling[0] = other->scaling[0];
  scaling[1] = other->scaling[1];
}

void VLNMosaic::copySettingsFrom(Pointer other)
{
  setOrigin(other);
  setImageMicronSize(other);
  setImagePixelSize(other);
  setScaling(other);
  // The flag governs whichever buffer this mosaic holds, not the source's. NewFromSourceMosaic
  // calls this while the new mosaic has none.
  manageMemory = other->manageMemory;
}

namespace
{
size_t byteCount(int width, int height)
{
  if(width <= 0 || height <= 0)
  {
    return 0;
  }
  // Widened before multiplying: 65536 x 65536 is 4294967296, which a 32-bit int cannot hold.
  return static_cast<size_t>(width) * static_cast<size_t>(height);
}
} // namespace

size_t VLNMosaic::getPixelCount() const
{
  return byteCount(imagePixelSize[0], imagePixelSize[1]);
}

uint8_t* VLNMosaic::allocateImageBuffer(int width, int height, bool manage, bool resetGeometry)
{
  // Must run before manageMemory changes, because the old flag decides whether the old buffer is
  // freed.
  deallocateImageBuffer();
  // new[]: consumers that take the buffer over free it with delete[].
  imageBuffer = new uint8_t[byteCount(width, height)];
  manageMemory = manage;
  imagePixelSize[0] = width;
  imagePixelSize[1] = height;
  // At a scaling of 1 the micron size equals the pixel size: 640 x 480 pixels become 640 x 480
  // microns. Without the reset, scaling, micron size and origin keep their earlier values.
  if(resetGeometry)
  {
    scaling[0] = scaling[1] = 1.0f;
    imageMicronSize[0] = static_cast<float>(width);
    imageMicronSize[1] = static_cast<float>(height);
    origin[0] = origin[1] = 0.0f;
  }
  return imageBuffer;
}

int VLNMosaic::initializeImageWithSourceData(const uint8_t* source, int width, int height, bool resetGeometry)
{
  // This frees an owned old buffer before the copy below, so source must not point into it.
  allocateImageBuffer(width, height, true, resetGeometry);
  const size_t n = byteCount(width, height);
  // With nothing to copy, source is not touched and may be null.
  if(n > 0)
  {
    std::memcpy(imageBuffer, source, n);
  }
  return 1;
}

int VLNMosaic::fillImageBuffer(uint8_t value)
{
  if(imageBuffer == nullptr)
  {
    return -1;
  }
  // The length comes from imagePixelSize, not from the allocation, so the two must agree; setting
  // a larger pixel size alone would make this write past the buffer.
  const size_t n = getPixelCount();
  if(n > 0)
  {
    std::memset(imageBuffer, value, n);
  }
  return 1;
}

void VLNMosaic::deallocateImageBuffer()
{
  if(manageMemory)
  {
    delete[] imageBuffer;
  }
  // Cleared in both cases, so that a second call, or the destructor after this one, frees nothing
  // twice.
  imageBuffer = nullptr;
}

void VLNMosaic::setImageBuffer(uint8_t* buffer, bool /*flag*/)
{
  // Storing the pointer already held must not free it, or the mosaic would keep a dangling buffer.
  if(imageBuffer != nullptr && manageMemory && imageBuffer != buffer)
  {
    delete[] imageBuffer;
  }
  // The existing manageMemory now applies to this buffer: when it is true, the buffer must come
  // from new[] and is freed here later.
  imageBuffer = buffer;
}

VLNMosaic::Pointer VLNMosaic::NewFromSourceMosaic(Pointer source, bool allocate)
{
  Pointer mosaic = New();
  // Comes before the allocation, which then sets manageMemory to true over the copied flag and
  // leaves the copied geometry alone.
  mosaic->copySettingsFrom(source);
  if(allocate)
  {
    // The new buffer belongs to the new mosaic whatever the source did with its own;
    // borrowing it would leave nobody to free it.
    mosaic->allocateImageBuffer(source->imagePixelSize[0], source->imagePixelSize[1], true, false);
  }
  return mosaic;
}

void VLNMosaic::printSelf(std::ostream& os) const
{
  os << "VLNMosaic Properties" << "\n";
  os << "  Origin:                 " << origin[0] << ", " << origin[1] << "\n";
  os << "  ImageMicronSize:        " << imageMicronSize[0] << " x " << imageMicronSize[1] << "\n";
  os << "  ImagePixelSize:         " << imagePixelSize[0] << " x " << imagePixelSize[1] << "\n";
  os << "  Scaling:                " << scaling[0] << ", " << scaling[1] << "\n";
  os << "  ManageMemory:           " << (manageMemory ? 1 : 0) << "\n";
  os << "  ImageBuffer:            ";
  // Without a buffer (or with an empty one) there is no pixel to show.
  if(imageBuffer != nullptr && getPixelCount() > 0)
  {
    // Prints the first pixel as a character, not as a number: a grey value of 65 shows as A.
    os << static_cast<char>(imageBuffer[0]);
  }
  os << "\n";
}
