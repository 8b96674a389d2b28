// Implementation of the seeded region classifier filter.
#pragma once

#include "VLN/Segmora/SegmoraImageFilter.h"

#include <array>

namespace itk
{

// Floods a label image from each seed and paints what it finds into the visited image.
// GenerateData drives the run: DoFloodStep spreads the front pixel to its four neighbours,
// GenerateData adds up reference greys between steps, and PaintRegionAndClearMarks then walks the
// finished flood again. All three share m_Queue and the marks in the temp image, so the painting
// walk must finish before the next seed starts. The flood accepts labels from m_Lower to m_Upper,
// which SetLowerUpper fills. The reference, visited and temp images must be set before Update.
template <typename TInputImage, typename TOutputImage>
SegmoraImageFilter<TInputImage, TOutputImage>::SegmoraImageFilter()
  : m_Lower(0)
  , m_Upper(255)
  , m_ThresholdValue(160.0f)
  , m_FloodDone(false)
  , m_Connectivity(FaceConnectivity)
{
  // Only the label image in slot 0 is required; slots 1 and 2 hold the decorated lower and upper
  // values.
  this->SetNumberOfRequiredInputs(1);
  typename InputPixelObjectType::Pointer lower = InputPixelObjectType::New();
  lower->Set(0);
  this->ProcessObject::SetNthInput(1, lower);
  typename InputPixelObjectType::Pointer upper = InputPixelObjectType::New();
  upper->Set(255);
  this->ProcessObject::SetNthInput(2, upper);
}

// Stores the value without calling Modified, as SetLowerUpper and the three image setters do; na
// calls Modified itself before Update.
template <typename TInputImage, typename TOutputImage>
void SegmoraImageFilter<TInputImage, TOutputImage>::SetThresholdValue(float value)
{
  m_ThresholdValue = value;
}

// Expects bounds within 0..255: the cast keeps the low eight bits, so 256 would become 0.
template <typename TInputImage, typename TOutputImage>
void SegmoraImageFilter<TInputImage, TOutputImage>::SetLowerUpper(int lower, int upper)
{
  m_Lower = static_cast<unsigned char>(lower);
  m_Upper = static_cast<unsigned char>(upper);
}

template <typename TInputImage, typename TOutputImage>
void SegmoraImageFilter<TInputImage, TOutputImage>::SetUpper(unsigned char value)
{
  typename InputPixelObjectType::Pointer current = this->GetUpperInput();
  if (current && current->Get() == value)
  {
    return;
  }
  // A new decorator replaces the old one instead of changing it, because an object handed in
  // through SetUpperInput may be shared.
  typename InputPixelObjectType::Pointer upper = InputPixelObjectType::New();
  upper->Set(value);
  this->ProcessObject::SetNthInput(2, upper);
  this->Modified();
}

template <typename TInputImage, typename TOutputImage>
void SegmoraImageFilter<TInputImage, TOutputImage>::SetLower(unsigned char value)
{
  typename InputPixelObjectType::Pointer current = this->GetLowerInput();
  if (current && current->Get() == value)
  {
    return;
  }
  typename InputPixelObjectType::Pointer lower = InputPixelObjectType::New();
  lower->Set(value);
  this->ProcessObject::SetNthInput(1, lower);
  this->Modified();
}

template <typename TInputImage, typename TOutputImage>
void SegmoraImageFilter<TInputImage, TOutputImage>::SetUpperInput(const InputPixelObjectType* input)
{
  if (input != this->GetUpperInput())
  {
    this->ProcessObject::SetNthInput(2, const_cast<InputPixelObjectType*>(input));
    this->Modified();
  }
}

template <typename TInputImage, typename TOutputImage>
void SegmoraImageFilter<TInputImage, TOutputImage>::SetLowerInput(const InputPixelObjectType* input)
{
  if (input != this->GetLowerInput())
  {
    this->ProcessObject::SetNthInput(1, const_cast<InputPixelObjectType*>(input));
    this->Modified();
  }
}

template <typename TInputImage, typename TOutputImage>
typename SegmoraImageFilter<TInputImage, TOutputImage>::InputPixelObjectType*
SegmoraImageFilter<TInputImage, TOutputImage>::GetUpperInput()
{
  // The cast gives null for an empty slot and for an object of another type; both get a fresh
  // decorator.
  auto* upper = dynamic_cast<InputPixelObjectType*>(this->ProcessObject::GetInput(2));
  if (!upper)
  {
    typename InputPixelObjectType::Pointer created = InputPixelObjectType::New();
    created->Set(0);
    this->ProcessObject::SetNthInput(2, created);
    // The slot holds its own reference, so the raw pointer outlives created.
    upper = created.GetPointer();
  }
  return upper;
}

template <typename TInputImage, typename TOutputImage>
typename SegmoraImageFilter<TInputImage, TOutputImage>::InputPixelObjectType*
SegmoraImageFilter<TInputImage, TOutputImage>::GetLowerInput()
{
  auto* lower = dynamic_cast<InputPixelObjectType*>(this->ProcessObject::GetInput(1));
  if (!lower)
  {
    typename InputPixelObjectType::Pointer created = InputPixelObjectType::New();
    created->Set(0);
    this->ProcessObject::SetNthInput(1, created);
    lower = created.GetPointer();
  }
  return lower;
}

// The const_cast is needed because GetUpperInput fills an empty slot, so even this read can change
// the filter's inputs.
template <typename TInputImage, typename TOutputImage>
unsigned char SegmoraImageFilter<TInputImage, TOutputImage>::GetUpper() const
{
  return const_cast<Self*>(this)->GetUpperInput()->Get();
}

template <typename TInputImage, typename TOutputImage>
unsigned char SegmoraImageFilter<TInputImage, TOutputImage>::GetLower() const
{
  return const_cast<Self*>(this)->GetLowerInput()->Get();
}

// The image is no pipeline input, so Update does not bring it up to date: its pixels must be ready
// beforehand.
template <typename TInputImage, typename TOutputImage>
void SegmoraImageFilter<TInputImage, TOutputImage>::SetReferenceImage(InputImagePointer image)
{
  if (m_ReferenceImage != image)
  {
    m_ReferenceImage = image;
  }
}

template <typename TInputImage, typename TOutputImage>
void SegmoraImageFilter<TInputImage, TOutputImage>::SetVisitedImage(InputImagePointer image)
{
  if (m_VisitedImage != image)
  {
    m_VisitedImage = image;
  }
}

// The image must cover the flooded region and be all zero before a run, since DoFloodStep takes a
// nonzero mark as a pixel already handled.
template <typename TInputImage, typename TOutputImage>
void SegmoraImageFilter<TInputImage, TOutputImage>::SetTempImage(InputImagePointer image)
{
  if (m_TempImage != image)
  {
    m_TempImage = image;
  }
}

template <typename TInputImage, typename TOutputImage>
void SegmoraImageFilter<TInputImage, TOutputImage>::SetConnectivity(ConnectivityEnumType connectivity)
{
  if (m_Connectivity != connectivity)
  {
    m_Connectivity = connectivity;
    this->Modified();
  }
}

template <typename TInputImage, typename TOutputImage>
typename SegmoraImageFilter<TInputImage, TOutputImage>::ConnectivityEnumType
SegmoraImageFilter<TInputImage, TOutputImage>::GetConnectivity() const
{
  return m_Connectivity;
}

// Seeds add up over the filter's life, and each run floods all of them again.
template <typename TInputImage, typename TOutputImage>
void SegmoraImageFilter<TInputImage, TOutputImage>::AddSeed(const IndexType& seed)
{
  m_Seeds.push_back(seed);
  this->Modified();
}

// The four pixels that share a face with p: left, right, above, below (the
// order the flood visits them in).
template <typename TIndex>
std::array<TIndex, 4> SegmoraFaceNeighbours(const TIndex& p)
{
  std::array<TIndex, 4> n = {p, p, p, p};
  n[0][0] -= 1;
  n[1][0] += 1;
  n[2][1] -= 1;
  n[3][1] += 1;
  return n;
}

// Needs a nonempty queue. Pixels are marked when queued, not when removed, so one reached from two
// sides enters only once.
template <typename TInputImage, typename TOutputImage>
void SegmoraImageFilter<TInputImage, TOutputImage>::DoFloodStep()
{
  const InputImageType* input = this->GetInput();
  const IndexType p = m_Queue.front();
  for (const IndexType& n : SegmoraFaceNeighbours(p))
  {
    // GetPixel does no bounds check, so neighbours past the image edge must be dropped first.
    if (!m_Region.IsInside(n))
    {
      continue;
    }
    // Already queued or already rejected in this flood.
    if (m_TempImage->GetPixel(n) != 0)
    {
      continue;
    }
    const unsigned char value = input->GetPixel(n);
    if (m_Lower <= value && value <= m_Upper)
    {
      m_Queue.push(n);
      m_TempImage->SetPixel(n, 2);
    }
    else
    {
      m_TempImage->SetPixel(n, 1);
    }
  }
  m_Queue.pop();
  if (m_Queue.empty())
  {
    m_FloodDone = true;
  }
}

template <typename TInputImage, typename TOutputImage>
void SegmoraImageFilter<TInputImage, TOutputImage>::GenerateData()
{
  // GenerateInputRequestedRegion has widened this to the whole label image by the time
  // GenerateData runs.
  m_Region = this->GetInput()->GetRequestedRegion();
  if (m_Connectivity != FaceConnectivity || m_Seeds.empty())
  {
    return;
  }
  for (const IndexType& seed : m_Seeds)
  {
    while (!m_Queue.empty())
    {
      m_Queue.pop();
    }
    m_Queue.push(seed);
    m_FloodDone = false;
    // The seed gets no mark in the temp image, so its first accepted neighbour queues it again,
    // and it is then counted and painted like the rest. A seed without accepted neighbours keeps
    // this 2. SetPixel checks no bounds, so seeds must lie inside the image.
    m_VisitedImage->SetPixel(seed, 2);
    // The region is every pixel the flood queues, in queue order. Its
    // bright-weighted sum is added up in that order as the flood goes, and
    // its pixels are found again afterwards by their marks in the temp image,
    // so no list of them is kept: on a slice one region can hold most pixels.
    bool regionEmpty = true;
    float sum = 0.0f;
    float count = 0.0f;
    // After each step the new front is measured, so each queued pixel counts once. With seed S and
    // one neighbour N, step one leaves N in front, step two leaves S, and step three empties the
    // queue: count is 2.
    while (!m_FloodDone)
    {
      DoFloodStep();
      if (!m_Queue.empty())
      {
        regionEmpty = false;
        const unsigned char g = m_ReferenceImage->GetPixel(m_Queue.front());
        // Bright pixels weigh more.
        if (g >= m_ThresholdValue)
        {
          // With threshold 160, greys 200 and 100 add 230 and 100, a mean of 165 that passes,
          // while their plain mean of 150 would not.
          sum = static_cast<float>(sum + g * 1.15);
        }
        else
        {
          sum += g;
        }
        count += 1.0f;
      }
    }

    unsigned char value = 140;
    if (!regionEmpty)
    {
      // The comparison is strict: a mean equal to the threshold gives 140.
      value = (sum / count > m_ThresholdValue) ? 255 : 140;
    }
    PaintRegionAndClearMarks(seed, value);
  }
}

template <typename TInputImage, typename TOutputImage>
void SegmoraImageFilter<TInputImage, TOutputImage>::PaintRegionAndClearMarks(const IndexType& seed,
                                                                             unsigned char value)
{
  // Walks the flood again from its seed: every pixel marked 2 (queued) lies
  // on a 4-connected path of such pixels from the seed, and every pixel
  // marked 1 (rejected) beside one of them or beside the seed.
  while (!m_Queue.empty())
  {
    m_Queue.pop();
  }
  m_Queue.push(seed);
  while (!m_Queue.empty())
  {
    const IndexType p = m_Queue.front();
    m_Queue.pop();
    for (const IndexType& n : SegmoraFaceNeighbours(p))
    {
      if (!m_Region.IsInside(n))
      {
        continue;
      }
      const unsigned char mark = m_TempImage->GetPixel(n);
      if (mark == 2)
      {
        m_VisitedImage->SetPixel(n, value);
        // Clearing the mark before queueing keeps the pixel from being queued again, which is what
        // ends the walk.
        m_TempImage->SetPixel(n, 0);
        m_Queue.push(n);
      }
      else if (mark != 0)
      {
        // Rejected pixels are cleared but not queued, so the walk stays inside the region.
        m_TempImage->SetPixel(n, 0);
      }
    }
  }
}

// A region can reach any part of the image, so the whole input is requested, replacing the region
// the superclass chose.
template <typename TInputImage, typename TOutputImage>
void SegmoraImageFilter<TInputImage, TOutputImage>::GenerateInputRequestedRegion()
{
  Superclass::GenerateInputRequestedRegion();
  if (this->GetInput())
  {
    auto* input = const_cast<InputImageType*>(this->GetInput());
    input->SetRequestedRegionToLargestPossibleRegion();
  }
}

template <typename TInputImage, typename TOutputImage>
void SegmoraImageFilter<TInputImage, TOutputImage>::EnlargeOutputRequestedRegion(DataObject* output)
{
  Superclass::EnlargeOutputRequestedRegion(output);
  output->SetRequestedRegionToLargestPossibleRegion();
}

template <typename TInputImage, typename TOutputImage>
void SegmoraImageFilter<TInputImage, TOutputImage>::PrintSelf(std::ostream& os, Indent indent) const
{
  this->ProcessObject::PrintSelf(os, indent);
  os << indent << "Upper: " << std::endl;
  os << indent << "Lower: " << std::endl;
  os << indent << "ReplaceValue: " << std::endl;
  os << indent << "Connectivity: " << m_Connectivity << std::endl;
}

} // namespace itk
