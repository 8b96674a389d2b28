// Tile alignment of one slice of 4x4 tiles of 1388x1040 pixels with 10 %
// overlap: the engine's cost per pair at one worker against a bare toolkit
// registration of the same overlap pairs, the wall time at several -t and at
// the best of them against the bare registrations run one after another, and
// the peak resident memory for 1 and 4 workers and for 1 and 3 slices.
#include "Common/BenchUtil.h"
#include "Support/Archives/SyntheticArchive.h"
#include "TileImage.h"
#include "VLN/Seamweld/Seamweld.h"
#include "VLN/Seamweld/SeamweldRegistration.h"

#include <itkImageRegistrationMethod.h>
#include <itkLinearInterpolateImageFunction.h>
#include <itkMeanSquaresImageToImageMetric.h>
#include <itkMultiThreaderBase.h>
#include <itkRegionOfInterestImageFilter.h>
#include <itkRegularStepGradientDescentOptimizer.h>
#include <itkTranslationTransform.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace
{

using ImageType = itk::Image<unsigned char, 2>;

// The bare toolkit pipeline with the engine's settings: crop both tiles to
// their overlap and register by translation, with the work units the
// engine gives a registration at one worker.
void bareRegistration(ImageType* fixed, ImageType* moving, const SeamweldRegistration::Overlap& o)
{
  using ROI = itk::RegionOfInterestImageFilter<ImageType, ImageType>;
  using Registration = itk::ImageRegistrationMethod<ImageType, ImageType>;
  const unsigned units = SeamweldRegistration::workUnitsFor(1);
  ImageType::RegionType fr({{o.fixedStart[0], o.fixedStart[1]}},
                           {{static_cast<itk::SizeValueType>(o.size[0]),
                             static_cast<itk::SizeValueType>(o.size[1])}});
  ImageType::RegionType mr({{o.movingStart[0], o.movingStart[1]}}, fr.GetSize());
  ROI::Pointer fc = ROI::New();
  fc->SetNumberOfWorkUnits(units);
  fc->SetInput(fixed);
  fc->SetRegionOfInterest(fr);
  fc->Update();
  ROI::Pointer mc = ROI::New();
  mc->SetNumberOfWorkUnits(units);
  mc->SetInput(moving);
  mc->SetRegionOfInterest(mr);
  mc->Update();
  auto metric = itk::MeanSquaresImageToImageMetric<ImageType, ImageType>::New();
  auto transform = itk::TranslationTransform<double, 2>::New();
  auto optimizer = itk::RegularStepGradientDescentOptimizer::New();
  auto interpolator = itk::LinearInterpolateImageFunction<ImageType, double>::New();
  auto reg = Registration::New();
  reg->SetNumberOfWorkUnits(units);
  reg->SetMetric(metric);
  reg->SetOptimizer(optimizer);
  reg->SetTransform(transform);
  reg->SetInterpolator(interpolator);
  reg->SetFixedImage(fc->GetOutput());
  reg->SetMovingImage(mc->GetOutput());
  reg->SetFixedImageRegion(fc->GetOutput()->GetBufferedRegion());
  Registration::ParametersType p(2);
  p.Fill(0.0);
  reg->SetInitialTransformParameters(p);
  reg->Update();
}

void runEngine(const std::string& archive, int threads, int lastSlice, const std::string& restart)
{
  std::remove(restart.c_str());
  Seamweld engine(archive, "Zeiss Image", "", threads, 0, lastSlice);
  engine.restartFile = restart;
  engine.run();
}

} // namespace

