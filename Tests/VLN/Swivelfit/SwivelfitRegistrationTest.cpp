// The centred rigid registration of the rotation worker on generated images:
// phase settings, recovery of a planted turn, the angle test and the console
// lines of the observer.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "VLN/Swivelfit/SwivelfitRegistration.h"
#include "VLN/Swivelfit/SwivelfitShiftSearch.h"

using namespace SwivelfitRegistration;

namespace
{

// Smooth random texture: a sum of low-frequency cosines, in pixel units.
struct Texture
{
  std::vector<double> fx, fy, phase;
  Texture()
  {
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int i = 0; i < 40; ++i)
    {
      double f = 0.02 + 0.08 * u(gen);
      double th = 6.283185307 * u(gen);
      fx.push_back(f * std::cos(th));
      fy.push_back(f * std::sin(th));
      phase.push_back(6.283185307 * u(gen));
    }
  }
  double at(double x, double y) const
  {
    double s = 0.0;
    for (size_t i = 0; i < fx.size(); ++i) { s += std::cos(6.283185307 * (fx[i] * x + fy[i] * y) + phase[i]); }
    return 128.0 + 15.0 * s;
  }
};

// An image of w x h pixels at `spacing` microns from `origin`, whose content is
// the texture turned by `angle` (counter-clockwise in the x/y plane) about
// `centre` and then moved by `shift` microns:
// image(p) = texture(Rot(-angle)(p - shift - centre) + centre).
ImageType::Pointer makeImage(int w, int h, double spacing, const double origin[2], double angle,
                             const double centre[2], const double shift[2] = nullptr)
{
  static const Texture texture;
  ImageType::Pointer image = ImageType::New();
  ImageType::SizeType size;
  size[0] = w;
  size[1] = h;
  image->SetRegions(ImageType::RegionType(size));
  image->Allocate();
  image->SetOrigin(origin);
  double sp[2] = {spacing, spacing};
  image->SetSpacing(sp);
  const double c = std::cos(-angle), s = std::sin(-angle);
  for (int y = 0; y < h; ++y)
  {
    for (int x = 0; x < w; ++x)
    {
      double px = origin[0] + x * spacing - centre[0] - (shift ? shift[0] : 0.0);
      double py = origin[1] + y * spacing - centre[1] - (shift ? shift[1] : 0.0);
      double qx = c * px - s * py + centre[0];
      double qy = s * px + c * py + centre[1];
      double v = texture.at(qx / spacing, qy / spacing);
      v = std::min(255.0, std::max(0.0, v));
      ImageType::IndexType idx;
      idx[0] = x;
      idx[1] = y;
      image->SetPixel(idx, static_cast<unsigned char>(v + 0.5));
    }
  }
  return image;
}

class CancelledSink : public IVLNProgress
{
public:
  void setMessage(const std::string&) override {}
  void cancelProcess() override { cancelled = true; }
  bool isCancelled() override { return cancelled; }
  void setProgress(float) override {}
  void finished() override {}
  std::atomic<bool> cancelled{true};
};

size_t countOf(const std::string& text, const std::string& what)
{
  size_t n = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) { ++n; }
  return n;
}

const double kOrigin[2] = {10.0, 20.0};

} // namespace

