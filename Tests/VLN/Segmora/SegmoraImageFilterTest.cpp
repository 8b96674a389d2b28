// Seeded region classifier filter: flood extent, region value, seed marks,
// scratch image reset, bounds and connectivity, and agreement with the flood
// written out with lists of its pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <sstream>
#include <utility>
#include <vector>

#include "VLN/Segmora/SegmoraImageFilter.h"
#include "itkImage.h"

namespace
{

using ImageType = itk::Image<unsigned char, 2>;
using FilterType = itk::SegmoraImageFilter<ImageType, ImageType>;

// Pixels are taken row by row, so value i lands at x = i % w, y = i / w. A list shorter than w * h
// leaves the rest at zero, an empty one gives an all-zero image, and surplus values are ignored.
ImageType::Pointer makeImage(int w, int h, const std::vector<unsigned char>& pixels)
{
  ImageType::Pointer image = ImageType::New();
  ImageType::RegionType region;
  region.SetSize({{static_cast<itk::SizeValueType>(w), static_cast<itk::SizeValueType>(h)}});
  image->SetRegions(region);
  image->Allocate();
  // Allocate alone leaves the buffer unset, so the fill is what makes the pixels beyond the list
  // zero.
  image->FillBuffer(0);
  for (int i = 0; i < w * h && i < static_cast<int>(pixels.size()); ++i)
  {
    image->GetBufferPointer()[i] = pixels[i];
  }
  return image;
}

// Copies the buffer in the same row order that makeImage fills, so results compare directly with
// literal vectors indexed by y * w + x.
std::vector<unsigned char> pixelsOf(ImageType::Pointer image)
{
  const size_t n = image->GetLargestPossibleRegion().GetNumberOfPixels();
  return std::vector<unsigned char>(image->GetBufferPointer(), image->GetBufferPointer() + n);
}

// Holds the four equally sized images that one filter run works on. The visited and temp images
// start at zero and stay with the scene, so a later flood sees what earlier ones painted.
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
  // Runs a new filter with one seed, bounds 1 to 255 and threshold 160 on the scene's images. The
  // result is read from the visited image, not from the filter's output. Connectivity 0 is face
  // connectivity.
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

// The flood as written out: the region as a list of the pixels the queue
// takes, in that order, the rejected neighbours as a second list, the mean
// summed over the list after the flood and both lists used to paint and to
// clear the scratch image.
struct LiteralFlood
{
  int w, h;
  const std::vector<unsigned char>& labels;
  const std::vector<unsigned char>& reference;
  // Bound to the caller's vector and painted in place, so marks carry over from one run to the
  // next. The vectors behind the three references must outlive this object.
  std::vector<unsigned char>& visited;
  std::vector<unsigned char> temp;
  unsigned char lower, upper;

