// Phase classifier: generator, start values, annealing, progress output,
// agreement with the per-pixel reference form (for every width of the draw
// counts), marginals from counts, degenerate classes and the quality of the
// segmentation on images with known truth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include "LiteralClassifier.h"
#include "ThreePhaseImage.h"
#include "VLN/Segmora/SegmoraEMMPM.h"

namespace
{

// Runs the classifier on small synthetic images and compares its labels and printed estimates with
// the per-pixel reference or with values worked out by hand. The usual path is makeParams, then
// classify, which hands executeWithSize writable copies and returns the labels. Means and
// variances are visible only in the progress lines, so tests that need them hold a VerboseScope
// and capture standard output while classify runs. Other tests call the SegmoraEM helpers directly
// to pin down single steps such as the generator, the annealing and the count widths.
std::shared_ptr<SegmoraThreadParameters> makeParams(int classes, std::uint32_t em, std::uint32_t mpmSweeps,
                                                    double beta, double gamma = 0.0)
{
  auto inputs = std::make_shared<SegmoraInputs>();
  inputs->numClasses = classes;
  inputs->emIterations = em;
  inputs->mpmIterations = mpmSweeps;
  inputs->beta = beta;
  inputs->gamma = gamma;
  auto params = std::make_shared<SegmoraThreadParameters>();
  params->inputs = inputs;
  return params;
}

// Runs the classifier the way the program does: labels start as a copy of the grey image.
std::vector<std::uint8_t> classify(const std::vector<std::uint8_t>& grey, unsigned long w, unsigned long h,
                                   std::shared_ptr<SegmoraThreadParameters> params)
{
  // The copy provides a writable buffer while the caller's image stays const and can be compared
  // afterwards.
  std::vector<std::uint8_t> input(grey);
  std::vector<std::uint8_t> labels(grey);
  executeWithSize(params, input.data(), labels.data(), w, h);
  return labels;
}

// The same seed gives the same image on every run. With zeroEvery above 0, each pixel whose index
// is a multiple of it becomes 0; the default 0 switches this off and also keeps the remainder from
// dividing by zero.
std::vector<std::uint8_t> randomImage(size_t n, std::uint32_t seed, int zeroEvery = 0)
{
  std::vector<std::uint8_t> img(n);
  std::uint32_t s = seed;
  for (size_t i = 0; i < n; ++i)
  {
    // The generator advances for pixels that are zeroed too, so the other pixels do not depend on
    // zeroEvery. Unsigned overflow wraps modulo 2^32, which is the modulus the recurrence relies
    // on.
    s = s * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of a generator with a power-of-two modulus repeat
    // after short periods.
    img[i] = static_cast<std::uint8_t>(s >> 24);
    if (zeroEvery > 0 && i % zeroEvery == 0)
    {
      img[i] = 0;
    }
  }
  return img;
}

// "%.3f %.3f " per class, the last pair without the trailing space.
bool isProgressLine(const std::string& text, int classes)
{
  std::vector<std::string> tokens;
  size_t start = 0;
  for (;;)
  {
    // Splitting at every single space turns a trailing or doubled space into an empty token, which
    // the checks below reject: "1.000 2.000 " gives three tokens, not two.
    const size_t space = text.find(' ', start);
    tokens.push_back(text.substr(start, space == std::string::npos ? std::string::npos : space - start));
    if (space == std::string::npos)
    {
      break;
    }
    start = space + 1;
  }
  if (static_cast<int>(tokens.size()) != 2 * classes)
  {
    return false;
  }
  for (const std::string& t : tokens)
  {
    const size_t dot = t.find('.');
    // The point and exactly three decimals make four characters: "90.125" has size 6 and its point
    // at 2. Text without a point, such as "nan", fails here.
    if (dot == std::string::npos || dot == 0 || t.size() - dot != 4)
    {
      return false;
    }
    for (size_t i = 0; i < t.size(); ++i)
    {
      const char ch = t[i];
      if (i != dot && !(ch >= '0' && ch <= '9') && !(i == 0 && ch == '-'))
      {
        return false;
      }
    }
  }
  return true;
}

// Switches the progress lines on for the life of the object. The destructor also runs when a
// failed ASSERT leaves the test early, so later tests start silent. It sets false rather than
// restoring the earlier value, so scopes must not be nested.
struct VerboseScope
{
  VerboseScope() { _debug = true; }
  ~VerboseScope() { _debug = false; }
};

} // namespace