TEST(SwivelfitRegistrationPhases, AngleAndCentrePhaseSettings)
{
  double centre[2] = {0.0, 0.0};
  ImageType::Pointer fixed = makeImage(30, 20, 2.0, kOrigin, 0.0, centre);

  struct Case
  {
    bool findAngle;
    double startAngle;
    double scales[5];
    double maxStep, minStep, tolerance, relaxation;
    double angle;
  };
  // Phase 1 moves the translation with the angle, weighed by the image's half
  // diagonal (30 x 20 pixels of 2 um: 36.06 um); phase 2 pins it.
  const double t = 1.0 / (0.5 * std::hypot(60.0, 40.0));
  const Case cases[] = {
      {true, 0.3, {1.0, 1e6, 1e6, t, t}, 0.017000000923871994, 1.745000008668285e-05, 0.0001, 0.5, 0.0},
      {false, 0.004, {1e14, 1.0, 1.0, 1e14, 1e14}, 10.0, 9.999999747378752e-05, 0.5, 0.7, 0.004},
  };
  for (const Case& k : cases)
  {
    for (bool shifted : {false, true})
    {
      const double start[2] = {3.5, -2.0};
      TransformType::Pointer transform = TransformType::New();
      OptimizerType::Pointer optimizer = OptimizerType::New();
      configurePhase(transform, optimizer, fixed, k.findAngle, k.startAngle, shifted ? start : nullptr);
      for (int i = 0; i < 5; ++i) { EXPECT_DOUBLE_EQ(optimizer->GetScales()[i], k.scales[i]) << i; }
      EXPECT_DOUBLE_EQ(optimizer->GetMaximumStepLength(), k.maxStep);
      EXPECT_DOUBLE_EQ(optimizer->GetMinimumStepLength(), k.minStep);
      EXPECT_DOUBLE_EQ(optimizer->GetGradientMagnitudeTolerance(), k.tolerance);
      EXPECT_DOUBLE_EQ(optimizer->GetRelaxationFactor(), k.relaxation);
      EXPECT_EQ(optimizer->GetNumberOfIterations(), 200u);
      EXPECT_FALSE(optimizer->GetMaximize());
      // Centre of the fixed image: origin + size * spacing / 2; the start's translation.
      TransformType::ParametersType p = transform->GetParameters();
      EXPECT_DOUBLE_EQ(p[0], k.angle);
      EXPECT_DOUBLE_EQ(p[1], 10.0 + 30 * 2.0 * 0.5);
      EXPECT_DOUBLE_EQ(p[2], 20.0 + 20 * 2.0 * 0.5);
      EXPECT_DOUBLE_EQ(p[3], shifted ? 3.5 : 0.0);
      EXPECT_DOUBLE_EQ(p[4], shifted ? -2.0 : 0.0);
    }
  }
}

// A slice moved against the one before, by whole pixels, fractions of one and
// up to a tenth of the image, turned or not: the search finds the move within
// its stated uncertainty, and the angle phase started there finds the turn
// with the move as its translation.
TEST(SwivelfitShiftSearch, FindsTheShiftAndTheTurnDoesNotMoveWithIt)
{
  const double spacing = 0.37;
  const int w = 320, h = 240;
  double centre[2] = {kOrigin[0] + 0.5 * w * spacing, kOrigin[1] + 0.5 * h * spacing};
  struct Case
  {
    double shiftPixels[2];
    double angle;
  };
  const Case cases[] = {{{0.0, 0.0}, 0.004}, {{7.0, -3.0}, -0.006}, {{2.5, -1.5}, 0.004},
                        {{-20.0, 12.0}, 0.008}, {{0.3, 24.0}, 0.0}};
  ImageType::Pointer fixed = makeImage(w, h, spacing, kOrigin, 0.0, centre);
  for (const Case& k : cases)
  {
    const double shift[2] = {k.shiftPixels[0] * spacing, k.shiftPixels[1] * spacing};
    ImageType::Pointer moving = makeImage(w, h, spacing, kOrigin, k.angle, centre, shift);
    const SwivelfitShiftSearch::Shift found = SwivelfitShiftSearch::findShift(fixed, moving);
    ASSERT_TRUE(found.found) << k.shiftPixels[0] << ", " << k.shiftPixels[1];
    for (int d = 0; d < 2; ++d)
    {
      EXPECT_NEAR(found.pixels[d], k.shiftPixels[d], found.uncertaintyPixels + 0.5) << d;
      EXPECT_DOUBLE_EQ(found.microns[d], found.pixels[d] * spacing);
    }
    EXPECT_GT(found.correlation, 0.8);

    testing::internal::CaptureStdout();
    PhaseResult r = runPhase(fixed, moving, true, 0.0, nullptr, 1, found.microns);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r.ran);
    EXPECT_NEAR(r.parameters[0], k.angle, 1e-4) << k.shiftPixels[0] << ", " << k.shiftPixels[1];
    // The centre stays at the image's middle, so the translation is the move.
    EXPECT_NEAR(r.parameters[3], shift[0], 0.1 * spacing);
    EXPECT_NEAR(r.parameters[4], shift[1], 0.1 * spacing);
    const double end[2] = {r.parameters[3], r.parameters[4]};
    EXPECT_TRUE(isAcceptedWalk(found.microns, end, fixed, found.uncertaintyPixels));
  }
}

