// Post-step of the segmentation (see SegmoraPostStep.h).
#include "VLN/Segmora/SegmoraPostStep.h"

#include <cstring>
#include <iostream>
#include <sstream>

#include "DVX/DVXFileSystemPath.h"
#include "VLN/Segmora/SegmoraImageFilter.h"
#include "VLN/Segmora/SegmoraLog.h"
#include "VLN/Segmora/SegmoraThreadParameters.h"
#include "VLN/Segmora/SegmoraTiffIO.h"
#include "VLN/Segmora/VLNSegmentationData.h"
#include "VLN/SliceModel/VLNMosaic.h"
#include "VLN/SliceModel/VLNMosaicTiff.h"
#include "VLN/ZeissMetaData/VLNLogTime.h"
#include "itkImage.h"
#include "itkImageRegionConstIteratorWithIndex.h"
#include "itkImportImageFilter.h"

namespace SegmoraPostStep
{

// Turns a finished label image into an augment image and writes it and the grey input beside the
// label file. na checks the record, wraps the augment, grey and label buffers as ITK images
// without copying, and scans the labels for nonzero pixels not yet painted. Each one seeds a
// SegmoraImageFilter run that paints into the augment buffer, so the scan sees earlier results at
// once. Writing starts only after the scan has ended without an ITK exception, with
// companionFileName building the paths.
std::string companionFileName(const std::string& outputFile, const std::string& suffix)
{
  const std::string base = DVXFileSystemPath::fileNameWithOutExtension(outputFile);
  // Only a path with a directory gets one; "seg.tif" must not become "/seg...".
  const bool hasDirectory = outputFile.find('/') != std::string::npos;
  if (!hasDirectory)
  {
    return base + suffix;
  }
  std::string dir = DVXFileSystemPath::parentPath(outputFile);
  if (dir.empty())
  {
    return base + suffix;
  }
  // A directory such as "/" already ends in the separator and must not get a second one.
  if (dir.back() != '/')
  {
    dir += "/";
  }
  // For "out/seg.tif" and "_AUGMENT.tif" this gives "out/seg_AUGMENT.tif".
  return dir + base + suffix;
}

} // namespace SegmoraPostStep

int na(std::shared_ptr<SegmoraThreadParameters> params, const std::string& outputFile)
{
  using ImageType = itk::Image<unsigned char, 2>;
  using ImportFilterType = itk::ImportImageFilter<unsigned char, 2u>;
  using FilterType = itk::SegmoraImageFilter<ImageType, ImageType>;

  segmoraLogLine("Running New Algorithm....");

  std::shared_ptr<VLNSegmentationData> data = params ? params->segmentationData : nullptr;
  if (!data || !data->inputMosaic || !data->labelMosaic || !data->inputMosaic->getImageBuffer() ||
      !data->labelMosaic->getImageBuffer())
  {
    segmoraLogLine(logTime() + "No segmented image for the post-step");
    return -1;
  }
  unsigned char* grey = data->inputMosaic->getImageBuffer();
  unsigned char* labels = data->labelMosaic->getImageBuffer();
  const int width = data->inputMosaic->imagePixelSize[0];
  const int height = data->inputMosaic->imagePixelSize[1];
  // initializeImportFilter sizes all three images from the label mosaic, so a smaller grey buffer
  // would be read past its end.
  if (data->labelMosaic->imagePixelSize[0] != width || data->labelMosaic->imagePixelSize[1] != height)
  {
    segmoraLogLine(logTime() + "The label image and the grey image differ in size");
    return -1;
  }

  std::shared_ptr<VLNMosaic> augment(new VLNMosaic);
  unsigned char* augmentBuffer = augment->allocateImageBuffer(width, height, true, false);
  // Zero means not painted yet, which the scan below relies on; pixels with label 0 keep it to the
  // end.
  std::memset(augmentBuffer, 0, static_cast<size_t>(width) * height);

  try
  {
    ImportFilterType::Pointer importA = ImportFilterType::New();
    ImportFilterType::Pointer importB = ImportFilterType::New();
    ImportFilterType::Pointer importC = ImportFilterType::New();
    // The imported images only borrow these buffers, so augment and the record must outlive them.
    initializeImportFilter(importA, augmentBuffer, data);
    initializeImportFilter(importB, grey, data);
    initializeImportFilter(importC, labels, data);
    ImageType::Pointer imageA = importA->GetOutput();
    ImageType::Pointer imageB = importB->GetOutput();
    ImageType::Pointer imageC = importC->GetOutput();

    // One scratch image serves every flood: each leaves it all zero.
    ImageType::Pointer temp = ImageType::New();
    temp->SetRegions(imageC->GetLargestPossibleRegion());
    temp->Allocate();
    temp->FillBuffer(0);

    itk::ImageRegionConstIteratorWithIndex<ImageType> it(imageC, imageC->GetRequestedRegion());
    for (it.GoToBegin(); !it.IsAtEnd(); ++it)
    {
      const ImageType::IndexType index = it.GetIndex();
      // Pixels painted by an earlier flood start none.
      if (it.Get() == 0 || imageA->GetPixel(index) != 0)
      {
        continue;
      }
      // A filter keeps every seed it was given, so each region gets a new one; reusing it would
      // flood all earlier regions again.
      FilterType::Pointer filter = FilterType::New();
      filter->SetThresholdValue(SegmoraPostStep::RegionThreshold);
      filter->SetReferenceImage(imageB);
      filter->SetVisitedImage(imageA);
      filter->SetTempImage(temp);
      filter->SetInput(imageC);
      // Every nonzero label is accepted, so touching areas of different classes, say 1 and 2, form
      // one region.
      filter->SetLowerUpper(1, 255);
      filter->AddSeed(index);
      filter->Modified();
      // Runs the flood to its end before returning, so the scan's next test of imageA already sees
      // the painted region.
      filter->Update();
    }
  }
  catch (const itk::ExceptionObject& e)
  {
    std::ostringstream text;
    text << logTime() << "Error in the post-step: " << e.GetDescription();
    segmoraLogLine(text.str());
    return -1;
  }

  // Both images go through the suite's TIFF writer with the input's pixel size: each
  // file is written whole or, when the disk cannot take it, removed (the writer names
  // the file and the reason).
  augment->scaling[0] = data->inputMosaic->scaling[0];
  augment->scaling[1] = data->inputMosaic->scaling[1];
  // The order here is the order of writing. The mosaics are held by reference, so no pixels are
  // copied, and the flood only read the grey one.
  const struct
  {
    const VLNMosaic& image;
    const char* suffix;
  } companions[] = {{*augment, SegmoraPostStep::AugmentSuffix},
                      {*data->inputMosaic, SegmoraPostStep::HistogramAdjustmentSuffix}};
  for (const auto& companion : companions)
  {
    const std::string path = SegmoraPostStep::companionFileName(outputFile, companion.suffix);
    if (VLNMosaicTiff::write(path, companion.image, std::string()) < 0)
    {
      segmoraLogLine(logTime() + "Error writing the post-step images: " + path + " was not written");
      return -1;
    }
  }
  std::cout << "Running New Algorithm.... Done" << std::endl;
  return 0;
}
