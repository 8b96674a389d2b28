// Parameters of one phase-segmentation run: the field weight, the class
// penalty, the iteration counts and the number of classes.
#pragma once

#include <cstdint>
#include <string>

class SegmoraInputs
{
public:
  SegmoraInputs();
  virtual std::string getNameOfClass() const;
  virtual ~SegmoraInputs();

  // Interaction weight of the label field at the first EM iteration.
  double beta;
  // Penalty subtracted from every class's log-posterior.
  double gamma;
  // MPM sweeps per EM iteration.
  std::uint32_t mpmIterations;
  // EM iterations.
  std::uint32_t emIterations;
  // Number of classes, 2..16.
  std::int32_t numClasses;
};
