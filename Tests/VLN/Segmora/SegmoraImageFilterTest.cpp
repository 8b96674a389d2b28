// Seeded region classifier filter: flood extent, region value, seed marks,
// scratch image reset, bounds and connectivity.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "VLN/Segmora/SegmoraImageFilter.h"
#include "itkImage.h"

namespace
{

using ImageType = itk::Image<unsigned char, 2>;
using FilterType = itk::SegmoraImageFilter<ImageType, ImageType>;

ImageType::Pointer makeImage(int w, int h, const std::vector<unsigned char>& pixels)
{
  ImageType::Pointer image = ImageType::New();
  ImageType::RegionType region;
  region.SetSize({{static_cast<itk::SizeValueType>(w), static_cast<itk::SizeValueType>(h)}});
  image->SetRegions(region);
  image->Allocate();
  image->FillBuffer(0);
  for (int i = 0; i < w * h && i < static_cast<int>(pixels.size()); ++i)
  {
    image->GetBufferPointer()[i] = pixels[i];
  }
  return image;
}

std::vector<unsigned char> pixelsOf(ImageType::Pointer image)
{
  const size_t n = image->GetLargestPossibleRegion().GetNumberOfPixels();
  return std::vector<unsigned char>(image->GetBufferPointer(), image->GetBufferPointer() + n);
}

struct Scene
{
  int w, h;
  ImageType::Pointer labels, reference, visited, temp;
  Scene(int width, int height, const std::vector<unsigned char>& lab, const std::vector<unsigned char>& ref)
    : w(width), h(height)
  {
    labels = makeImage(w, h, lab);
    reference = makeImage(w, h, ref);
    visited = makeImage(w, h, {});
    temp = makeImage(w, h, {});
  }
  void flood(int x, int y, int connectivity = 0)
  {
    FilterType::Pointer filter = FilterType::New();
    filter->SetThresholdValue(160.0f);
    filter->SetReferenceImage(reference);
    filter->SetVisitedImage(visited);
    filter->SetTempImage(temp);
    filter->SetInput(labels);
    filter->SetLowerUpper(1, 255);
    filter->SetConnectivity(static_cast<FilterType::ConnectivityEnumType>(connectivity));
    ImageType::IndexType seed = {{x, y}};
    filter->AddSeed(seed);
    filter->Modified();
    filter->Update();
  }
};

} // namespace

TEST(SegmoraImageFilter, RegionValueFromBrightWeightedMean)
{
  struct Case
  {
    unsigned char a, b;
    unsigned char expected;
  };
  // 140 and 170: 170 counts as 195.5, mean 167.75 > 160. 140 and 150: mean 145.
  // Values of exactly 160 count as 184 each.
  const Case cases[] = {{140, 170, 255}, {140, 150, 140}, {160, 160, 255}, {159, 160, 255}, {100, 200, 255},
                        {150, 160, 255}, {120, 160, 140}};
  for (const Case& c : cases)
  {
    Scene scene(4, 3, {0, 0, 0, 0, 0, 9, 9, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, c.a, c.b, 0, 0, 0, 0, 0});
    scene.flood(1, 1);
    const std::vector<unsigned char> expected = {0, 0, 0, 0, 0, c.expected, c.expected, 0, 0, 0, 0, 0};
    EXPECT_EQ(pixelsOf(scene.visited), expected) << int(c.a) << "," << int(c.b);
    EXPECT_EQ(pixelsOf(scene.temp), std::vector<unsigned char>(12, 0));
  }
}

TEST(SegmoraImageFilter, IsolatedSeedKeepsItsMark)
{
  Scene scene(3, 3, {0, 0, 0, 0, 5, 0, 0, 0, 0}, std::vector<unsigned char>(9, 250));
  scene.flood(1, 1);
  EXPECT_EQ(pixelsOf(scene.visited), (std::vector<unsigned char>{0, 0, 0, 0, 2, 0, 0, 0, 0}));
  EXPECT_EQ(pixelsOf(scene.temp), std::vector<unsigned char>(9, 0));
}

TEST(SegmoraImageFilter, FloodFollowsFourConnectivityOnly)
{
  // An L-shaped region and a diagonal neighbour that does not belong to it.
  const std::vector<unsigned char> labels = {
      1, 1, 0, 0, 0,
      0, 1, 0, 0, 0,
      0, 1, 1, 0, 0,
      0, 0, 0, 3, 0,
  };
  Scene scene(5, 4, labels, std::vector<unsigned char>(20, 200));
  scene.flood(0, 0);
  const std::vector<unsigned char> expected = {
      255, 255, 0, 0, 0,
      0, 255, 0, 0, 0,
      0, 255, 255, 0, 0,
      0, 0, 0, 0, 0,
  };
  EXPECT_EQ(pixelsOf(scene.visited), expected);
  EXPECT_EQ(pixelsOf(scene.temp), std::vector<unsigned char>(20, 0));
}

TEST(SegmoraImageFilter, BoundsLimitTheFlood)
{
  Scene scene(4, 1, {5, 5, 9, 5}, {200, 200, 200, 200});
  FilterType::Pointer filter = FilterType::New();
  filter->SetThresholdValue(160.0f);
  filter->SetReferenceImage(scene.reference);
  filter->SetVisitedImage(scene.visited);
  filter->SetTempImage(scene.temp);
  filter->SetInput(scene.labels);
  filter->SetLowerUpper(1, 8);
  filter->AddSeed({{0, 0}});
  filter->Update();
  EXPECT_EQ(pixelsOf(scene.visited), (std::vector<unsigned char>{255, 255, 0, 0}));
  EXPECT_EQ(pixelsOf(scene.temp), std::vector<unsigned char>(4, 0));
}

TEST(SegmoraImageFilter, NonzeroConnectivityDoesNothing)
{
  Scene scene(3, 1, {1, 1, 1}, {200, 200, 200});
  scene.flood(0, 0, 1);
  EXPECT_EQ(pixelsOf(scene.visited), std::vector<unsigned char>(3, 0));
}

TEST(SegmoraImageFilter, DecoratedBoundsAndIdentity)
{
  FilterType::Pointer filter = FilterType::New();
  EXPECT_STREQ(filter->GetNameOfClass(), "SegmoraImageFilter");
  EXPECT_EQ(filter->GetLower(), 0);
  EXPECT_EQ(filter->GetUpper(), 255);
  const itk::ModifiedTimeType before = filter->GetMTime();
  filter->SetLower(0);
  EXPECT_EQ(filter->GetMTime(), before);
  filter->SetLower(7);
  filter->SetUpper(99);
  EXPECT_GT(filter->GetMTime(), before);
  EXPECT_EQ(filter->GetLower(), 7);
  EXPECT_EQ(filter->GetUpper(), 99);
  auto decorator = itk::SimpleDataObjectDecorator<unsigned char>::New();
  decorator->Set(42);
  filter->SetUpperInput(decorator);
  EXPECT_EQ(filter->GetUpperInput(), decorator.GetPointer());
  EXPECT_EQ(filter->GetUpper(), 42);
  EXPECT_EQ(filter->GetConnectivity(), FilterType::FaceConnectivity);
  std::ostringstream os;
  filter->Print(os);
  EXPECT_NE(os.str().find("Connectivity: 0"), std::string::npos);
  EXPECT_NE(os.str().find("ReplaceValue: "), std::string::npos);
}
