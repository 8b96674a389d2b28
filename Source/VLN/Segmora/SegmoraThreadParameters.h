// Bundle of the segmentation record and its parameters, handed as one
// shared pointer to the classifier and the post-step.
#pragma once

#include <memory>
#include <string>

class SegmoraInputs;
class VLNSegmentationData;

class SegmoraThreadParameters
{
public:
  SegmoraThreadParameters();
  virtual std::string getNameOfClass() const;
  virtual ~SegmoraThreadParameters();

  std::shared_ptr<VLNSegmentationData> segmentationData;
  std::shared_ptr<SegmoraInputs> inputs;
};