// Two images that do not show the same thing, or show nothing: no shift is
// told, so the pair is not aligned rather than turned by chance.
TEST(SwivelfitShiftSearch, UnrelatedOrEmptyMosaicsTellNoShift)
{
  const double spacing = 0.5;
  double centre[2] = {0.0, 0.0};
  ImageType::Pointer fixed = makeImage(200, 150, spacing, kOrigin, 0.0, centre);
  ImageType::Pointer blank = ImageType::New();
  blank->CopyInformation(fixed);
  blank->SetRegions(fixed->GetLargestPossibleRegion());
  blank->Allocate();
  blank->FillBuffer(0);
  EXPECT_FALSE(SwivelfitShiftSearch::findShift(fixed, blank).found);

  // Noise of its own: nothing of the texture in it.
  ImageType::Pointer noise = ImageType::New();
  noise->CopyInformation(fixed);
  noise->SetRegions(fixed->GetLargestPossibleRegion());
  noise->Allocate();
  std::mt19937 random(5);
  std::uniform_int_distribution<int> grey(1, 255);
  for (unsigned char* p = noise->GetBufferPointer(), *e = p + 200 * 150; p != e; ++p) { *p = static_cast<unsigned char>(grey(random)); }
  EXPECT_FALSE(SwivelfitShiftSearch::findShift(fixed, noise).found);
}

// A translation that ends further from its start than the search's
// uncertainty and a few pixels is refused; one within them is not.
TEST(SwivelfitShiftSearch, WalkBeyondTheSearchIsRefused)
{
  double centre[2] = {0.0, 0.0};
  ImageType::Pointer fixed = makeImage(40, 30, 0.5, kOrigin, 0.0, centre);
  const double start[2] = {1.0, -1.0};
  struct Case
  {
    double end[2];
    double uncertainty;
    bool accepted;
  };
  const Case cases[] = {{{1.0, -1.0}, 0.0, true},
                        {{1.0 + 1.5, -1.0}, 0.0, true},          // 3 px
                        {{1.0 + 1.6, -1.0}, 0.0, false},         // 3.2 px
                        {{1.0 + 1.6, -1.0}, 1.0, true},
                        {{1.0, -1.0 - 2.1}, 1.0, false},         // 4.2 px
                        {{std::nan(""), 0.0}, 1.0, false}};
  for (const Case& k : cases) { EXPECT_EQ(isAcceptedWalk(start, k.end, fixed, k.uncertainty), k.accepted); }
}

TEST(SwivelfitRegistrationPhases, AngleTestIsTwoSidedAndRefusesNaN)
{
  struct Case
  {
    double angle;
    bool accepted;
  };
  const Case cases[] = {{0.0, true},       {0.0174, true},    {-0.0174, true},
                        {0.01745, false},  {-0.01745, false}, {0.02, false},
                        {-0.3, false},     {-0.2967, false},  // 17 degrees
                        {std::numeric_limits<double>::quiet_NaN(), false},
                        {std::numeric_limits<double>::infinity(), false}};
  for (const Case& k : cases) { EXPECT_EQ(isAcceptedAngle(k.angle), k.accepted) << k.angle; }
}

TEST(SwivelfitRegistrationPhases, RecoversPlantedTurnInTwoPhases)
{
  for (double planted : {0.005, -0.008})
  {
    double centre[2] = {10.0 + 160 * 2.0 * 0.35, 20.0 + 120 * 2.0 * 0.6};
    ImageType::Pointer fixed = makeImage(160, 120, 2.0, kOrigin, 0.0, centre);
    ImageType::Pointer moving = makeImage(160, 120, 2.0, kOrigin, planted, centre);

    testing::internal::CaptureStdout();
    PhaseResult angle = runPhase(fixed, moving, true, 0.0, nullptr, 1);
    PhaseResult centred = runPhase(fixed, moving, false, angle.parameters[0], nullptr, 1);
    std::string out = testing::internal::GetCapturedStdout();

    ASSERT_TRUE(angle.ran);
    ASSERT_TRUE(centred.ran);
    // The transform maps fixed points into the moving image, so content turned
    // by +a gives angle +a.
    EXPECT_NEAR(angle.parameters[0], planted, 0.0005);
    EXPECT_NEAR(centred.parameters[0], angle.parameters[0], 1e-9);
    // Phase 1 keeps the centre at the image middle, phase 2 keeps the translation.
    EXPECT_NEAR(angle.parameters[1], 10.0 + 160.0, 1e-3);
    EXPECT_NEAR(angle.parameters[2], 20.0 + 120.0, 1e-3);
    EXPECT_NEAR(centred.parameters[3], 0.0, 1e-3);
    EXPECT_NEAR(centred.parameters[4], 0.0, 1e-3);
    EXPECT_GT(angle.iterations, 0u);
    // The observer prints its header at most once per phase (phase 2 may stop
    // on its gradient tolerance before its first iteration event).
    EXPECT_GE(countOf(out, IterationHeader), 1u) << out;
    EXPECT_LE(countOf(out, IterationHeader), 2u) << out;
  }
}

