// Mean squares metric of the toolkit's v3 registration framework over every
// pixel of the fixed image region, for 2-D images. The toolkit's own
// MeanSquaresImageToImageMetric keeps a 32-byte sample (point, value, index)
// of every fixed pixel and a moving gradient of two doubles per pixel, about
// 48 bytes per pixel of a pair of one-byte mosaics. This one walks the fixed
// region directly and keeps the gradient in two floats per pixel, which hold
// every bit of the toolkit's values (RecursiveGaussianGradient.h).
//
// Everything else is the toolkit metric's own arithmetic: the same sample
// order and split into work units, the transform's point and Jacobian, the
// interpolator's inside test and value, the gradient of the nearest moving
// pixel, the same sums and the same "too many samples outside" test, so its
// value and derivative are the toolkit metric's to the last bit; the
// registration interpolates the gradient instead (SetInterpolateGradient). Not
// supported: masks, intensity thresholds, sampled (not all) pixels, fixed
// image indexes and the B-spline special paths; the registration uses none.
#pragma once

#include <itkArray.h>
#include <itkArray2D.h>
#include <itkContinuousIndex.h>
#include <itkImageToImageMetric.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "VLN/Swivelfit/RecursiveGaussianGradient.h"

template <typename TFixedImage, typename TMovingImage>
class UncachedMeanSquaresImageToImageMetric
: public itk::ImageToImageMetric<TFixedImage, TMovingImage>
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(UncachedMeanSquaresImageToImageMetric);

  using Self = UncachedMeanSquaresImageToImageMetric;
  using Superclass = itk::ImageToImageMetric<TFixedImage, TMovingImage>;
  using Pointer = itk::SmartPointer<Self>;
  using ConstPointer = itk::SmartPointer<const Self>;
  itkNewMacro(Self);
  itkTypeMacro(UncachedMeanSquaresImageToImageMetric, ImageToImageMetric);

  using MeasureType = typename Superclass::MeasureType;
  using DerivativeType = typename Superclass::DerivativeType;
  using ParametersType = typename Superclass::ParametersType;
  using TransformType = typename Superclass::TransformType;
  using TransformJacobianType = typename Superclass::TransformJacobianType;
  using FixedImageIndexType = typename Superclass::FixedImageIndexType;
  using FixedImagePointType = typename Superclass::FixedImagePointType;
  using MovingImagePointType = typename Superclass::MovingImagePointType;
  using MovingImageIndexType = typename Superclass::MovingImageIndexType;
  using GradientImageType = RecursiveGaussianGradientImage;

  static_assert(TFixedImage::ImageDimension == 2 && TMovingImage::ImageDimension == 2,
                "2-D images");

  // The toolkit's checks and set-up, then the moving gradient.
  void Initialize() override
  {
    Superclass::Initialize();
    this->SetNumberOfWorkUnits(this->m_NumberOfWorkUnits);
    // A gradient of an earlier Initialize() goes first, so two never coexist.
    m_MovingGradient = nullptr;
    m_MovingGradient = computeRecursiveGaussianGradient<TMovingImage>(
        this->m_MovingImage, this->GetThreader(), this->m_NumberOfWorkUnits);
    m_Parts.assign(this->m_NumberOfWorkUnits, Part());
    for (Part& part : m_Parts) { part.derivative.SetSize(this->m_NumberOfParameters); }
  }

  MeasureType GetValue(const ParametersType& parameters) const override
  {
    evaluate(parameters, false);
    double mse = m_Parts[0].mse;
    for (std::size_t t = 1; t < m_Parts.size(); ++t) { mse += m_Parts[t].mse; }
    return mse / this->m_NumberOfPixelsCounted;
  }

  void GetDerivative(const ParametersType& parameters, DerivativeType& derivative) const override
  {
    MeasureType value;
    GetValueAndDerivative(parameters, value, derivative);
  }

  void GetValueAndDerivative(const ParametersType& parameters, MeasureType& value,
                             DerivativeType& derivative) const override
  {
    evaluate(parameters, true);
    const unsigned int n = static_cast<unsigned int>(this->m_NumberOfParameters);
    if (derivative.GetSize() != n) { derivative = DerivativeType(n); }
    std::memset(derivative.data_block(), 0, n * sizeof(double));
    value = 0;
    for (const Part& part : m_Parts)
    {
      value += part.mse;
      for (unsigned int p = 0; p < n; ++p) { derivative[p] += part.derivative[p]; }
    }
    value /= this->m_NumberOfPixelsCounted;
    for (unsigned int p = 0; p < n; ++p) { derivative[p] /= this->m_NumberOfPixelsCounted; }
  }

  // Off (the toolkit's way): the derivative takes the gradient of the moving
  // pixel nearest each mapped point. On: the gradient interpolated there as
  // the value is. The nearest pixel's gradient jumps where the mapped points
  // cross half pixels, a pattern a turn draws across the mosaic, and the
  // derivative then vanishes off the minimum of the value: up to 1.7e-4 rad
  // on turned photographs placed exactly, 3.8e-5 with the interpolated one.
  void SetInterpolateGradient(bool on) { m_InterpolateGradient = on; }
  bool GetInterpolateGradient() const { return m_InterpolateGradient; }

