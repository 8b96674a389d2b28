// Benchmark of the rotation registration: one slice pair of 4 x 4 tiles
// registered by the engine against the two bare toolkit phases on the same two
// mosaics, four pairs at -t 1 and -t 4, and peak memory. Tiles are 347 x 260
// pixels by default, so that the run takes a few minutes on two cores;
// VLN_BENCH_FULL=1 uses the microscope's 1388 x 1040 tiles (a 20-megapixel
// mosaic, about a quarter of an hour on eight busy cores) and VLN_BENCH_QUICK=1
// shrinks them to 174 x 130.
// Every measured step runs in a forked child, so each peak is its own and the
// toolkit's thread pool is never inherited across a fork.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "Common/BenchUtil.h"
#include "DVX/H5DVXDataFile.h"
#include "DVX/IDataFile.h"
#include "Support/Archives/SyntheticArchive.h"
#include "VLN/SliceModel/VLNSliceInfo.h"
#include "VLN/Swivelfit/Swivelfit.h"
#include "VLN/Swivelfit/SwivelfitRegistration.h"
#include "VLN/Swivelfit/SwivelfitTable.h"

using namespace SwivelfitRegistration;

namespace
{

// The registrations print every iteration; keep the benchmark's own output to
// its RESULT lines.
class QuietStdout
{
public:
  QuietStdout()
  {
    std::fflush(stdout);
    saved = dup(1);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    close(devnull);
  }
  ~QuietStdout()
  {
    std::cout.flush();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
  }
  int saved;
};

void writeNumbers(const std::string& path, const std::vector<double>& values)
{
  std::ofstream out(path.c_str());
  for (double v : values) { out << v << "\n"; }
}

std::vector<double> readNumbers(const std::string& path)
{
  std::vector<double> values;
  std::ifstream in(path.c_str());
  double v;
  while (in >> v) { values.push_back(v); }
  return values;
}

ImageType::Pointer wrap(uint8_t* buffer, const SwivelfitData& d, const double origin[2])
{
  ImportFilterType::Pointer f = ImportFilterType::New();
  ImportFilterType::SizeType size;
  size[0] = d.intersectedImageWidth;
  size[1] = d.intersectedImageHeight;
  ImportFilterType::IndexType start;
  start.Fill(0);
  f->SetRegion(ImportFilterType::RegionType(start, size));
  f->SetOrigin(origin);
  double spacing[2] = {d.scaling, d.scaling};
  f->SetSpacing(spacing);
  f->SetImportPointer(buffer, static_cast<size_t>(size[0]) * size[1], true);
  f->Update();
  ImageType::Pointer image = f->GetOutput();
  image->DisconnectPipeline();
  return image;
}

// The two phases as the worker runs them, without its observer, archive or engine.
unsigned int barePhase(const ImageType* fixed, const ImageType* moving, bool findAngle, double angle,
                       unsigned int workUnits, double& resultAngle)
{
  PhaseSetup phase = setUpPhase(fixed, moving, findAngle, angle, workUnits);
  RegistrationType* registration = phase.registration;
  OptimizerType* optimizer = phase.optimizer;
  registration->Update();
  resultAngle = registration->GetLastTransformParameters()[0];
  return optimizer->GetCurrentIteration();
}

double engineRun(const std::string& archive, const std::string& restart, int threads, int start, int end)
{
  std::remove(restart.c_str());
  Swivelfit engine(archive, "Zeiss Image", "", threads, start, end);
  engine.restartFile = restart;
  QuietStdout quiet;
  return VLNBench::timeIt([&] { engine.run(); });
}

} // namespace

