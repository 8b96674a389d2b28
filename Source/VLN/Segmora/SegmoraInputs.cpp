// Defaults of the segmentation parameters.
#include "VLN/Segmora/SegmoraInputs.h"

// Gives new parameters a two-class run of two EM iterations, one MPM sweep each, without class
// penalty.
SegmoraInputs::SegmoraInputs()
  : beta(0.1)
  , gamma(0.0)
  , mpmIterations(1)
  , emIterations(2)
  , numClasses(2)
{
}

SegmoraInputs::~SegmoraInputs() = default;

std::string SegmoraInputs::getNameOfClass() const
{
  return "SegmoraInputs";
}