  void run(const std::vector<std::pair<int, int>>& seeds)
  {
    temp.assign(static_cast<size_t>(w) * h, 0);
    for (const auto& s : seeds)
    {
      // The seed is queued without a bounds test and without a mark in temp. An accepted neighbour
      // therefore meets it again as an ordinary pixel: within the bounds it is queued a second
      // time and joins the region, outside them it goes to the boundary list.
      std::deque<int> queue = {s.second * w + s.first};
      // This 2 lasts only if the seed does not get into the region; otherwise the painting below
      // replaces it.
      visited[queue.front()] = 2;
      std::vector<int> region, boundary;
      while (!queue.empty())
      {
        const int p = queue.front();
        const int x = p % w, y = p / w;
        const int nx[4] = {x - 1, x + 1, x, x};
        const int ny[4] = {y, y, y - 1, y + 1};
        for (int k = 0; k < 4; ++k)
        {
          if (nx[k] < 0 || ny[k] < 0 || nx[k] >= w || ny[k] >= h)
          {
            continue;
          }
          const int n = ny[k] * w + nx[k];
          // A nonzero scratch value means the pixel was already accepted (2) or rejected (1) in
          // this flood, so each pixel enters at most one list, and only once.
          if (temp[n] != 0)
          {
            continue;
          }
          if (lower <= labels[n] && labels[n] <= upper)
          {
            queue.push_back(n);
            temp[n] = 2;
          }
          else
          {
            temp[n] = 1;
            boundary.push_back(n);
          }
        }
        queue.pop_front();
        // The new front is recorded after the pop, so the seed's first queue entry is left out of
        // the region. With no accepted neighbour the region stays empty.
        if (!queue.empty())
        {
          region.push_back(queue.front());
        }
      }
      unsigned char value = 140;
      if (!region.empty())
      {
        float sum = 0.0f, count = 0.0f;
        for (int p : region)
        {
          const unsigned char g = reference[p];
          // The test includes 160 itself, while the mean below must exceed 160. For 120 and 160
          // the sum is 120 + 184 = 304, the mean 152 and the value 140. Each step rounds to float,
          // so the sum can depend on the order of the list.
          sum = g >= 160.0f ? static_cast<float>(sum + g * 1.15) : sum + g;
          count += 1.0f;
        }
        value = sum / count > 160.0f ? 255 : 140;
      }
      for (int p : region)
      {
        visited[p] = value;
        temp[p] = 0;
      }
      // Rejected pixels must be cleared too: temp is reset only at the start of run, and leftover
      // marks would block the flood of the next seed.
      for (int p : boundary)
      {
        temp[p] = 0;
      }
    }
  }
};

} // namespace

// On random scenes the filter paints exactly what the written-out flood
// paints, with one seed per filter as the post-step walks the image and with
// several seeds in one filter, and leaves the scratch image all zero.
TEST(SegmoraImageFilter, PaintsWhatTheListedFloodPaints)
{
  struct Case
  {
    int w, h;
    unsigned char lower, upper;
    int seedsPerFilter;
  };
  // Bounds 0 to 255 accept every label, so the first seed floods the whole image. Bounds 1 to 8
  // and 6 to 9 leave some nonzero labels outside, so seeds there start from a rejected pixel. The
  // image of width 1 has no horizontal neighbours.
  const Case cases[] = {{40, 30, 1, 255, 1}, {33, 21, 1, 8, 1}, {25, 25, 0, 255, 1}, {40, 30, 1, 255, 3},
                        {1, 17, 1, 255, 1},  {30, 20, 6, 9, 2}};
  // The fixed start value gives the same scenes on each run. The unsigned product wraps, and the
  // shift drops the low bits, which vary least in such a generator.
  std::uint32_t state = 12345;
  auto next = [&state]() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  const unsigned char labelValues[] = {0, 0, 0, 5, 9, 127, 255};
  for (const Case& c : cases)
  {
    const size_t n = static_cast<size_t>(c.w) * c.h;
    std::vector<unsigned char> labels(n), reference(n);
    for (size_t i = 0; i < n; ++i)
    {
      labels[i] = labelValues[next() % 7];
      // Values run from 110 to 209, on both sides of the threshold 160.
      reference[i] = static_cast<unsigned char>(110 + next() % 100);
    }
    Scene scene(c.w, c.h, labels, reference);
    std::vector<unsigned char> expected(n, 0);
    LiteralFlood literal{c.w, c.h, labels, reference, expected, {}, c.lower, c.upper};
    std::vector<std::pair<int, int>> pending;
    // Runs the pending seeds through both floods and compares the images after each batch. The
    // list is cleared before the assertions because a failed ASSERT leaves only this lambda, and
    // the scan then goes on.
    auto flush = [&]() {
      if (pending.empty())
      {
        return;
      }
      literal.run(pending);
      FilterType::Pointer filter = FilterType::New();
      filter->SetThresholdValue(160.0f);
      filter->SetReferenceImage(scene.reference);
      filter->SetVisitedImage(scene.visited);
      filter->SetTempImage(scene.temp);
      filter->SetInput(scene.labels);
      filter->SetLowerUpper(c.lower, c.upper);
      for (const auto& s : pending)
      {
        filter->AddSeed({{s.first, s.second}});
      }
      filter->Update();
      pending.clear();
      ASSERT_EQ(pixelsOf(scene.visited), expected) << c.w << "x" << c.h;
      ASSERT_EQ(pixelsOf(scene.temp), std::vector<unsigned char>(n, 0)) << c.w << "x" << c.h;
    };
    for (int y = 0; y < c.h; ++y)
    {
      for (int x = 0; x < c.w; ++x)
      {
        const size_t i = static_cast<size_t>(y) * c.w + x;
        // The expected image changes only in flush, so with several seeds per filter two pending
        // seeds can lie in one region. The second then floods it again. A lone seed's mark of 2
        // also counts as visited.
        if (labels[i] != 0 && expected[i] == 0)
        {
          pending.emplace_back(x, y);
          if (static_cast<int>(pending.size()) == c.seedsPerFilter)
          {
            flush();
          }
        }
      }
    }
    // Handles a last batch smaller than seedsPerFilter; it does nothing if the list is empty.
    flush();
    // Makes sure the scene produced at least one bright region, so the agreement covers the value
    // 255 as well.
    EXPECT_NE(std::count(expected.begin(), expected.end(), 255), 0) << c.w << "x" << c.h;
  }
}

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
    // The two labelled pixels sit at (1, 1) and (2, 1); the zero labels around them are below the
    // lower bound and must stay unpainted. For 159 and 160 the mean is (159 + 184) / 2 = 171.5,
    // which gives 255.
    Scene scene(4, 3, {0, 0, 0, 0, 0, 9, 9, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, c.a, c.b, 0, 0, 0, 0, 0});
    scene.flood(1, 1);
    const std::vector<unsigned char> expected = {0, 0, 0, 0, 0, c.expected, c.expected, 0, 0, 0, 0, 0};
    EXPECT_EQ(pixelsOf(scene.visited), expected) << int(c.a) << "," << int(c.b);
    EXPECT_EQ(pixelsOf(scene.temp), std::vector<unsigned char>(12, 0));
  }
}