int main()
{
  VLNTest::TempDir tmp;
  VLNTest::SyntheticArchiveSpec layout;
  layout.slices = 3;
  layout.firstSlice = 0;
  layout.nx = 4;
  layout.ny = 4;
  // VLN_BENCH_QUICK: half-size tiles for a quick look.
  const bool quick = std::getenv("VLN_BENCH_QUICK") != nullptr;
  layout.tileWidth = quick ? 694 : 1388;
  layout.tileHeight = quick ? 520 : 1040;
  layout.overlap = 0.1;
  layout.scale = 0.5f;
  layout.stageErrorPixels = 3;
  const std::string archive = tmp.file("bench.h5");
  const std::string restart = tmp.file("bench.bin");
  // The archive is written by a child process and the memory figures are
  // taken before this process holds any image, so that a child's peak
  // resident size is the engine's own and not this process's inheritance.
  if (VLNBench::childPeakRssMiB([&] { VLNTest::writeSyntheticArchive(archive, layout); }) < 0)
  {
    std::printf("could not write the archive\n");
    return 1;
  }
  const double baseRss = VLNBench::peakRssMiB();
  const double rss1 = VLNBench::childPeakRssMiB([&] { runEngine(archive, 1, 0, restart); });
  const double rss4 = VLNBench::childPeakRssMiB([&] { runEngine(archive, 4, 0, restart); });
  const double rss4x3 = VLNBench::childPeakRssMiB([&] { runEngine(archive, 4, 2, restart); });
  const double rss1x3 = VLNBench::childPeakRssMiB([&] { runEngine(archive, 1, 2, restart); });
  const auto truth = VLNTest::computeSyntheticTruth(layout);
  const int pairs = layout.nx * layout.ny - 1;
  std::printf("%u cores; one slice of %dx%d tiles of %dx%d pixels, %d pairs\n",
              std::max(1u, std::thread::hardware_concurrency()), layout.nx, layout.ny, layout.tileWidth,
              layout.tileHeight, pairs);

  // Baseline: the same overlap pairs of slice 0 registered by the bare pipeline.
  const auto& slice = truth.slices[0];
  std::vector<ImageType::Pointer> images;
  for (const auto& t : slice.tiles)
  {
    images.push_back(VLNBench::tileImage(t.pixels, layout.tileWidth, layout.tileHeight, t.storedCentreU,
                             t.storedCentreV, layout.scale));
  }
  std::vector<SeamweldRegistration::Overlap> overlaps;
  for (int k = 1; k <= pairs; ++k)
  {
    const auto& f = slice.tiles[k - 1];
    const auto& m = slice.tiles[k];
    overlaps.push_back(SeamweldRegistration::computeOverlap(
      f.storedCentreU, f.storedCentreV, m.storedCentreU, m.storedCentreV, layout.scale,
      layout.tileWidth, layout.tileHeight));
  }
  auto bareSlice = [&] {
    for (int k = 0; k < pairs; ++k) { bareRegistration(images[k], images[k + 1], overlaps[k]); }
  };
  // The measurements are interleaved and the best of each kept, so that a
  // change of machine load hits all of them alike.
  const int defaultThreads = itk::MultiThreaderBase::GetGlobalDefaultNumberOfThreads();
  double bare = 1e300, t1 = 1e300, t4 = 1e300, bare1 = 1e300, s1 = 1e300, s4 = 1e300;
  double t1x3 = 1e300, t4x3 = 1e300;
  // The -t a user may choose besides 1 and 4: two, eight and one per core.
  const int others[] = {2, 8, std::max(1, defaultThreads)};
  double tOthers[] = {1e300, 1e300, 1e300};
  bareSlice();
  runEngine(archive, 1, 0, restart);
  for (int rep = 0; rep < 4; ++rep)
  {
    bare = std::min(bare, VLNBench::timeIt(bareSlice));
    t1 = std::min(t1, VLNBench::timeIt([&] { runEngine(archive, 1, 0, restart); }));
    t4 = std::min(t4, VLNBench::timeIt([&] { runEngine(archive, 4, 0, restart); }));
    for (int k = 0; k < 3; ++k)
    {
      tOthers[k] = std::min(tOthers[k], VLNBench::timeIt([&] { runEngine(archive, others[k], 0, restart); }));
    }
    // Three slices: the last pairs of a slice run while the next is levelled.
    t1x3 = std::min(t1x3, VLNBench::timeIt([&] { runEngine(archive, 1, 2, restart); }));
    t4x3 = std::min(t4x3, VLNBench::timeIt([&] { runEngine(archive, 4, 2, restart); }));
    // The engine's own scaling: registrations held to one work unit (the
    // toolkit's global default set to 1), so -t 1 uses one core.
    itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(1);
    bare1 = std::min(bare1, VLNBench::timeIt(bareSlice));
    s1 = std::min(s1, VLNBench::timeIt([&] { runEngine(archive, 1, 0, restart); }));
    s4 = std::min(s4, VLNBench::timeIt([&] { runEngine(archive, 4, 0, restart); }));
    itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(defaultThreads);
  }
  const double barePerPair = bare / pairs;
  const double enginePerPair = t1 / pairs;

  VLNBench::report("bare toolkit registration per pair (ms)", VLNBench::fmt(1000 * barePerPair, 1),
                   "-", "-");
  VLNBench::report("engine per pair at -t 1 (ms)", VLNBench::fmt(1000 * enginePerPair, 1), "-", "-");
  const double ratio = enginePerPair / barePerPair;
  VLNBench::report("engine per pair / bare registration", VLNBench::fmt(ratio, 2), "<= 1.2",
                   ratio <= 1.2 ? "met" : "not met");
  VLNBench::report("wall time one slice -t 1 (s)", VLNBench::fmt(t1, 3), "-", "-");
  VLNBench::report("wall time one slice -t 4 (s)", VLNBench::fmt(t4, 3), "-", "-");
  // -t 1 already spreads its one registration over every core: what -t 4
  // gains over it is information, not a target.
  VLNBench::report("speed-up -t 4 over -t 1", VLNBench::fmt(t1 / t4, 2), "-", "-");
  int bestT = 1;
  double best = t1;
  if (t4 < best) { best = t4, bestT = 4; }
  for (int k = 0; k < 3; ++k)
  {
    VLNBench::report("wall time one slice -t " + std::to_string(others[k]) + " (s)", VLNBench::fmt(tOthers[k], 3),
                     "-", "-");
    if (tOthers[k] < best) { best = tOthers[k], bestT = others[k]; }
  }
  // What a user can act on: how near the best -t brings the whole slice (its
  // reads, levelling, write-back included) to the bare toolkit registrations
  // of its pairs, one after another with every core.
  VLNBench::report("one slice at the best -t (-t " + std::to_string(bestT) +
                     ") / bare registrations one after another",
                   VLNBench::fmt(best / bare, 2), "-", "-");

  VLNBench::report("wall time three slices -t 1 (s)", VLNBench::fmt(t1x3, 3), "-", "-");
  VLNBench::report("wall time three slices -t 4 (s)", VLNBench::fmt(t4x3, 3), "-", "-");
  VLNBench::report("speed-up -t 4 over -t 1, three slices", VLNBench::fmt(t1x3 / t4x3, 2), "-", "-");

  VLNBench::report("engine per pair / bare registration, 1 work unit", VLNBench::fmt(s1 / bare1, 2),
                   "<= 1.2", s1 / bare1 <= 1.2 ? "met" : "not met");
  VLNBench::report("wall time one slice -t 1, 1 work unit (s)", VLNBench::fmt(s1, 3), "-", "-");
  VLNBench::report("wall time one slice -t 4, 1 work unit (s)", VLNBench::fmt(s4, 3), "-", "-");
  // Information, as the speed-ups above: with the toolkit's default at one, the
  // levelling runs on one thread too.
  VLNBench::report("speed-up -t 4 over -t 1, 1 work unit", VLNBench::fmt(s1 / s4, 2), "-", "-");

  VLNBench::report("peak RSS of the benchmark before the runs (MiB)", VLNBench::fmt(baseRss, 1),
                   "-", "-");
  VLNBench::report("peak RSS -t 1, 1 slice (MiB)", VLNBench::fmt(rss1, 1), "-", "-");
  VLNBench::report("peak RSS -t 4, 1 slice (MiB)", VLNBench::fmt(rss4, 1), "-", "-");
  VLNBench::report("peak RSS -t 4, 3 slices (MiB)", VLNBench::fmt(rss4x3, 1),
                   "about the 1-slice figure", rss4x3 <= rss4 * 1.15 ? "met" : "not met");
  VLNBench::report("peak RSS -t 1, 3 slices (MiB)", VLNBench::fmt(rss1x3, 1),
                   "about the 1-slice figure", rss1x3 <= rss1 * 1.15 ? "met" : "not met");
  return 0;
}