int main()
{
  const bool quick = std::getenv("VLN_BENCH_QUICK") != nullptr;
  const bool full = std::getenv("VLN_BENCH_FULL") != nullptr;
  VLNTest::TempDir dir;
  const std::string archive = dir.file("bench.h5");
  const std::string numbers = dir.file("numbers.txt");

  VLNTest::SyntheticArchiveSpec plan;
  plan.slices = 5;
  plan.firstSlice = 0;
  plan.nx = 4;
  plan.ny = 4;
  plan.tileWidth = full ? 1388 : (quick ? 174 : 347);
  plan.tileHeight = full ? 1040 : (quick ? 130 : 260);
  plan.overlap = 0.1;
  plan.rotations.resize(4);
  const double angles[4] = {0.004, -0.006, 0.005, -0.003};
  for (int k = 0; k < 4; ++k) { plan.rotations[k].angleRadians = angles[k]; }
  VLNTest::SyntheticArchiveTruth truth = VLNTest::writeSyntheticArchive(archive, plan);
  const double mosaicMiB = static_cast<double>(truth.mosaicWidth) * truth.mosaicHeight / (1024.0 * 1024.0);
  const std::string size = std::to_string(plan.tileWidth) + "x" + std::to_string(plan.tileHeight);
  const unsigned int cores = std::thread::hardware_concurrency();

  // Bare toolkit baseline: the two phases on the engine's own mosaics of pair (0, 1).
  double bareSeconds = -1.0;
  double bareIt1 = 0, bareIt2 = 0;
  double bareRss = VLNBench::childPeakRssMiB([&] {
    Swivelfit loader(archive, "Zeiss Image", "", 1, 0, 1);
    loader.dataFile = H5DVXDataFile::OpenFile(archive, false);
    SwivelfitData::Pointer d(new SwivelfitData);
    d->fixedSlice = 0;
    d->movingSlice = 1;
    d->fixedSliceInfo.reset(new VLNSliceInfo);
    d->fixedSliceInfo->sliceNumber = 0;
    d->movingSliceInfo.reset(new VLNSliceInfo);
    d->movingSliceInfo->sliceNumber = 1;
    uint8_t* fb = nullptr;
    uint8_t* mb = nullptr;
    QuietStdout quiet;
    // Warm-up read of the archive, then the read whose buffers are registered.
    loader.readImageData(d, fb, mb);
    delete[] fb;
    delete[] mb;
    if (loader.readImageData(d, fb, mb) < 0) { _exit(1); }
    ImageType::Pointer fixed = wrap(fb, *d, d->fixedOrigin);
    ImageType::Pointer moving = wrap(mb, *d, d->movingOrigin);
    const unsigned int units = workUnitsPerRegistration(1);
    double angle = 0.0, angle2 = 0.0;
    unsigned int it1 = 0, it2 = 0;
    // Best of one after a warm-up run, as for the engine below.
    double t = VLNBench::bestOf(1, [&] {
      it1 = barePhase(fixed, moving, true, 0.0, units, angle);
      it2 = barePhase(fixed, moving, false, isAcceptedAngle(angle) ? angle : 0.0, units, angle2);
    });
    writeNumbers(numbers, {t, static_cast<double>(it1), static_cast<double>(it2)});
  });
  std::vector<double> bare = readNumbers(numbers);
  if (bare.size() == 3)
  {
    bareSeconds = bare[0];
    bareIt1 = bare[1];
    bareIt2 = bare[2];
  }

  // The engine on the same pair at -t 1 (mosaic assembly, archive write-back
  // and restart saves included), after a warm-up run of the same pair.
  double onePairSeconds = -1.0;
  double iterations = 0.0;
  double onePairRss = VLNBench::childPeakRssMiB([&] {
    engineRun(archive, dir.file("warm.dat"), 1, 0, 1);
    double t = engineRun(archive, dir.file("one.dat"), 1, 0, 1);
    SwivelfitTable::Pointer table = SwivelfitTable::ReadFromFile(dir.file("one.dat"));
    double it = table && table->findSwivelfitData(0) ? table->findSwivelfitData(0)->iterations : -1;
    writeNumbers(numbers, {t, it});
  });
  std::vector<double> one = readNumbers(numbers);
  if (one.size() == 2)
  {
    onePairSeconds = one[0];
    iterations = one[1];
  }

  double fourSeconds[2] = {-1.0, -1.0};
  double fourRss[2] = {-1.0, -1.0};
  const int threads[2] = {1, 4};
  for (int k = 0; k < 2; ++k)
  {
    fourRss[k] = VLNBench::childPeakRssMiB([&] {
      double t = engineRun(archive, dir.file("four.dat"), threads[k], 0, 4);
      writeNumbers(numbers, {t});
    });
    std::vector<double> v = readNumbers(numbers);
    if (v.size() == 1) { fourSeconds[k] = v[0]; }
  }

  // The engine's own scaling: registrations held to one work unit (the
  // toolkit's global default set to 1), so -t 1 uses one core.
  double unitSeconds[2] = {-1.0, -1.0};
  for (int k = 0; k < 2; ++k)
  {
    VLNBench::childPeakRssMiB([&] {
      itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(1);
      double t = engineRun(archive, dir.file("unit.dat"), threads[k], 0, 4);
      writeNumbers(numbers, {t});
    });
    std::vector<double> v = readNumbers(numbers);
    if (v.size() == 1) { unitSeconds[k] = v[0]; }
  }

  const double ratio = bareSeconds > 0 ? onePairSeconds / bareSeconds : -1.0;
  VLNBench::report("swivelfit pair " + size + " tiles 4x4, mosaic " + std::to_string(truth.mosaicWidth) + "x" +
                       std::to_string(truth.mosaicHeight) + ", -t 1: seconds",
                   VLNBench::fmt(onePairSeconds), "-", "-");
  VLNBench::report("swivelfit bare two phases same mosaics: seconds (iterations " + VLNBench::fmt(bareIt1, 0) +
                       " + " + VLNBench::fmt(bareIt2, 0) + ", engine stores " + VLNBench::fmt(iterations, 0) + ")",
                   VLNBench::fmt(bareSeconds), "-", "-");
  VLNBench::report("swivelfit pair / bare registrations", VLNBench::fmt(ratio, 2), "<= 1.20",
                   ratio > 0 && ratio <= 1.2 ? "met" : "not met");
  VLNBench::report("swivelfit 4 pairs -t 1: seconds", VLNBench::fmt(fourSeconds[0]), "-", "-");
  VLNBench::report("swivelfit 4 pairs -t 4: seconds", VLNBench::fmt(fourSeconds[1]), "-", "-");
  const double speedup = fourSeconds[1] > 0 ? fourSeconds[0] / fourSeconds[1] : -1.0;
  VLNBench::report("swivelfit speed-up -t 4 over -t 1 (" + std::to_string(cores) + " cores)",
                   VLNBench::fmt(speedup, 2), ">= 3.00 (4+ cores)",
                   cores < 4 ? "-" : (speedup >= 3.0 ? "met" : "not met"));
  VLNBench::report("swivelfit 4 pairs -t 1, 1 work unit: seconds", VLNBench::fmt(unitSeconds[0]), "-", "-");
  VLNBench::report("swivelfit 4 pairs -t 4, 1 work unit: seconds", VLNBench::fmt(unitSeconds[1]), "-", "-");
  const double unitSpeedup = unitSeconds[1] > 0 ? unitSeconds[0] / unitSeconds[1] : -1.0;
  VLNBench::report("swivelfit speed-up -t 4 over -t 1, 1 work unit", VLNBench::fmt(unitSpeedup, 2),
                   ">= 3.00 (4+ cores)", cores < 4 ? "-" : (unitSpeedup >= 3.0 ? "met" : "not met"));
  const double limitOne = 3.0 * 2.0 * mosaicMiB;
  VLNBench::report("swivelfit peak RSS 1 pair -t 1: MiB (two mosaics " + VLNBench::fmt(2.0 * mosaicMiB, 1) +
                       " MiB)",
                   VLNBench::fmt(onePairRss, 1), "<= " + VLNBench::fmt(limitOne, 1),
                   onePairRss > 0 && onePairRss <= limitOne ? "met" : "not met");
  VLNBench::report("swivelfit peak RSS 4 pairs -t 4: MiB", VLNBench::fmt(fourRss[1], 1),
                   "<= " + VLNBench::fmt(4.0 * limitOne, 1),
                   fourRss[1] > 0 && fourRss[1] <= 4.0 * limitOne ? "met" : "not met");
  VLNBench::report("swivelfit peak RSS bare registrations: MiB", VLNBench::fmt(bareRss, 1), "-", "-");
  VLNBench::report("swivelfit peak RSS 4 pairs -t 1: MiB", VLNBench::fmt(fourRss[0], 1), "-", "-");
  return 0;
}
