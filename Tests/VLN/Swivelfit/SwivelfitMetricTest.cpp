// The rotation registration's own mean squares metric against the toolkit's:
// its float gradient against the toolkit's gradient filter, value and
// derivative against MeanSquaresImageToImageMetric over sweeps of sizes,
// spacings, fractional origins, directions, transforms and work units, and the
// angles and centres that the engine stores against those of the toolkit's
// metric. All to the last bit: the two differ only in what they keep.
#include <gtest/gtest.h>

#include <itkGradientRecursiveGaussianImageFilter.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "Support/Archives/SyntheticArchive.h"
#include "Support/Archives/Texture.h"
#include "Support/Swivelfit/SwivelfitReference.h"
#include "Support/TempDir.h"
#include "VLN/Swivelfit/Swivelfit.h"
#include "VLN/Swivelfit/SwivelfitRegistration.h"
#include "VLN/Swivelfit/SwivelfitTable.h"

using namespace SwivelfitRegistration;

namespace
{

using DoubleGradientImage = itk::Image<itk::CovariantVector<double, 2>, 2>;
using ToolkitGradientFilter = itk::GradientRecursiveGaussianImageFilter<ImageType, DoubleGradientImage>;

// w x h pixels of the test texture, pixel (i, j) at origin + (i, j) * spacing
// microns showing the texture turned by `angle` about `centre`.
ImageType::Pointer texturedImage(int w, int h, const double spacing[2], const double origin[2],
                                 double angle = 0.0, const double* centre = nullptr)
{
  VLNTest::TextureSpec spec;
  spec.basePeriod = 14.0;
  // Built on the first call and reused after it, so fixed and moving images sample one and the
  // same pattern and differ only in geometry.
  static const VLNTest::Texture texture(spec);
  ImageType::Pointer image = ImageType::New();
  ImageType::SizeType size;
  size[0] = static_cast<itk::SizeValueType>(w);
  size[1] = static_cast<itk::SizeValueType>(h);
  image->SetRegions(ImageType::RegionType(size));
  image->Allocate();
  image->SetOrigin(origin);
  image->SetSpacing(spacing);
  const double c[2] = {centre ? centre[0] : 0.0, centre ? centre[1] : 0.0};
  // The lookup goes backwards: each pixel is turned by -angle to find its place in the texture, so
  // the content appears turned by +angle. With angle 0.006, a pixel 100 microns right of the
  // centre reads the texture about 0.6 microns lower in y, at roughly (100, -0.6).
  const double ca = std::cos(-angle), sa = std::sin(-angle);
  for (int j = 0; j < h; ++j)
  {
    for (int i = 0; i < w; ++i)
    {
      const double px = origin[0] + i * spacing[0] - c[0];
      const double py = origin[1] + j * spacing[1] - c[1];
      const double qx = ca * px - sa * py + c[0];
      const double qy = sa * px + ca * py + c[1];
      ImageType::IndexType idx = {{i, j}};
      // The texture is read in pixel units, so its detail keeps the same size in pixels at any
      // spacing. The origin is part of the position too: origin 10.25 at spacing 0.5 starts at
      // 20.5 in the texture.
      image->SetPixel(idx, texture.pixel(qx / spacing[0], qy / spacing[1]));
    }
  }
  return image;
}

DoubleGradientImage::Pointer toolkitGradient(const ImageType* image)
{
  ToolkitGradientFilter::Pointer filter = ToolkitGradientFilter::New();
  filter->SetInput(image);
  // A single sigma serves both axes, the larger spacing: 2.0 for a spacing of 1.0 by 2.0. Sigma
  // and the two flags below have to agree with what computeRecursiveGaussianGradient does, or the
  // bitwise comparison means nothing.
  filter->SetSigma(std::max(image->GetSpacing()[0], image->GetSpacing()[1]));
  filter->SetNormalizeAcrossScale(true);
  // The output is then in physical space, which is why gradientMismatches first passes the other
  // gradient through physicalGradient.
  filter->SetUseImageDirection(true);
  filter->Update();
  // The returned smart pointer holds the output, so the image outlives the local filter.
  return filter->GetOutput();
}

itk::MultiThreaderBase::Pointer threaderOf(unsigned int units)
{
  itk::MultiThreaderBase::Pointer threader = itk::MultiThreaderBase::New();
  threader->SetNumberOfWorkUnits(units);
  return threader;
}

// Number of components whose physical gradient differs from the toolkit
// filter's in any bit, and the first of them.
size_t gradientMismatches(const RecursiveGaussianGradientImage* ours, const DoubleGradientImage* toolkit,
                          std::string& first)
{
  size_t bad = 0;
  // One linear index walks both buffers, so the two images must cover the same buffered region.
  const size_t n = toolkit->GetBufferedRegion().GetNumberOfPixels();
  const auto* a = ours->GetBufferPointer();
  const auto* b = toolkit->GetBufferPointer();
  for (size_t i = 0; i < n; ++i)
  {
    double g[2];
    physicalGradient(a[i], ours->GetDirection(), g);
    for (unsigned int d = 0; d < 2; ++d)
    {
      // Comparing bytes is stricter than ==, as it tells -0.0 from 0.0. The order of the &&
      // matters: bad goes up only on a mismatch, and the body runs only while it was still zero,
      // so the text describes the first mismatch while the count goes on.
      if (std::memcmp(&g[d], &b[i][d], sizeof(double)) != 0 && bad++ == 0)
      {
        std::ostringstream s;
        // 17 significant digits are enough to tell any two different doubles apart, so a mismatch
        // in the last bit shows in the message.
        s.precision(17);
        s << "pixel " << i << " component " << d << ": " << g[d] << " against " << b[i][d];
        first = s.str();
      }
    }
  }
  return bad;
}

struct MetricInputs
{
  ImageType::Pointer fixed, moving;
};

// Fixed and moving images of one case, the moving one turned and shifted by
// fractions of a pixel.
MetricInputs metricInputs(int w, int h, const double spacing[2], const double origin[2])
{
  MetricInputs in;
  in.fixed = texturedImage(w, h, spacing, origin);
  // The two pixel grids never coincide, so even the identity transform reads the moving image
  // between its pixels. At spacing 0.5 and origin (10.25, 20.5) the moving origin is (10.4,
  // 20.275).
  const double movingOrigin[2] = {origin[0] + 0.3 * spacing[0], origin[1] - 0.45 * spacing[1]};
  // The turn is about a point off the image's middle. For 40 x 30 pixels at spacing 1.0 and origin
  // (10.25, 20.5) that is (26.25, 37.0), against a middle of (30.25, 35.5).
  const double centre[2] = {origin[0] + 0.4 * w * spacing[0], origin[1] + 0.55 * h * spacing[1]};
  in.moving = texturedImage(w, h, spacing, movingOrigin, 0.006, centre);
  return in;
}

// Value and derivative of one metric for one set of parameters.
struct Evaluation
{
  // value comes from GetValueAndDerivative and valueOnly from GetValue. They are kept apart so
  // that each of the two calls is compared with its toolkit counterpart.
  double value = 0.0, valueOnly = 0.0;
  MetricBaseType::DerivativeType derivative;
};

// Sets up the metric from scratch and evaluates it at one point, without an optimizer. The metric
// is a raw pointer, so callers may pass a New() temporary: it lives until the full call expression
// ends, and the result holds only copies. Toolkit exceptions pass through to the caller, which the
// refusal test relies on.
Evaluation evaluate(MetricBaseType* metric, const MetricInputs& in, unsigned int units,
                    const TransformType::ParametersType& parameters,
                    const ImageType::RegionType* fixedRegion = nullptr)
{
  TransformType::Pointer transform = TransformType::New();
  InterpolatorType::Pointer interpolator = InterpolatorType::New();
  metric->SetFixedImage(in.fixed);
  metric->SetMovingImage(in.moving);
  metric->SetTransform(transform);
  metric->SetInterpolator(interpolator);
  metric->SetFixedImageRegion(fixedRegion ? *fixedRegion : in.fixed->GetBufferedRegion());
  metric->SetNumberOfWorkUnits(units);
  // Has to follow all the setters, as it prepares the metric from the images, region and work
  // units set so far, and has to come before either evaluation.
  metric->Initialize();
  Evaluation e;
  metric->GetValueAndDerivative(parameters, e.value, e.derivative);
  e.valueOnly = metric->GetValue(parameters);
  return e;
}

TransformType::ParametersType parametersOf(double angle, double cx, double cy, double tx, double ty)
{
  // The order is the transform's own: angle in radians, centre, then translation in microns. The
  // derivatives compared in the tests follow the same order, so derivative 0 belongs to the angle
  // and 3 and 4 to the translation.
  TransformType::ParametersType p(5);
  p[0] = angle;
  p[1] = cx;
  p[2] = cy;
  p[3] = tx;
  p[4] = ty;
  return p;
}

} // namespace