// Steps the classifier's generator and the plain modular form side by side. The first product,
// 6157 * 16807 = 103480699, is still below the modulus, so the first state can be checked by hand.
TEST(SegmoraGenerator, SequenceFromSeedMatchesMinimalStandardGenerator)
{
  Random fast = SegmoraEM::Seed;
  std::int64_t plain = 6157;
  EXPECT_EQ(fast, 6157);
  const double first = SegmoraEM::nextUniform(fast);
  EXPECT_EQ(fast, 103480699);
  EXPECT_EQ(first, 103480699.0 / 2147483647.0);
  // Puts the plain generator one step on, level with the fast one, before the two are compared.
  plain = 103480699;
  for (int i = 0; i < 200000; ++i)
  {
    const double a = SegmoraEM::nextUniform(fast);
    const double b = SegmoraTestReference::literalUniform(plain);
    ASSERT_EQ(fast, plain) << "step " << i;
    ASSERT_EQ(a, b);
    // The modulus is prime and the seed is not a multiple of it, so the state can reach neither 0
    // nor the modulus and the draw stays strictly inside 0 to 1.
    ASSERT_GT(a, 0.0);
    ASSERT_LT(a, 1.0);
  }
}

TEST(SegmoraStartValues, ClassMeansSpreadByHalfSigma)
{
  struct Case
  {
    int classes;
    std::vector<double> means;
  };
  // Neighbouring classes lie half a sigma apart, here 10. An even count leaves out the mean
  // itself, so the two middle classes of four start at 90 and 110, a full sigma apart.
  const Case cases[] = {
      {2, {90, 110}},
      {3, {90, 100, 110}},
      {4, {80, 90, 110, 120}},
      {5, {80, 90, 100, 110, 120}},
  };
  for (const Case& c : cases)
  {
    double m[16], v[16], g[16];
    SegmoraEM::initialClassParameters(c.classes, 100.0, 20.0, 0.25, m, v, g);
    for (int k = 0; k < c.classes; ++k)
    {
      EXPECT_DOUBLE_EQ(m[k], c.means[k]) << "L=" << c.classes << " k=" << k;
      // The start variance is a fixed 20 whatever the spread of the image; sigma squared would be
      // 400 here.
      EXPECT_EQ(v[k], 20.0);
      EXPECT_EQ(g[k], 0.25);
    }
  }
}

TEST(SegmoraStartValues, TwoClassesOnMean100Sigma20StartAt90And110)
{
  // Half the pixels 80, half 120: mean 100, standard deviation 20. After one
  // iteration the classes have moved from 90/110 towards 80/120.
  std::vector<std::uint8_t> grey(64 * 64);
  // The index divided by the width is the row, so the upper 32 rows are 80 and the lower 32 are
  // 120.
  for (size_t i = 0; i < grey.size(); ++i)
  {
    grey[i] = ((i / 64) < 32) ? 80 : 120;
  }
  VerboseScope verbose;
  testing::internal::CaptureStdout();
  classify(grey, 64, 64, makeParams(2, 1, 1, 0.1));
  const std::string out = testing::internal::GetCapturedStdout();
  double m0 = 0, v0 = 0, m1 = 0, v1 = 0;
  // The single progress line holds mean and variance of class 0, then those of class 1.
  ASSERT_EQ(std::sscanf(out.c_str(), "%lf %lf %lf %lf", &m0, &v0, &m1, &v1), 4) << out;
  // With start variance 20 a pixel of 80 has exponent -100/40 = -2.5 for the class at 90 and
  // -900/40 = -22.5 for the one at 110. The neighbour term is at most 8 * 0.1, so hardly any pixel
  // is drawn into the wrong class.
  EXPECT_NEAR(m0, 80.0, 1.0);
  EXPECT_NEAR(m1, 120.0, 1.0);
}