TEST(SwivelfitRegistrationObserver, LinesAreFixedNotationAndLeaveCoutAlone)
{
  double p[5] = {0.005, 250.0, 200.5, 1e-9, -2.0};
  std::string line = formatIterationLine(7, 31.25, p);
  EXPECT_EQ(line, "7\t31.250000\t[0.005000, 250.000000, 200.500000, 0.000000, -2.000000]");

  PhaseResult r;
  r.ran = true;
  r.iterations = 3;
  r.value = 1.5;
  for (int i = 0; i < 5; ++i) { r.parameters[i] = p[i]; }
  std::string result = formatResultLine(r);
  EXPECT_EQ(result, "3\t1.500000\t[0.005000, 250.000000, 200.500000, 0.000000, -2.000000]\t0.286479");

  // Printing through the observer never changes std::cout's own format state.
  double centre[2] = {0.0, 0.0};
  ImageType::Pointer fixed = makeImage(40, 30, 1.0, kOrigin, 0.0, centre);
  ImageType::Pointer moving = makeImage(40, 30, 1.0, kOrigin, 0.004, centre);
  std::ios::fmtflags before = std::cout.flags();
  char fillBefore = std::cout.fill();
  testing::internal::CaptureStdout();
  runPhase(fixed, moving, true, 0.0, nullptr, 1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::cout.flags(), before);
  EXPECT_EQ(std::cout.fill(), fillBefore);
  EXPECT_EQ(countOf(out, IterationHeader), 1u);
  EXPECT_NE(out.find("0\t"), std::string::npos);
}

TEST(SwivelfitRegistrationObserver, CancelledSinkStopsTheOptimizerAtOnce)
{
  double centre[2] = {0.0, 0.0};
  ImageType::Pointer fixed = makeImage(60, 40, 1.0, kOrigin, 0.0, centre);
  ImageType::Pointer moving = makeImage(60, 40, 1.0, kOrigin, 0.01, centre);
  auto sink = std::make_shared<CancelledSink>();
  testing::internal::CaptureStdout();
  PhaseResult r = runPhase(fixed, moving, true, 0.0, sink, 1);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r.ran);
  // Stopped after the first iteration event.
  EXPECT_LE(r.iterations, 1u);
  EXPECT_EQ(countOf(out, IterationHeader), 1u);
}

TEST(SwivelfitRegistrationPhases, ToolkitExceptionIsCaught)
{
  double centre[2] = {0.0, 0.0};
  ImageType::Pointer fixed = makeImage(20, 20, 1.0, kOrigin, 0.0, centre);
  double far[2] = {5000.0, 5000.0};
  // A moving image far away: no fixed sample maps inside it, the metric throws.
  ImageType::Pointer moving = makeImage(20, 20, 1.0, far, 0.0, centre);
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  PhaseResult r = runPhase(fixed, moving, true, 0.0, nullptr, 1);
  testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(r.ran);
  EXPECT_NE(err.find("ExceptionObject caught !"), std::string::npos);
}

TEST(SwivelfitRegistrationPhases, WorkUnitsShareTheCores)
{
  EXPECT_GE(workUnitsPerRegistration(1), 1u);
  EXPECT_EQ(workUnitsPerRegistration(100000), 1u);
  EXPECT_EQ(workUnitsPerRegistration(0), workUnitsPerRegistration(1));
  EXPECT_LE(workUnitsPerRegistration(4), workUnitsPerRegistration(1));
}