TEST(SwivelfitMetricGradient, IsTheToolkitFiltersGradientToTheLastBit)
{
  // 4 pixels is the shortest side the toolkit filter takes; the test after this one covers shorter
  // sides. Odd, even and oblong sizes follow.
  const int sizes[][2] = {{4, 4}, {5, 9}, {9, 5}, {17, 23}, {64, 37}, {131, 40}};
  // The last two have unequal spacings, with the larger one first on y and then on x, so a sigma
  // taken from a fixed axis would fail.
  const double spacings[][2] = {{1.0, 1.0}, {0.5, 0.5}, {0.37, 0.37}, {1.0, 2.0}, {2.0, 0.75}};
  const double origins[][2] = {{0.0, 0.0}, {10.25, -3.7}};
  const double turns[] = {0.0, 0.3};
  for (const auto& size : sizes)
  {
    for (const auto& spacing : spacings)
    {
      for (const auto& origin : origins)
      {
        for (double turn : turns)
        {
          ImageType::Pointer image = texturedImage(size[0], size[1], spacing, origin);
          ImageType::DirectionType direction;
          direction[0][0] = std::cos(turn);
          direction[0][1] = -std::sin(turn);
          direction[1][0] = std::sin(turn);
          direction[1][1] = std::cos(turn);
          // The direction is set after the pixels are filled, so a turn changes only how gradients
          // are oriented in physical space, not the pixel values.
          image->SetDirection(direction);
          DoubleGradientImage::Pointer reference = toolkitGradient(image);
          // The reference is computed once and compared with both counts, so splitting the work
          // must not change a single bit of the gradient.
          for (unsigned int units : {1u, 3u})
          {
            std::ostringstream where;
            where << size[0] << "x" << size[1] << " spacing " << spacing[0] << "," << spacing[1] << " origin "
                  << origin[0] << "," << origin[1] << " turn " << turn << " units " << units;
            itk::MultiThreaderBase::Pointer threader = threaderOf(units);
            RecursiveGaussianGradientImage::Pointer ours =
                computeRecursiveGaussianGradient<ImageType>(image, threader, units);
            std::string first;
            EXPECT_EQ(gradientMismatches(ours, reference, first), 0u) << where.str() << " " << first;
            EXPECT_EQ(ours->GetBufferedRegion(), image->GetBufferedRegion()) << where.str();
            EXPECT_EQ(ours->GetOrigin(), image->GetOrigin()) << where.str();
            EXPECT_EQ(ours->GetSpacing(), image->GetSpacing()) << where.str();
            EXPECT_EQ(ours->GetDirection(), image->GetDirection()) << where.str();
          }
        }
      }
    }
  }
}