TEST(SegmoraImageFilter, IsolatedSeedKeepsItsMark)
{
  // All four neighbours are rejected, so nothing leads back to the seed and no mean is formed. The
  // bright reference of 250 has no effect and the mark 2 remains.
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
  // The label 3 lies within the bounds 1 to 255, so only the missing shared edge with the region
  // keeps it at zero.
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
  // The 9 exceeds the upper bound of 8 and stops the flood. The last 5 is within the bounds but
  // can be reached only through the 9, so it stays zero.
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
  // With face connectivity this row would be painted 255; here not even the seed's mark of 2 is
  // written.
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
  // Setting the value already held must leave the modification time alone, since a newer time
  // would make the pipeline run the filter again.
  filter->SetLower(0);
  EXPECT_EQ(filter->GetMTime(), before);
  filter->SetLower(7);
  filter->SetUpper(99);
  EXPECT_GT(filter->GetMTime(), before);
  EXPECT_EQ(filter->GetLower(), 7);
  EXPECT_EQ(filter->GetUpper(), 99);
  auto decorator = itk::SimpleDataObjectDecorator<unsigned char>::New();
  decorator->Set(42);
  // A bound can also come in as a pipeline object: the filter must hand back the same decorator,
  // and its 42 replaces the 99 set before.
  filter->SetUpperInput(decorator);
  EXPECT_EQ(filter->GetUpperInput(), decorator.GetPointer());
  EXPECT_EQ(filter->GetUpper(), 42);
  EXPECT_EQ(filter->GetConnectivity(), FilterType::FaceConnectivity);
  std::ostringstream os;
  filter->Print(os);
  EXPECT_NE(os.str().find("Connectivity: 0"), std::string::npos);
  EXPECT_NE(os.str().find("ReplaceValue: "), std::string::npos);
}
