// Remaps the grey levels of one 8-bit mosaic so that its histogram matches that of
// a reference mosaic of the same pixel size.
#ifndef VLN_IMPORT_VLNHISTOGRAMMATCHEDIMAGE_H
#define VLN_IMPORT_VLNHISTOGRAMMATCHEDIMAGE_H

#include "VLN/Import/VLNImageFilter.h"

#include <itkHistogramMatchingImageFilter.h>

#include <memory>

class VLNMosaic;

class VLNHistogramMatchedImage : public VLNImageFilter
{
public:
  using FloatImageType = itk::Image<float, 2>;
  using MatchingFilterType = itk::HistogramMatchingImageFilter<FloatImageType, FloatImageType, float>;

  static std::shared_ptr<VLNHistogramMatchedImage> New(std::shared_ptr<VLNMosaic> source,
                                                       std::shared_ptr<VLNMosaic> reference);
  VLNHistogramMatchedImage(std::shared_ptr<VLNMosaic> source, std::shared_ptr<VLNMosaic> reference);
  ~VLNHistogramMatchedImage() override = default;

  // 0 on success; -1 when the reference's pixel size differs from the source's
  // (refused before the toolkit is called) or when the pipeline fails.
  int32_t run() override;
  virtual const char* getNameOfClass() const { return "VLNHistogramMatchedImage"; }

  // 1024 histogram levels, 512 match points and no thresholding at the mean
  // (ITK 5 thresholds by default, which flattens the dark part of the mapping).
  static void configureMatchingFilter(MatchingFilterType* filter);

private:
  std::shared_ptr<VLNMosaic> sourceImage;
  std::shared_ptr<VLNMosaic> referenceImage;
};

#endif