TEST(SegmoraSchedule, AnnealsFromBetaTo25BetaWithEighthPower)
{
  EXPECT_EQ(SegmoraEM::annealedBeta(0.5, 0, 10), 0.5);
  // Iterations count from 0, so the last of ten is 9: the ratio is 1 and the result is 24 * 0.5 +
  // 0.5.
  EXPECT_DOUBLE_EQ(SegmoraEM::annealedBeta(0.5, 9, 10), 12.5);
  EXPECT_DOUBLE_EQ(SegmoraEM::annealedBeta(0.5, 5, 10), std::pow(5.0 / 9.0, 8) * 12.0 + 0.5);
  // Iteration 1 of 3 is halfway, so the power is 0.5^8, and 48 is 24 times beta.
  EXPECT_DOUBLE_EQ(SegmoraEM::annealedBeta(2.0, 1, 3), std::pow(0.5, 8) * 48.0 + 2.0);
  // A single EM iteration uses beta itself (the general formula divides 0 by 0).
  EXPECT_EQ(SegmoraEM::annealedBeta(0.5, 0, 1), 0.5);
  EXPECT_FALSE(std::isnan(SegmoraEM::annealedBeta(0.5, 0, 1)));
}

TEST(SegmoraSchedule, SingleEmIterationRunsWithBetaAndNoNaN)
{
  const std::vector<std::uint8_t> grey = randomImage(40 * 30, 7);
  std::vector<std::uint8_t> reference(grey);
  auto params = makeParams(3, 1, 3, 0.6);
  // The reference runs before the capture starts and without progress output, so the captured text
  // comes from the classifier alone.
  SegmoraTestReference::literalClassify(*params->inputs, grey.data(), reference.data(), 40, 30, false);
  VerboseScope verbose;
  testing::internal::CaptureStdout();
  const std::vector<std::uint8_t> labels = classify(grey, 40, 30, params);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(labels, reference);
  // A NaN prints as "nan" or "-nan", and this search finds both.
  EXPECT_EQ(out.find("nan"), std::string::npos) << out;
}

TEST(SegmoraLabels, SpreadOverGreyRange)
{
  const SegmoraTestImages::ThreePhaseImage img = SegmoraTestImages::makeThreePhaseImage(64, 64, 20.0, 11);
  struct Case
  {
    int classes;
    std::set<int> allowed;
  };
  // Label k becomes k * 255 / (L - 1) in integer arithmetic: the middle of three classes gives 255
  // / 2 = 127, and six classes step by 51.
  const Case cases[] = {
      {2, {0, 255}},
      {3, {0, 127, 255}},
      {4, {0, 85, 170, 255}},
      {6, {0, 51, 102, 153, 204, 255}},
  };
  for (const Case& c : cases)
  {
    const std::vector<std::uint8_t> labels = classify(img.grey, 64, 64, makeParams(c.classes, 3, 2, 0.3));
    std::set<int> seen(labels.begin(), labels.end());
    for (int v : seen)
    {
      EXPECT_TRUE(c.allowed.count(v)) << "L=" << c.classes << " label " << v;
    }
    // Membership alone would accept an image with a single label, so both the lowest and the
    // highest class must occur.
    EXPECT_TRUE(seen.count(0) && seen.count(255)) << "L=" << c.classes;
  }
}

TEST(SegmoraReproducibility, SameInputSameLabels)
{
  const SegmoraTestImages::ThreePhaseImage img = SegmoraTestImages::makeThreePhaseImage(96, 80, 30.0, 3);
  // Each run gets new parameters, and equal labels then require that no random state carries over
  // from one run to the next.
  const auto a = classify(img.grey, 96, 80, makeParams(3, 4, 3, 0.5));
  const auto b = classify(img.grey, 96, 80, makeParams(3, 4, 3, 0.5));
  EXPECT_EQ(a, b);
}

