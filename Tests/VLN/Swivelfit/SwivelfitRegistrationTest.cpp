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
// `centre`: image(p) = texture(Rot(-angle)(p - centre) + centre).
ImageType::Pointer makeImage(int w, int h, double spacing, const double origin[2], double angle,
                             const double centre[2])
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
      double px = origin[0] + x * spacing - centre[0];
      double py = origin[1] + y * spacing - centre[1];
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
  const Case cases[] = {
      {true, 0.3, {1.0, 1e6, 1e6, 1e6, 1e6}, 0.017000000923871994, 1.745000008668285e-05, 0.0001, 0.5, 0.0},
      {false, 0.004, {1e14, 1.0, 1.0, 1e14, 1e14}, 10.0, 9.999999747378752e-05, 0.5, 0.7, 0.004},
  };
  for (const Case& k : cases)
  {
    TransformType::Pointer transform = TransformType::New();
    OptimizerType::Pointer optimizer = OptimizerType::New();
    configurePhase(transform, optimizer, fixed, k.findAngle, k.startAngle);
    for (int i = 0; i < 5; ++i) { EXPECT_DOUBLE_EQ(optimizer->GetScales()[i], k.scales[i]) << i; }
    EXPECT_DOUBLE_EQ(optimizer->GetMaximumStepLength(), k.maxStep);
    EXPECT_DOUBLE_EQ(optimizer->GetMinimumStepLength(), k.minStep);
    EXPECT_DOUBLE_EQ(optimizer->GetGradientMagnitudeTolerance(), k.tolerance);
    EXPECT_DOUBLE_EQ(optimizer->GetRelaxationFactor(), k.relaxation);
    EXPECT_EQ(optimizer->GetNumberOfIterations(), 200u);
    EXPECT_FALSE(optimizer->GetMaximize());
    // Centre of the fixed image: origin + size * spacing / 2; no translation.
    TransformType::ParametersType p = transform->GetParameters();
    EXPECT_DOUBLE_EQ(p[0], k.angle);
    EXPECT_DOUBLE_EQ(p[1], 10.0 + 30 * 2.0 * 0.5);
    EXPECT_DOUBLE_EQ(p[2], 20.0 + 20 * 2.0 * 0.5);
    EXPECT_DOUBLE_EQ(p[3], 0.0);
    EXPECT_DOUBLE_EQ(p[4], 0.0);
  }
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