TEST(SwivelfitMetricGradient, RefusesImagesNarrowerThanTheToolkitFilterTakes)
{
  const double spacing[2] = {1.0, 1.0}, origin[2] = {0.0, 0.0};
  // Too short along x only, along y only, and along both, so a check of just one axis would not
  // pass.
  const int sizes[][2] = {{3, 10}, {10, 3}, {1, 1}};
  for (const auto& size : sizes)
  {
    ImageType::Pointer image = texturedImage(size[0], size[1], spacing, origin);
    EXPECT_THROW(toolkitGradient(image), itk::ExceptionObject) << size[0] << "x" << size[1];
    EXPECT_THROW(computeRecursiveGaussianGradient<ImageType>(image, nullptr, 1),
                 itk::ExceptionObject)
        << size[0] << "x" << size[1];
  }
}

TEST(SwivelfitMetricValue, MatchesTheToolkitMetric)
{
  struct Size
  {
    int w, h;
  };
  const Size sizes[] = {{40, 30}, {67, 41}, {128, 97}};
  const double spacings[][2] = {{1.0, 1.0}, {0.5, 0.5}, {0.75, 1.25}};
  const double origin[2] = {10.25, 20.5};
  for (const Size& size : sizes)
  {
    for (const auto& spacing : spacings)
    {
      MetricInputs in = metricInputs(size.w, size.h, spacing, origin);
      const double cx = origin[0] + size.w * spacing[0] * 0.5, cy = origin[1] + size.h * spacing[1] * 0.5;
      // In order: identity, a small turn with a shift of about a pixel, an opposite turn about a
      // centre off the middle, and a large shift. For 40 x 30 pixels at spacing 1.0 the last shift
      // is 18 by 3 microns, leaving roughly 0.55 * 0.9, or half, of the pixels inside.
      const TransformType::ParametersType cases[] = {
          parametersOf(0.0, cx, cy, 0.0, 0.0),
          parametersOf(0.006, cx, cy, 1.3 * spacing[0], -0.7 * spacing[1]),
          parametersOf(-0.02, cx + 5.0, cy - 3.0, 0.25, 0.5),
          // About half of the fixed pixels map outside the moving image.
          parametersOf(0.01, cx, cy, 0.45 * size.w * spacing[0], 0.1 * size.h * spacing[1]),
      };
      for (const TransformType::ParametersType& p : cases)
      {
        // Each count is compared only with the toolkit at the same count. Splitting a floating
        // point sum differently can change its rounding, so results for 1 and 8 units need not be
        // equal to each other.
        for (unsigned int units : {1u, 2u, 5u, 8u})
        {
          std::ostringstream where;
          where << size.w << "x" << size.h << " spacing " << spacing[0] << "," << spacing[1] << " parameters "
                << p << " units " << units;
          Evaluation toolkit = evaluate(ToolkitMetricType::New(), in, units, p);
          Evaluation ours = evaluate(MetricType::New(), in, units, p);
          // The same sums in the same order: equal to the last bit.
          EXPECT_EQ(ours.value, toolkit.value) << where.str();
          EXPECT_EQ(ours.valueOnly, toolkit.valueOnly) << where.str();
          // An assertion, not an expectation, because the loop below indexes five elements.
          ASSERT_EQ(ours.derivative.GetSize(), 5u);
          for (unsigned int i = 0; i < 5; ++i)
          {
            EXPECT_EQ(ours.derivative[i], toolkit.derivative[i]) << where.str() << " derivative " << i;
          }
        }
      }
    }
  }
}

