// Segmora on a grey TIFF of three known phases with noise: the label image it
// writes must give back the phases.
#include "EndToEndSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <map>
#include <sstream>
#include <random>

using namespace E2E;

namespace
{

// Phase of a pixel: three bands of about equal area with wavy borders, and a
// disc of the first phase inside the last band, so that every phase has area
// and boundaries in several directions.
int phaseAt(int x, int y)
{
  if (std::hypot(x - 150.0, y - 64.0) < 14.0) { return 0; }
  const double wave = 6.0 * std::sin(y * 0.15);
  if (x < 60.0 + wave) { return 0; }
  if (x < 120.0 - wave) { return 1; }
  return 2;
}

} // namespace

TEST(Segmora, LabelImageRecoversThreeKnownPhases)
{
  TempDir dir;
  const int W = 180, H = 128;
  const int greys[3] = {60, 130, 200};
  std::mt19937 rng(17);
  std::normal_distribution<double> noise(0.0, 16.0);
  std::vector<uint8_t> image(size_t(W) * H), phases(image.size());
  int counts[3] = {0, 0, 0};
  for (int y = 0; y < H; ++y)
  {
    for (int x = 0; x < W; ++x)
    {
      const int k = phaseAt(x, y);
      const double v = std::lround(greys[k] + noise(rng));
      phases[size_t(y) * W + x] = uint8_t(k);
      image[size_t(y) * W + x] = uint8_t(std::min(255.0, std::max(1.0, v)));
      ++counts[k];
    }
  }
  ASSERT_GT(counts[1], 1000);
  ASSERT_GT(counts[2], 1000);
  const std::string input = dir / "phases.tif";
  ASSERT_TRUE(writeGreyTiff(input, W, H, image));
  const std::string output = dir / "phases_labels.tif";
  const RunResult r = run({program("Segmora"), "-i", input, "-o", output, "-c", "3", "-e", "10", "-m", "5", "-b",
                           "0.5", "-g", "0", "-l", dir / "segmora.log"});
  ASSERT_EQ(r.exitCode, 0) << r.output << readFile(dir / "segmora.log");

  int w = 0, h = 0;
  std::vector<uint8_t> labels;
  ASSERT_TRUE(readGreyTiff(output, w, h, labels)) << readFile(dir / "segmora.log");
  ASSERT_EQ(w, W);
  ASSERT_EQ(h, H);
  // Classes are ordered by their mean grey level and spread over 0..255.
  const uint8_t want[3] = {0, 127, 255};
  size_t right = 0, other = 0;
  for (size_t i = 0; i < labels.size(); ++i)
  {
    right += labels[i] == want[phases[i]] ? 1 : 0;
    other += (labels[i] != 0 && labels[i] != 127 && labels[i] != 255) ? 1 : 0;
  }
  const double accuracy = double(right) / double(labels.size());
  // Confusion counts for the report: phase -> label value.
  std::map<std::pair<int, int>, int> confusion;
  for (size_t i = 0; i < labels.size(); ++i) { ++confusion[{phases[i], labels[i]}]; }
  std::ostringstream table;
  for (const auto& entry : confusion)
  {
    table << " phase " << entry.first.first << " -> " << entry.first.second << ": " << entry.second << ";";
  }
  std::cout << "[ figure ] Segmora: " << accuracy * 100.0 << " % of pixels carry their phase's label, "
            << labels.size() - right << " of " << labels.size() << " wrong" << std::endl;
  EXPECT_EQ(other, 0u) << "labels outside 0, 127, 255";
  EXPECT_GE(accuracy, 0.99) << table.str();

  // The two companion images are written beside the label image.
  int augment = 0, hist = 0;
  for (const std::string& name : listFolder(dir.path()))
  {
    augment += name.find("_AUGMENT.tif") != std::string::npos ? 1 : 0;
    hist += name.find("_HIST_ADJUSTMENT.tif") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(augment, 1);
  EXPECT_EQ(hist, 1);
}