// The optimised sweeps precompute the class weights; they must draw exactly
// the labels that the per-pixel formula draws, on every image shape.
TEST(SegmoraReproducibility, MatchesPerPixelFormulaExactly)
{
  struct Case
  {
    unsigned long w, h;
    int classes;
    std::uint32_t em, sweeps;
    double beta, gamma;
    int zeroEvery;
  };
  // The shapes include a lone pixel without neighbours, a single row and images two pixels wide or
  // high, where border handling decides the neighbour counts. Sixteen is the largest class count,
  // and gamma is tried with both signs.
  const Case cases[] = {
      {37, 23, 3, 4, 3, 0.5, 0.0, 0},  {1, 1, 2, 2, 2, 0.5, 0.0, 0},   {2, 9, 5, 3, 2, 0.7, 0.3, 0},
      {9, 2, 4, 3, 2, 0.2, -0.5, 0},   {48, 40, 16, 2, 2, 0.1, 0.0, 5}, {33, 17, 3, 12, 2, 0.05, 0.0, 3},
      {3, 3, 2, 2, 4, 1.0, 0.0, 0},    {64, 1, 3, 3, 3, 0.4, 0.0, 0},
      // Draws counted in 8 bits up to 255 sweeps, in 16 bits up to 65535, above in 32.
      {12, 10, 3, 2, 255, 0.3, 0.0, 7}, {8, 6, 3, 3, 300, 0.3, 0.0, 0},   {3, 3, 2, 2, 65541, 0.5, 0.0, 0},
  };
  int ordinaryRuns = 0;
  for (const Case& c : cases)
  {
    std::vector<std::uint8_t> grey = randomImage(c.w * c.h, static_cast<std::uint32_t>(c.w * 31 + c.h), c.zeroEvery);
    // A random grey of 0 would leave the one-pixel image without any nonzero pixel to take
    // statistics from.
    if (c.w * c.h == 1)
    {
      grey[0] = 100;
    }
    auto params = makeParams(c.classes, c.em, c.sweeps, c.beta, c.gamma);
    std::vector<std::uint8_t> reference(grey);
    VerboseScope verbose;
    testing::internal::CaptureStdout();
    // Both forms print their estimates, so the comparison covers the class means and variances to
    // three decimals as well as the labels.
    SegmoraTestReference::literalClassify(*params->inputs, grey.data(), reference.data(), c.w, c.h, true);
    const std::string referenceOut = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    const std::vector<std::uint8_t> labels = classify(grey, c.w, c.h, params);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(labels, reference) << c.w << "x" << c.h << " L=" << c.classes;
    EXPECT_EQ(out, referenceOut) << c.w << "x" << c.h << " L=" << c.classes;
    // Where no class empties, the guards against emptied classes and zero
    // variances change nothing: the unguarded formula gives the same run.
    std::vector<std::uint8_t> unguarded(grey);
    bool degenerate = false;
    testing::internal::CaptureStdout();
    SegmoraTestReference::literalClassify(*params->inputs, grey.data(), unguarded.data(), c.w, c.h, true, false,
                                          &degenerate);
    const std::string unguardedOut = testing::internal::GetCapturedStdout();
    // Once a class empties or its variance falls below the floor, the guarded and unguarded forms
    // may part, so such runs are left out. The one-pixel case is always among them, since one grey
    // level has variance 0.
    if (!degenerate)
    {
      ++ordinaryRuns;
      EXPECT_EQ(unguarded, labels) << c.w << "x" << c.h << " L=" << c.classes;
      EXPECT_EQ(unguardedOut, out) << c.w << "x" << c.h << " L=" << c.classes;
    }
  }
  // Keeps the comparison above from passing merely because every case was skipped.
  EXPECT_GE(ordinaryRuns, 2);
}

// A marginal is the count of draws divided by T; it must be the very double
// that adding 1.0 per draw and dividing the sum by T gives, for every count
// width the classifier picks.
TEST(SegmoraMarginals, CountOverSweepsEqualsAccumulatedDrawsOverSweeps)
{
  // The values sit on both sides of each width limit, 255 and 256 as well as 65535 and 65536, and
  // include divisors such as 3, 7 and 49 whose quotients are not exact in binary.
  const std::uint32_t sweeps[] = {1, 3, 5, 7, 10, 49, 255, 256, 1000, 65535, 65536, 100003};
  for (std::uint32_t T : sweeps)
  {
    // When T does not fit the count type the object is built for one sweep instead; the checks in
    // the loop then leave it unused.
    const SegmoraEM::Marginals<std::uint8_t> m8(T <= 255 ? T : 1);
    const SegmoraEM::Marginals<std::uint16_t> m16(T <= 65535 ? T : 1);
    const SegmoraEM::Marginals<std::uint32_t> m32(T);
    double accumulated = 0.0;
    // A class can be drawn in every sweep, so the count T itself is included and must give exactly
    // 1.
    for (std::uint32_t c = 0; c <= T; ++c)
    {
      const double expected = accumulated / static_cast<double>(T);
      if (T <= 255)
      {
        ASSERT_EQ(m8(static_cast<std::uint8_t>(c)), expected) << c << "/" << T;
      }
      if (T <= 65535)
      {
        ASSERT_EQ(m16(static_cast<std::uint16_t>(c)), expected) << c << "/" << T;
      }
      ASSERT_EQ(m32(c), expected) << c << "/" << T;
      // Added after the comparison, so the sum equals c whenever it is used. Whole numbers of this
      // size are exact in a double, which leaves the division as the only rounding.
      accumulated += 1.0;
    }
  }
  EXPECT_TRUE(SegmoraEM::countHolds<std::uint8_t>(255));
  EXPECT_FALSE(SegmoraEM::countHolds<std::uint8_t>(256));
  EXPECT_TRUE(SegmoraEM::countHolds<std::uint16_t>(65535));
  EXPECT_FALSE(SegmoraEM::countHolds<std::uint16_t>(65536));
  EXPECT_TRUE(SegmoraEM::countHolds<std::uint32_t>(4294967295u));
}