// A fixed region reaching past the image is cropped, and the samples, counted
// before the crop, run round the cropped region again as the toolkit's do.
TEST(SwivelfitMetricValue, MatchesTheToolkitMetricOverACroppedRegion)
{
  const double spacing[2] = {0.5, 0.5}, origin[2] = {1.25, -2.5};
  MetricInputs in = metricInputs(45, 32, spacing, origin);
  const TransformType::ParametersType p = parametersOf(0.004, 12.0, 6.0, 0.3, -0.2);
  // The region covers x from -7 to 37 and y from 5 to 34 on a 45 x 32 image. Cropping leaves 38 x
  // 27 = 1026 pixels of the 1350 counted, so the last 324 samples start over at the beginning of
  // the cropped region.
  ImageType::IndexType start = {{-7, 5}};
  ImageType::SizeType size = {{45, 30}};
  const ImageType::RegionType region(start, size);
  for (unsigned int units : {1u, 3u, 7u})
  {
    Evaluation toolkit = evaluate(ToolkitMetricType::New(), in, units, p, &region);
    Evaluation ours = evaluate(MetricType::New(), in, units, p, &region);
    EXPECT_EQ(ours.value, toolkit.value) << units;
    EXPECT_EQ(ours.valueOnly, toolkit.valueOnly) << units;
    for (unsigned int i = 0; i < 5; ++i) { EXPECT_EQ(ours.derivative[i], toolkit.derivative[i]) << units << " " << i; }
  }
}

