// The parameter bundle owns nothing but its two shared pointers.
#include "VLN/Segmora/SegmoraThreadParameters.h"

SegmoraThreadParameters::SegmoraThreadParameters() = default;

SegmoraThreadParameters::~SegmoraThreadParameters() = default;

std::string SegmoraThreadParameters::getNameOfClass() const
{
  return "SegmoraThreadParameters";
}