// Counts too narrow for the sweeps are refused before any label or count is touched.
TEST(SegmoraMarginals, CountsTooNarrowForTheSweepsAreRefused)
{
  const std::vector<std::uint8_t> grey = randomImage(6 * 5, 3);
  struct Case
  {
    std::uint32_t sweeps;
    bool eightBit;
  };
  // 256 and 65536 are the first sweep counts beyond 8 and 16 bits.
  const Case cases[] = {{256, true}, {1000, true}, {65536, false}};
  for (const Case& c : cases)
  {
    auto params = makeParams(3, 1, c.sweeps, 0.5);
    std::vector<std::uint8_t> labels(grey);
    // The fill value 7 is a marker: clearing the counts or adding a draw would change it and show
    // in the comparison below.
    std::vector<std::uint8_t> counts8(3 * grey.size(), 7);
    std::vector<std::uint16_t> counts16(3 * grey.size(), 7);
    // One block holds the counts of all three classes, each with 30 entries, so the classes start
    // at 0, 30 and 60.
    std::uint8_t* C8[3] = {&counts8[0], &counts8[grey.size()], &counts8[2 * grey.size()]};
    std::uint16_t* C16[3] = {&counts16[0], &counts16[grey.size()], &counts16[2 * grey.size()]};
    double means[16], variances[16], gammas[16];
    // Proper start values leave the count width as the only reason for the call to fail.
    SegmoraEM::initialClassParameters(3, 128.0, 40.0, 0.0, means, variances, gammas);
    Random rng = SegmoraEM::Seed;
    std::vector<std::uint8_t> input(grey);
    if (c.eightBit)
    {
      EXPECT_THROW(mpm(params, input.data(), labels.data(), C8, 0.5, gammas, means, variances, 6, 5, rng),
                   std::length_error)
          << c.sweeps;
    }
    else
    {
      EXPECT_THROW(mpm(params, input.data(), labels.data(), C16, 0.5, gammas, means, variances, 6, 5, rng),
                   std::length_error)
          << c.sweeps;
    }
    EXPECT_EQ(labels, grey) << c.sweeps;
    EXPECT_EQ(counts8, std::vector<std::uint8_t>(counts8.size(), 7)) << c.sweeps;
    EXPECT_EQ(counts16, std::vector<std::uint16_t>(counts16.size(), 7)) << c.sweeps;
    // An unchanged state shows that no random number was drawn before the refusal.
    EXPECT_EQ(rng, SegmoraEM::Seed) << c.sweeps;
  }
}

// The guards against emptied classes and zero variances change nothing on
// images where no class empties.
TEST(SegmoraReproducibility, GuardsChangeNothingOnOrdinaryImages)
{
  struct Case
  {
    int classes;
    double sigma;
    double beta;
  };
  const Case cases[] = {{2, 20.0, 0.3}, {3, 20.0, 0.5}, {3, 40.0, 0.2}, {4, 30.0, 0.1}, {2, 40.0, 0.1}};
  for (const Case& c : cases)
  {
    const SegmoraTestImages::ThreePhaseImage img = SegmoraTestImages::makeThreePhaseImage(64, 48, c.sigma, 99);
    auto params = makeParams(c.classes, 6, 2, c.beta);
    std::vector<std::uint8_t> unguarded(img.grey);
    // Starts as true, so the expectation below can pass only if the reference has really cleared
    // the flag.
    bool degenerate = true;
    SegmoraTestReference::literalClassify(*params->inputs, img.grey.data(), unguarded.data(), 64, 48, false, false,
                                          &degenerate);
    EXPECT_FALSE(degenerate) << "L=" << c.classes;
    EXPECT_EQ(classify(img.grey, 64, 48, params), unguarded) << "L=" << c.classes;
  }
}