TEST(SwivelfitMetricValue, RefusesWhereTooFewSamplesMapInsideAsTheToolkitDoes)
{
  const double spacing[2] = {1.0, 1.0}, origin[2] = {0.0, 0.0};
  MetricInputs in = metricInputs(30, 20, spacing, origin);
  // 80 % of the width outside: fewer than a quarter of the samples count.
  const TransformType::ParametersType p = parametersOf(0.0, 15.0, 10.0, 24.5, 0.0);
  // The shift puts fixed column x at x + 24.5, and the moving image begins at 0.3 and ends half a
  // pixel past its last centre, at 29.8. Only columns 0 to 5 land inside: 120 of 600 samples,
  // below the quarter of 150.
  for (unsigned int units : {1u, 4u})
  {
    EXPECT_THROW(evaluate(ToolkitMetricType::New(), in, units, p), itk::ExceptionObject);
    EXPECT_THROW(evaluate(MetricType::New(), in, units, p), itk::ExceptionObject);
  }
}

TEST(SwivelfitMetricUse, TheRegistrationKeepsTheWorkUnitsItIsGiven)
{
  const double spacing[2] = {1.0, 1.0}, origin[2] = {0.0, 0.0};
  MetricInputs in = metricInputs(30, 20, spacing, origin);
  for (unsigned int units : {1u, 3u})
  {
    PhaseSetup phase = setUpPhase(in.fixed, in.moving, true, 0.0, units);
    // Connects the registration's parts without running the optimizer. The count is read only
    // afterwards, so a value overwritten during this step would be noticed.
    phase.registration->Initialize();
    EXPECT_EQ(phase.metric->GetNumberOfWorkUnits(), units);
    EXPECT_NE(dynamic_cast<MetricType*>(phase.metric.GetPointer()), nullptr);
  }
}

// The angle and centre the worker stores, with the engine's metric taking the
// toolkit's nearest-pixel gradient and with the toolkit's metric, for planted
// turns on images of several sizes and spacings; and the engine's metric as
// the registration sets it up, its gradient interpolated, no further off.
TEST(SwivelfitMetricRegistration, StoresTheToolkitMetricsAngleAndCentre)
{
  struct Case
  {
    int w, h;
    double spacing, planted;
    double origin[2];
  };
  // The planted turns have both signs and zero; in the zero case both images show the same
  // content, so the result must stay near 0.
  const Case cases[] = {
      {160, 120, 2.0, 0.005, {10.0, 20.0}},
      {203, 151, 0.5, -0.007, {1000.25, 2000.75}},
      {97, 140, 1.0, 0.0, {-3.5, 7.125}},
  };
  for (const Case& k : cases)
  {
    const double spacing[2] = {k.spacing, k.spacing};
    // Off the middle, so the turn also displaces the content at the image's middle. In the first
    // case it is (122, 164), while the middle is (170, 140).
    const double centre[2] = {k.origin[0] + k.w * k.spacing * 0.35, k.origin[1] + k.h * k.spacing * 0.6};
    ImageType::Pointer fixed = texturedImage(k.w, k.h, spacing, k.origin);
    ImageType::Pointer moving = texturedImage(k.w, k.h, spacing, k.origin, k.planted, centre);
    for (unsigned int units : {1u, 4u})
    {
      using VLNTestSwivelfit::registerAsTheWorker;
      using VLNTestSwivelfit::Metric;
      VLNTestSwivelfit::StoredRotation toolkit = registerAsTheWorker(fixed, moving, Metric::Toolkit, units);
      VLNTestSwivelfit::StoredRotation ours = registerAsTheWorker(fixed, moving, Metric::EngineNearestGradient, units);
      VLNTestSwivelfit::StoredRotation engine = registerAsTheWorker(fixed, moving, Metric::Engine, units);
      std::ostringstream where;
      where << k.w << "x" << k.h << " planted " << k.planted << " units " << units;
      // Without a completed toolkit run the comparisons below would have nothing to compare with,
      // so the test stops here.
      ASSERT_TRUE(toolkit.complete) << where.str();
      // The same metric values give the same optimizer path, to the last bit.
      EXPECT_EQ(ours.complete, toolkit.complete) << where.str();
      EXPECT_EQ(ours.angle, toolkit.angle) << where.str();
      EXPECT_EQ(ours.centre[0], toolkit.centre[0]) << where.str();
      EXPECT_EQ(ours.centre[1], toolkit.centre[1]) << where.str();
      EXPECT_EQ(ours.iterations[0], toolkit.iterations[0]) << where.str();
      EXPECT_EQ(ours.iterations[1], toolkit.iterations[1]) << where.str();
      EXPECT_NEAR(toolkit.angle, k.planted, 0.0005) << where.str();
      // The gradient interpolated as the value is brings the angle closer.
      ASSERT_TRUE(engine.complete) << where.str();
      // Printed for information only; the check is the next statement.
      std::cout << "[ figure ] " << where.str() << ": toolkit off by " << toolkit.angle - k.planted
                << " rad, interpolated gradient " << engine.angle - k.planted << std::endl;
      // The margin lets the interpolated gradient be slightly worse: with the toolkit off by 2e-5
      // rad, up to 3e-5 passes.
      EXPECT_LE(std::fabs(engine.angle - k.planted), std::fabs(toolkit.angle - k.planted) + 1e-5) << where.str();
    }
  }
}

