// Seeded region classifier: floods the 4-connected region of accepted labels
// around each seed and paints the whole region into a visited image, 255 when
// the (bright-weighted) mean of a reference image over the region exceeds a
// threshold, 140 otherwise. The filter's own output image stays unused.
#pragma once

#include <queue>
#include <vector>

#include "itkImageToImageFilter.h"
#include "itkSimpleDataObjectDecorator.h"

namespace itk
{

template <typename TInputImage, typename TOutputImage>
class SegmoraImageFilter : public ImageToImageFilter<TInputImage, TOutputImage>
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(SegmoraImageFilter);

  using Self = SegmoraImageFilter;
  using Superclass = ImageToImageFilter<TInputImage, TOutputImage>;
  using Pointer = SmartPointer<Self>;
  using ConstPointer = SmartPointer<const Self>;

  itkNewMacro(Self);
  itkTypeMacro(SegmoraImageFilter, ImageToImageFilter);

  using InputImageType = TInputImage;
  using InputImagePointer = typename InputImageType::Pointer;
  using InputImageRegionType = typename InputImageType::RegionType;
  using IndexType = typename InputImageType::IndexType;
  using OutputImageType = TOutputImage;
  using ImagePixelType = unsigned char;
  using InputPixelObjectType = SimpleDataObjectDecorator<unsigned char>;
  using SeedContainerType = std::vector<IndexType>;

  // Only face connectivity floods; any other value makes a run do nothing.
  enum ConnectivityEnumType
  {
    FaceConnectivity = 0,
    FullConnectivity = 1
  };

  virtual void SetThresholdValue(float value);
  virtual void SetLowerUpper(int lower, int upper);
  virtual void SetUpper(unsigned char value);
  virtual void SetLower(unsigned char value);
  virtual void SetUpperInput(const InputPixelObjectType* input);
  virtual void SetLowerInput(const InputPixelObjectType* input);
  virtual unsigned char GetUpper() const;
  virtual unsigned char GetLower() const;
  virtual InputPixelObjectType* GetUpperInput();
  virtual InputPixelObjectType* GetLowerInput();
  virtual void SetReferenceImage(InputImagePointer image);
  virtual void SetVisitedImage(InputImagePointer image);
  virtual void SetTempImage(InputImagePointer image);
  virtual void SetConnectivity(ConnectivityEnumType connectivity);
  virtual ConnectivityEnumType GetConnectivity() const;

  void AddSeed(const IndexType& seed);
  void DoFloodStep();

protected:
  SegmoraImageFilter();
  ~SegmoraImageFilter() override = default;

  void PrintSelf(std::ostream& os, Indent indent) const override;
  void EnlargeOutputRequestedRegion(DataObject* output) override;
  void GenerateInputRequestedRegion() override;
  void GenerateData() override;

private:
  // Gives every pixel the flood from seed queued the value and clears the
  // flood's marks from the temp image.
  void PaintRegionAndClearMarks(const IndexType& seed, unsigned char value);

  SeedContainerType m_Seeds;
  unsigned char m_Lower;
  unsigned char m_Upper;
  InputImagePointer m_ReferenceImage;
  InputImagePointer m_VisitedImage;
  InputImagePointer m_TempImage;
  float m_ThresholdValue;
  bool m_FloodDone;
  InputImageRegionType m_Region;
  // The flood front. The temp image marks the pixels the flood queued (2)
  // and rejected (1).
  std::queue<IndexType> m_Queue;
  ConnectivityEnumType m_Connectivity;
};

} // namespace itk

#include "VLN/Segmora/SegmoraImageFilter.hxx"