TEST(SegmoraProgress, LineCadenceAndFormat)
{
  const std::vector<std::uint8_t> grey = randomImage(16 * 16, 5);
  struct Case
  {
    std::uint32_t em;
    int lines;
  };
  // Up to nine iterations each print a line. Beyond that every (n / 10)-th prints: 25 / 10 = 2
  // gives 12 lines, and 50 / 10 = 5 gives 10.
  const Case cases[] = {{1, 1}, {5, 5}, {9, 9}, {10, 10}, {25, 12}, {50, 10}};
  for (const Case& c : cases)
  {
    VerboseScope verbose;
    testing::internal::CaptureStdout();
    classify(grey, 16, 16, makeParams(3, c.em, 1, 0.01));
    const std::string out = testing::internal::GetCapturedStdout();
    std::istringstream lines(out);
    std::string text;
    int count = 0;
    while (std::getline(lines, text))
    {
      EXPECT_TRUE(isProgressLine(text, 3)) << "'" << text << "'";
      ++count;
    }
    EXPECT_EQ(count, c.lines) << "n=" << c.em;
    // getline also returns a last line that lacks its newline, so the line end needs a check of
    // its own.
    EXPECT_EQ(out.back(), '\n');
  }
  // The iteration index counts from 0, so index 1 of 25 is the second iteration, and 2 is a
  // multiple of 25 / 10 = 2.
  EXPECT_TRUE(SegmoraEM::printsProgress(1, 25));
  EXPECT_FALSE(SegmoraEM::printsProgress(0, 25));
  EXPECT_TRUE(SegmoraEM::printsProgress(4, 50));
  EXPECT_FALSE(SegmoraEM::printsProgress(5, 50));
}

TEST(SegmoraProgress, SilentWithoutVerbose)
{
  const std::vector<std::uint8_t> grey = randomImage(16 * 16, 5);
  testing::internal::CaptureStdout();
  classify(grey, 16, 16, makeParams(3, 4, 1, 0.1));
  // The captured text must be wholly empty, so any other output from the classifier fails here
  // too.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// A class that draws no pixel keeps its previous mean and variance, and the
// variance of a class over a single grey level is floored instead of becoming
// 0 (which would turn every posterior into NaN).
TEST(SegmoraDegenerateClasses, EmptyClassKeepsEstimatesAndVarianceIsFloored)
{
  // Two grey levels only: the middle class starts on the mean 125, far from
  // both, and never draws a pixel; the outer classes collapse onto 50 and 200.
  std::vector<std::uint8_t> grey(32 * 32);
  for (size_t i = 0; i < grey.size(); ++i)
  {
    // The left half of each row is 50 and the right half 200, so sigma is 75 and the start means
    // are 87.5, 125 and 162.5. A pixel of 50 has exponent -35.2 for the first class and -140.6 for
    // the middle one, a gap the neighbour term cannot close.
    grey[i] = (i % 32) < 16 ? 50 : 200;
  }
  VerboseScope verbose;
  testing::internal::CaptureStdout();
  const std::vector<std::uint8_t> labels = classify(grey, 32, 32, makeParams(3, 4, 2, 0.5));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("nan"), std::string::npos) << out;
  std::istringstream lines(out);
  std::string text;
  int count = 0;
  while (std::getline(lines, text))
  {
    double m[3], v[3];
    ASSERT_EQ(std::sscanf(text.c_str(), "%lf %lf %lf %lf %lf %lf", &m[0], &v[0], &m[1], &v[1], &m[2], &v[2]), 6);
    // Holds from the first line on, because the class has drawn only pixels of 50 by the time its
    // mean is estimated.
    EXPECT_DOUBLE_EQ(m[0], 50.0);
    EXPECT_EQ(v[0], 0.0); // 1e-6 prints as 0.000
    EXPECT_DOUBLE_EQ(m[1], 125.0);
    // These are still the start values, shown in every line because an empty class is not
    // re-estimated.
    EXPECT_DOUBLE_EQ(v[1], 20.0);
    EXPECT_DOUBLE_EQ(m[2], 200.0);
    ++count;
  }
  EXPECT_EQ(count, 4);
  for (size_t i = 0; i < grey.size(); ++i)
  {
    // The middle class would appear as 127, so this also shows that it owns no pixel at the end.
    ASSERT_EQ(labels[i], grey[i] == 50 ? 0 : 255) << i;
  }
}