// The engine on a synthetic archive: every stored pair against the reference
// registration of the same two mosaics (shift search and both phases).
TEST(SwivelfitMetricRegistration, EngineStoresTheReferenceRegistrationsResultsForEveryPair)
{
  VLNTest::TempDir dir;
  const std::string archive = dir.file("pairs.h5");
  const std::string restart = dir.file("pairs.dat");
  VLNTest::SyntheticArchiveSpec plan;
  // Four slices make three neighbouring pairs, 0-1, 1-2 and 2-3, hence three rotations here and
  // three rounds in the loop below.
  plan.slices = 4;
  plan.firstSlice = 0;
  plan.nx = 3;
  plan.ny = 2;
  plan.tileWidth = 96;
  plan.tileHeight = 72;
  plan.overlap = 0.15;
  plan.rotations.resize(3);
  const double angles[3] = {0.004, -0.006, 0.003};
  for (int k = 0; k < 3; ++k) { plan.rotations[k].angleRadians = angles[k]; }
  VLNTest::writeSyntheticArchive(archive, plan);

  // The engine and, through workUnitsPerRegistration, the reference both get this count. They must
  // agree, because the number of work units affects the rounding of the metric's sums and the
  // results are compared exactly.
  const int threads = 2;
  {
    // The inner scope destroys the engine before its restart file is read back.
    Swivelfit engine(archive, "Zeiss Image", "", threads, 0, 3);
    engine.restartFile = restart;
    testing::internal::CaptureStdout();
    engine.run();
    testing::internal::GetCapturedStdout();
  }
  // The results are read from the file, not from the engine, so the exact comparisons below also
  // require that angle and centre survive writing and reading without loss.
  SwivelfitTable::Pointer table = SwivelfitTable::ReadFromFile(restart);
  ASSERT_TRUE(table);
  for (int fixedSlice = 0; fixedSlice < 3; ++fixedSlice)
  {
    // A pair is stored under its fixed slice, so slices 0 to 2 have entries to look up, and slice
    // 3 serves only as a moving slice.
    SwivelfitData::Pointer stored = table->findSwivelfitData(fixedSlice);
    ASSERT_TRUE(stored) << fixedSlice;
    VLNTestSwivelfit::PairMosaics pair = VLNTestSwivelfit::loadPairMosaics(archive, fixedSlice, fixedSlice + 1);
    ASSERT_TRUE(pair.ok) << fixedSlice;
    // Here toolkit holds a run with Metric::Engine. What is compared is the engine's whole path,
    // from archive to stored result, against the same registration run directly on the two
    // mosaics.
    VLNTestSwivelfit::StoredRotation toolkit = VLNTestSwivelfit::registerAsTheWorker(
        pair.fixed, pair.moving, VLNTestSwivelfit::Metric::Engine, workUnitsPerRegistration(threads));
    ASSERT_TRUE(toolkit.complete) << fixedSlice;
    EXPECT_EQ(stored->complete, 1) << fixedSlice;
    EXPECT_EQ(stored->rotation, toolkit.angle) << fixedSlice;
    EXPECT_EQ(stored->centerOfRotation[0], toolkit.centre[0]) << fixedSlice;
    EXPECT_EQ(stored->centerOfRotation[1], toolkit.centre[1]) << fixedSlice;
  }
}