protected:
  UncachedMeanSquaresImageToImageMetric()
  {
    // The toolkit's double gradient is never made; Initialize() makes ours.
    this->SetComputeGradient(false);
    this->SetUseAllPixels(true);
  }
  ~UncachedMeanSquaresImageToImageMetric() override = default;

private:
  // One work unit's sums, on a cache line of its own.
  struct alignas(64) Part
  {
    double mse = 0.0;
    itk::SizeValueType counted = 0;
    DerivativeType derivative;
    TransformJacobianType jacobian;
  };

  void evaluate(const ParametersType& parameters, bool withDerivative) const
  {
    if (!this->m_FixedImage)
    {
      itkExceptionMacro(<< "Fixed image has not been assigned");
    }
    if (m_Parts.empty() || !m_MovingGradient)
    {
      itkExceptionMacro(<< "Initialize() has not been called");
    }
    this->m_Transform->SetParameters(parameters);

    // The toolkit's split: equal runs of samples, the rest to the last unit.
    const itk::SizeValueType samples = this->m_NumberOfFixedImageSamples;
    const std::size_t units = m_Parts.size();
    const itk::SizeValueType chunk = samples / units;
    this->m_Threader->ParallelizeArray(
        0, units,
        [&](itk::SizeValueType t) {
          const itk::SizeValueType count = (t == units - 1) ? samples - (units - 1) * chunk : chunk;
          walk(m_Parts[t], t * chunk, count, withDerivative);
        },
        nullptr);

    this->m_NumberOfPixelsCounted = 0;
    for (const Part& part : m_Parts) { this->m_NumberOfPixelsCounted += part.counted; }
    if (this->m_NumberOfPixelsCounted < samples / 4)
    {
      itkExceptionMacro("Too many samples map outside moving image buffer: "
                        << this->m_NumberOfPixelsCounted << " / " << samples << std::endl);
    }
  }

  // Samples first .. first + count - 1 of the fixed region in raster order,
  // restarting at its first pixel when the samples outnumber its pixels.
  void walk(Part& part, itk::SizeValueType first, itk::SizeValueType count,
            bool withDerivative) const
  {
    part.mse = 0.0;
    part.counted = 0;
    const unsigned int nParameters = static_cast<unsigned int>(this->m_NumberOfParameters);
    if (withDerivative) { std::memset(part.derivative.data_block(), 0, nParameters * sizeof(double)); }
    const typename TFixedImage::RegionType region = this->GetFixedImageRegion();
    const itk::SizeValueType pixels = region.GetNumberOfPixels();
    if (count == 0 || pixels == 0) { return; }

    // Every work unit reads the one transform: its point and Jacobian are
    // const and need no per-unit copy.
    const TFixedImage* fixed = this->m_FixedImage;
    const TMovingImage* moving = this->m_MovingImage;
    const TransformType* transform = this->m_Transform;
    const auto* interpolator = this->m_Interpolator.GetPointer();
    const GradientImageType* gradient = m_MovingGradient;
    const typename TMovingImage::DirectionType direction = moving->GetDirection();

    const itk::SizeValueType width = region.GetSize(0);
    itk::SizeValueType k = first % pixels;
    FixedImageIndexType index;
    index[0] = region.GetIndex(0) + static_cast<itk::IndexValueType>(k % width);
    index[1] = region.GetIndex(1) + static_cast<itk::IndexValueType>(k / width);
    const itk::IndexValueType endX = region.GetIndex(0) + static_cast<itk::IndexValueType>(width);

    FixedImagePointType point;
    itk::ContinuousIndex<double, 2> movingIndex;
    MovingImageIndexType nearest;
    double mse = 0.0;
    itk::SizeValueType counted = 0;
    for (itk::SizeValueType s = 0; s < count; ++s)
    {
      fixed->TransformIndexToPhysicalPoint(index, point);
      const double fixedValue = fixed->GetPixel(index);
      const MovingImagePointType mapped = transform->TransformPoint(point);
      moving->TransformPhysicalPointToContinuousIndex(mapped, movingIndex);
      if (interpolator->IsInsideBuffer(movingIndex))
      {
        const double diff = interpolator->EvaluateAtContinuousIndex(movingIndex) - fixedValue;
        mse += diff * diff;
        ++counted;
        if (withDerivative)
        {
          double gradientValue[2];
          if (m_InterpolateGradient) { interpolatedGradient(gradient, movingIndex, direction, gradientValue); }
          else
          {
            nearest.CopyWithRound(movingIndex);
            physicalGradient(gradient->GetPixel(nearest), direction, gradientValue);
          }
          transform->ComputeJacobianWithRespectToParameters(point, part.jacobian);
          for (unsigned int p = 0; p < nParameters; ++p)
          {
            double sum = 0.0;
            for (unsigned int d = 0; d < 2; ++d)
            {
              sum += 2.0 * diff * part.jacobian(d, p) * gradientValue[d];
            }
            part.derivative[p] += sum;
          }
        }
      }
      if (++k == pixels)
      {
        k = 0;
        index = region.GetIndex();
      }
      else if (++index[0] == endX)
      {
        index[0] = region.GetIndex(0);
        ++index[1];
      }
    }
    part.mse = mse;
    part.counted = counted;
  }

  // The gradient between the four moving pixels around index, weighted as
  // the linear interpolator weighs their values (an edge pixel stands for the
  // ones past it).
  static void interpolatedGradient(const GradientImageType* gradient,
                                   const itk::ContinuousIndex<double, 2>& index,
                                   const typename TMovingImage::DirectionType& direction, double out[2])
  {
    const typename GradientImageType::RegionType& region = gradient->GetBufferedRegion();
    const itk::IndexValueType first[2] = {region.GetIndex(0), region.GetIndex(1)};
    const itk::IndexValueType last[2] = {first[0] + static_cast<itk::IndexValueType>(region.GetSize(0)) - 1,
                                         first[1] + static_cast<itk::IndexValueType>(region.GetSize(1)) - 1};
    itk::IndexValueType base[2];
    double fraction[2];
    for (unsigned int d = 0; d < 2; ++d)
    {
      const double floor = std::floor(index[d]);
      base[d] = static_cast<itk::IndexValueType>(floor);
      fraction[d] = index[d] - floor;
    }
    double grid[2] = {0.0, 0.0};
    for (int corner = 0; corner < 4; ++corner)
    {
      const int step[2] = {corner & 1, corner >> 1};
      double weight = 1.0;
      typename GradientImageType::IndexType at;
      for (unsigned int d = 0; d < 2; ++d)
      {
        weight *= step[d] ? fraction[d] : 1.0 - fraction[d];
        at[d] = std::min(std::max(base[d] + step[d], first[d]), last[d]);
      }
      if (weight == 0.0) { continue; }
      const typename GradientImageType::PixelType& g = gradient->GetPixel(at);
      grid[0] += weight * g[0];
      grid[1] += weight * g[1];
    }
    for (unsigned int i = 0; i < 2; ++i) { out[i] = direction[i][0] * grid[0] + direction[i][1] * grid[1]; }
  }

  typename GradientImageType::Pointer m_MovingGradient;
  mutable std::vector<Part> m_Parts;
  bool m_InterpolateGradient = false;
};
