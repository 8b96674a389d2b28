// Base of the grey-image filters of the import: each turns one VLNMosaic into a new
// one that owns its pixels, through a short ITK pipeline over the borrowed input buffer.
#ifndef VLN_IMPORT_VLNIMAGEFILTER_H
#define VLN_IMPORT_VLNIMAGEFILTER_H

#include <itkImage.h>
#include <itkImportImageFilter.h>

#include <cstdint>
#include <functional>
#include <memory>

class VLNMosaic;

class VLNImageFilter
{
public:
  using PixelType = unsigned char;
  using ImageType = itk::Image<PixelType, 2>;
  using ImportFilterType = itk::ImportImageFilter<PixelType, 2>;

  VLNImageFilter() = default;
  virtual ~VLNImageFilter() = default;

  VLNImageFilter(const VLNImageFilter&) = delete;
  VLNImageFilter& operator=(const VLNImageFilter&) = delete;

  // 0 on success, -1 when the filter could not produce an image.
  virtual int32_t run() = 0;

  // Presents width x height bytes as an image in pixel units (origin 0, spacing 1)
  // without copying them; the import filter never frees the buffer.
  virtual void initializeImportFilter(ImportFilterType::Pointer importFilter, unsigned char* buffer,
                                      int32_t width, int32_t height);

  // The mosaic the last successful run() produced; empty before.
  std::shared_ptr<VLNMosaic> getOutputImage() const { return outputImage; }

protected:
  // Runs the toolkit part of run(): 0 when it returns, -1 after a toolkit
  // exception or a failed allocation, each reported on standard error under
  // the line `caughtText`.
  static int32_t runPipeline(const std::function<void()>& pipeline,
                             const char* caughtText = "Exception caught !");

  // A new mosaic owning a copy of width x height pixels (geometry left to the caller).
  static std::shared_ptr<VLNMosaic> copyOfPixels(const unsigned char* pixels, int32_t width,
                                                 int32_t height);

  std::shared_ptr<VLNMosaic> outputImage;
};

#endif