TEST(SegmoraDegenerateClasses, ZeroPixelsAreLabelledButNotCounted)
{
  // A zero background around two phases: the estimates come from the
  // nonzero pixels only, so two classes settle on 100 and 200 exactly.
  std::vector<std::uint8_t> grey(40 * 40, 0);
  for (int y = 10; y < 30; ++y)
  {
    for (int x = 10; x < 30; ++x)
    {
      grey[y * 40 + x] = x < 20 ? 100 : 200;
    }
  }
  VerboseScope verbose;
  testing::internal::CaptureStdout();
  const std::vector<std::uint8_t> labels = classify(grey, 40, 40, makeParams(2, 3, 2, 0.2));
  const std::string out = testing::internal::GetCapturedStdout();
  // Starting two characters before the end skips the closing newline, so the search finds the one
  // before the last line. If there were only one line, npos + 1 would wrap to 0 and take the whole
  // text.
  const std::string last = out.substr(out.rfind('\n', out.size() - 2) + 1);
  double m0, v0, m1, v1;
  ASSERT_EQ(std::sscanf(last.c_str(), "%lf %lf %lf %lf", &m0, &v0, &m1, &v1), 4) << out;
  // The start means are 125 and 175, so each phase falls wholly to its nearer class. Had the zeros
  // been counted, they would have pulled this mean below 100.
  EXPECT_DOUBLE_EQ(m0, 100.0);
  EXPECT_DOUBLE_EQ(m1, 200.0);
  // The background is labelled like the darker phase.
  EXPECT_EQ(labels[0], 0);
  // Row 25, column 25 lies in the brighter half of the square, and the upper of two classes is
  // written as 255.
  EXPECT_EQ(labels[25 * 40 + 25], 255);
}

TEST(SegmoraDegenerateClasses, OutOfRangeParametersLeaveLabelsAlone)
{
  const std::vector<std::uint8_t> grey = randomImage(10 * 10, 9);
  struct Case
  {
    int classes;
    std::uint32_t sweeps;
  };
  // Class counts outside 2..16, negative ones included, and a run without sweeps must return the
  // labels as they came in, which here is the grey image.
  const Case cases[] = {{0, 1}, {1, 1}, {17, 1}, {-3, 1}, {3, 0}};
  for (const Case& c : cases)
  {
    EXPECT_EQ(classify(grey, 10, 10, makeParams(c.classes, 2, c.sweeps, 0.1)), grey)
        << c.classes << " " << c.sweeps;
  }
  const std::vector<std::uint8_t> zeros(100, 0);
  // Without a nonzero pixel there is no mean to start the classes from, so the labels stay as they
  // were.
  EXPECT_EQ(classify(zeros, 10, 10, makeParams(3, 2, 1, 0.1)), zeros);
}

// The field prior must clearly beat a per-pixel classifier on images of
// three phases with known truth.
TEST(SegmoraQuality, FieldPriorBeatsPerPixelClassifier)
{
  struct Case
  {
    double sigma;
    double maxRate;
  };
  const Case cases[] = {{20.0, 0.03}, {40.0, 0.15}};
  for (const Case& c : cases)
  {
    // The fixed seed makes the noise, and with it both error rates, the same on every run.
    const SegmoraTestImages::ThreePhaseImage img = SegmoraTestImages::makeThreePhaseImage(256, 256, c.sigma, 2026);
    // The baseline labels each pixel from its own grey value alone, so its error is what the noise
    // costs when neighbours are ignored.
    const double perPixel =
        SegmoraTestImages::misclassificationRate(SegmoraTestImages::nearestMeanLabels(img.grey), img.truth);
    const std::vector<std::uint8_t> labels = classify(img.grey, 256, 256, makeParams(3, 10, 5, 0.5));
    const double rate = SegmoraTestImages::misclassificationRate(labels, img.truth);
    EXPECT_LT(rate, c.maxRate) << "sigma " << c.sigma;
    // The fixed limit above catches a general loss of quality; this one demands less than half the
    // baseline's errors at the same noise level.
    EXPECT_LT(rate, 0.5 * perPixel) << "sigma " << c.sigma << " per-pixel " << perPixel;
  }
}
