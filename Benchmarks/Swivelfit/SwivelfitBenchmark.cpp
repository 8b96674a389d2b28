// Benchmark of the rotation registration on synthetic archives of 4 x 4 tiles:
// - time of one slice pair registered by the engine against the bare toolkit
//   registration (the worker's two phases with the toolkit's own mean squares
//   metric) and against the same phases with the engine's metric, in
//   interleaved rounds of one process, with their spread;
// - four pairs at -t 1 and -t 4, also with one work unit per registration;
// - peak memory of the Swivelfit program itself (idle, one pair, four pairs)
//   against the two mosaics' bytes, and of the bare phases of either metric;
// - the largest difference between the angles and centres the program stored
//   and those of the toolkit metric's registration of the same mosaics;
// - one pair at the microscope's 1388 x 1040 tiles: memory, agreement and time.
// Tiles are 347 x 260 pixels by default (a few minutes on two cores);
// VLN_BENCH_FULL=1 uses 1388 x 1040 throughout, VLN_BENCH_QUICK=1 174 x 130
// and no instrument-scale pair. VLN_SWIVELFIT names another Swivelfit program
// for the memory and agreement rows (to measure an older build).
// Archives are written and every measured step runs in a forked child, so
// each peak is its own and the toolkit's thread pool is never inherited.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "Common/BenchUtil.h"
#include "Support/Archives/SyntheticArchive.h"
#include "Support/Swivelfit/SwivelfitReference.h"
#include "Support/TempDir.h"
#include "VLN/Swivelfit/Swivelfit.h"
#include "VLN/Swivelfit/SwivelfitRegistration.h"
#include "VLN/Swivelfit/SwivelfitTable.h"

using namespace SwivelfitRegistration;
using VLNTestSwivelfit::Metric;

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
  out.precision(17);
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

// Runs fn in a forked child with its standard output silenced; the numbers
// it returns, passed back through the file `numbers`, or none.
std::vector<double> inChild(const std::string& numbers, const std::function<std::vector<double>()>& fn,
                            double* peakMiB = nullptr)
{
  std::remove(numbers.c_str());
  const double peak = VLNBench::childPeakRssMiB([&] {
    QuietStdout quiet;
    writeNumbers(numbers, fn());
  });
  if (peakMiB != nullptr) { *peakMiB = peak; }
  return peak < 0 ? std::vector<double>() : readNumbers(numbers);
}

struct Archive
{
  std::string path;
  double mosaicWidth = 0.0, mosaicHeight = 0.0;
  double mosaicsMiB() const { return 2.0 * mosaicWidth * mosaicHeight / (1024.0 * 1024.0); }
  std::string size() const
  {
    return VLNBench::fmt(mosaicWidth, 0) + "x" + VLNBench::fmt(mosaicHeight, 0);
  }
};

// `slices` slices of 4 x 4 tiles, slice k turned against slice k - 1.
Archive makeArchive(const std::string& path, const std::string& numbers, int tileWidth, int tileHeight,
                    int slices)
{
  Archive a;
  a.path = path;
  std::vector<double> size = inChild(numbers, [&] {
    VLNTest::SyntheticArchiveSpec plan;
    plan.slices = slices;
    plan.firstSlice = 0;
    plan.nx = 4;
    plan.ny = 4;
    plan.tileWidth = tileWidth;
    plan.tileHeight = tileHeight;
    plan.overlap = 0.1;
    const double angles[4] = {0.004, -0.006, 0.005, -0.003};
    plan.rotations.resize(static_cast<size_t>(slices - 1));
    for (int k = 0; k + 1 < slices; ++k) { plan.rotations[k].angleRadians = angles[k % 4]; }
    VLNTest::SyntheticArchiveTruth truth = VLNTest::writeSyntheticArchive(path, plan);
    return std::vector<double>{static_cast<double>(truth.mosaicWidth), static_cast<double>(truth.mosaicHeight)};
  });
  if (size.size() == 2)
  {
    a.mosaicWidth = size[0];
    a.mosaicHeight = size[1];
  }
  return a;
}

std::string swivelfitProgram()
{
  const char* chosen = std::getenv("VLN_SWIVELFIT");
  if (chosen != nullptr && *chosen != '\0') { return chosen; }
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  std::string dir = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string("./x");
  return dir.substr(0, dir.rfind('/')) + "/Swivelfit";
}

// Peak memory of the program registering pairs start .. end - 1, from a new
// restart file.
double programRun(const Archive& a, const std::string& restart, int start, int end, int threads,
                  double* seconds = nullptr)
{
  std::remove(restart.c_str());
  return VLNBench::programPeakRssMiB({swivelfitProgram(), "-i", a.path, "-r", "Zeiss Image", "-s",
                                      std::to_string(start), "-e", std::to_string(end), "-t",
                                      std::to_string(threads), "-R", restart},
                                     seconds);
}

// The program's idle size: the run of pairs start .. end - 1 again, on the
// restart file of one that did them all: it opens the archive, reads and
// checks the table and registers nothing (a range without a pair is refused).
double idleRun(const Archive& a, const std::string& restartOfADoneRun, int start, int end)
{
  return VLNBench::programPeakRssMiB({swivelfitProgram(), "-i", a.path, "-r", "Zeiss Image", "-s",
                                      std::to_string(start), "-e", std::to_string(end), "-t", "1", "-R",
                                      restartOfADoneRun});
}

double engineRun(const std::string& archive, const std::string& restart, int threads, int start, int end)
{
  std::remove(restart.c_str());
  Swivelfit engine(archive, "Zeiss Image", "", threads, start, end);
  engine.restartFile = restart;
  QuietStdout quiet;
  return VLNBench::timeIt([&] { engine.run(); });
}

// Largest differences, over pairs first .. last - 1, between the angles and
// centres of a restart file and the toolkit metric's registration of the
// same mosaics with `units` work units; then the seconds of those
// registrations. Empty when a pair is missing.
std::vector<double> agreement(const Archive& a, const std::string& restart, int first, int last,
                              unsigned int units)
{
  SwivelfitTable::Pointer table = SwivelfitTable::ReadFromFile(restart);
  double angle = 0.0, centre = 0.0, seconds = 0.0;
  for (int f = first; f < last; ++f)
  {
    SwivelfitData::Pointer stored = table ? table->findSwivelfitData(f) : SwivelfitData::Pointer();
    VLNTestSwivelfit::PairMosaics pair = VLNTestSwivelfit::loadPairMosaics(a.path, f, f + 1);
    if (!stored || !pair.ok) { return {}; }
    VLNTestSwivelfit::StoredRotation toolkit;
    seconds += VLNBench::timeIt(
        [&] { toolkit = VLNTestSwivelfit::registerAsTheWorker(pair.fixed, pair.moving, Metric::Toolkit, units); });
    if (!toolkit.complete || stored->complete != 1) { return {}; }
    angle = std::max(angle, std::fabs(stored->rotation - toolkit.angle));
    for (int d = 0; d < 2; ++d)
    {
      centre = std::max(centre, std::fabs(stored->centerOfRotation[d] - toolkit.centre[d]) / pair.scaling);
    }
  }
  return {angle, centre, seconds};
}

struct Spread
{
  double median = -1.0, low = -1.0, high = -1.0;
  std::string text(int decimals) const
  {
    return VLNBench::fmt(median, decimals) + " (" + VLNBench::fmt(low, decimals) + "-" +
           VLNBench::fmt(high, decimals) + ")";
  }
};

Spread spreadOf(std::vector<double> v)
{
  Spread s;
  if (v.empty()) { return s; }
  std::sort(v.begin(), v.end());
  s.median = v[v.size() / 2];
  s.low = v.front();
  s.high = v.back();
  return s;
}

std::string verdict(bool known, bool met) { return !known ? "not met" : (met ? "met" : "not met"); }

// The memory rows of one pair against the program's idle size.
void reportPairMemory(const std::string& scale, const Archive& a, double idle, double onePair)
{
  const double mosaics = a.mosaicsMiB();
  const bool known = idle > 0 && onePair > 0 && mosaics > 0;
  VLNBench::report("swivelfit " + scale + " program idle (archive opened, every pair done before): MiB", VLNBench::fmt(idle, 1),
                   "-", "-");
  VLNBench::report("swivelfit " + scale + " program peak RSS 1 pair -t 1: MiB (two mosaics " + a.size() + ", " +
                       VLNBench::fmt(mosaics, 1) + " MiB)",
                   VLNBench::fmt(onePair, 1), "-", "-");
  const double above = known ? (onePair - idle) / mosaics : -1.0;
  VLNBench::report("swivelfit " + scale + " 1 pair above idle / two mosaics' bytes", VLNBench::fmt(above, 2),
                   "<= 12", verdict(known, above <= 12.0));
  const double whole = known ? onePair / mosaics : -1.0;
  VLNBench::report("swivelfit " + scale + " 1 pair peak RSS / two mosaics' bytes", VLNBench::fmt(whole, 2),
                   "<= 12", verdict(known, whole <= 12.0));
}

void reportAgreement(const std::string& scale, const std::vector<double>& v, int pairs)
{
  const bool known = v.size() == 3;
  VLNBench::report("swivelfit " + scale + " stored angle - toolkit metric's, max over " + std::to_string(pairs) +
                       " pairs: rad",
                   known ? VLNBench::fmt(v[0], 9) : "failed", "<= 1e-6", verdict(known, known && v[0] <= 1e-6));
  VLNBench::report("swivelfit " + scale + " stored centre - toolkit metric's, max over " + std::to_string(pairs) +
                       " pairs: px",
                   known ? VLNBench::fmt(v[1], 6) : "failed", "<= 1e-3", verdict(known, known && v[1] <= 1e-3));
}

} // namespace

int main()
{
  const bool quick = std::getenv("VLN_BENCH_QUICK") != nullptr;
  const bool full = std::getenv("VLN_BENCH_FULL") != nullptr;
  VLNTest::TempDir dir;
  const std::string numbers = dir.file("numbers.txt");
  const unsigned int cores = std::thread::hardware_concurrency();
  const std::string tiles = full ? "1388x1040" : (quick ? "174x130" : "347x260");
  const Archive bench = makeArchive(dir.file("bench.h5"), numbers, full ? 1388 : (quick ? 174 : 347),
                                    full ? 1040 : (quick ? 130 : 260), 5);
  if (bench.mosaicWidth <= 0)
  {
    std::cerr << "the synthetic archive could not be written\n";
    return 1;
  }

  // One pair: the engine at -t 1 (mosaic assembly, write-back and restart
  // saves included) and the bare phases of both metrics on the engine's own
  // mosaics, in interleaved rounds after a warm-up run.
  const int rounds = quick ? 3 : (full ? 2 : 5);
  std::vector<double> timing = inChild(numbers, [&] {
    std::vector<double> out;
    VLNTestSwivelfit::PairMosaics pair = VLNTestSwivelfit::loadPairMosaics(bench.path, 0, 1);
    if (!pair.ok) { return out; }
    const unsigned int units = workUnitsPerRegistration(1);
    VLNTestSwivelfit::StoredRotation toolkit, ours;
    engineRun(bench.path, dir.file("warm.dat"), 1, 0, 1);
    for (int r = 0; r < rounds; ++r)
    {
      out.push_back(engineRun(bench.path, dir.file("one.dat"), 1, 0, 1));
      out.push_back(VLNBench::timeIt(
          [&] { toolkit = VLNTestSwivelfit::registerAsTheWorker(pair.fixed, pair.moving, Metric::Toolkit, units); }));
      out.push_back(VLNBench::timeIt(
          [&] { ours = VLNTestSwivelfit::registerAsTheWorker(pair.fixed, pair.moving, Metric::Engine, units); }));
    }
    out.push_back(toolkit.iterations[0]);
    out.push_back(toolkit.iterations[1]);
    return out;
  });
  std::vector<double> engineT, toolkitT, oursT, pairRatio, metricRatio;
  for (size_t r = 0; r + 2 < timing.size() && r / 3 < static_cast<size_t>(rounds); r += 3)
  {
    engineT.push_back(timing[r]);
    toolkitT.push_back(timing[r + 1]);
    oursT.push_back(timing[r + 2]);
    pairRatio.push_back(timing[r] / timing[r + 1]);
    metricRatio.push_back(timing[r + 2] / timing[r + 1]);
  }
  const std::string iterations = timing.size() >= 2 ? VLNBench::fmt(timing[timing.size() - 2], 0) + " + " +
                                                          VLNBench::fmt(timing.back(), 0)
                                                    : "?";
  const std::string rr = " (median, range of " + std::to_string(pairRatio.size()) + " rounds)";
  VLNBench::report("swivelfit pair " + tiles + " tiles 4x4, mosaic " + bench.size() + ", -t 1: seconds" + rr,
                   spreadOf(engineT).text(3), "-", "-");
  VLNBench::report("swivelfit bare toolkit registration, same mosaics: seconds (iterations " + iterations + ")" + rr,
                   spreadOf(toolkitT).text(3), "-", "-");
  VLNBench::report("swivelfit bare registration with the engine's metric: seconds" + rr, spreadOf(oursT).text(3),
                   "-", "-");
  const Spread pr = spreadOf(pairRatio);
  VLNBench::report("swivelfit pair / bare toolkit registration" + rr, pr.text(2), "<= 1.20",
                   verdict(pr.median > 0, pr.median <= 1.2));
  VLNBench::report("swivelfit engine's metric / toolkit metric, bare phases" + rr, spreadOf(metricRatio).text(2),
                   "-", "-");

  // Four pairs at -t 1 and -t 4, then with registrations held to one work
  // unit (the toolkit's global default set to 1), so -t 1 uses one core.
  double fourSeconds[2] = {-1.0, -1.0}, unitSeconds[2] = {-1.0, -1.0};
  const int threads[2] = {1, 4};
  for (int k = 0; k < 2; ++k)
  {
    std::vector<double> v = inChild(numbers, [&] {
      return std::vector<double>{engineRun(bench.path, dir.file("four.dat"), threads[k], 0, 4)};
    });
    if (v.size() == 1) { fourSeconds[k] = v[0]; }
    v = inChild(numbers, [&] {
      itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(1);
      return std::vector<double>{engineRun(bench.path, dir.file("unit.dat"), threads[k], 0, 4)};
    });
    if (v.size() == 1) { unitSeconds[k] = v[0]; }
  }
  VLNBench::report("swivelfit 4 pairs -t 1: seconds", VLNBench::fmt(fourSeconds[0]), "-", "-");
  VLNBench::report("swivelfit 4 pairs -t 4: seconds", VLNBench::fmt(fourSeconds[1]), "-", "-");
  // Information only: -t 1 already spreads its one registration over every core.
  const double speedup = fourSeconds[1] > 0 ? fourSeconds[0] / fourSeconds[1] : -1.0;
  VLNBench::report("swivelfit speed-up -t 4 over -t 1 (" + std::to_string(cores) + " cores)",
                   VLNBench::fmt(speedup, 2), "-", "-");
  VLNBench::report("swivelfit 4 pairs -t 1, 1 work unit: seconds", VLNBench::fmt(unitSeconds[0]), "-", "-");
  VLNBench::report("swivelfit 4 pairs -t 4, 1 work unit: seconds", VLNBench::fmt(unitSeconds[1]), "-", "-");
  const double unitSpeedup = unitSeconds[1] > 0 ? unitSeconds[0] / unitSeconds[1] : -1.0;
  VLNBench::report("swivelfit speed-up -t 4 over -t 1, 1 work unit", VLNBench::fmt(unitSpeedup, 2),
                   ">= 3.00 (4+ cores)", cores < 4 ? "-" : (unitSpeedup >= 3.0 ? "met" : "not met"));

  // Memory of the program itself: the one pair run again, done, is its idle size.
  const double onePair = programRun(bench, dir.file("one.dat"), 0, 1, 1);
  const double idle = idleRun(bench, dir.file("one.dat"), 0, 1);
  const double four1 = programRun(bench, dir.file("four1.dat"), 0, 4, 1);
  const double four4 = programRun(bench, dir.file("four4.dat"), 0, 4, 4);
  reportPairMemory("bench", bench, idle, onePair);
  VLNBench::report("swivelfit program peak RSS 4 pairs -t 1: MiB", VLNBench::fmt(four1, 1), "-", "-");
  VLNBench::report("swivelfit program peak RSS 4 pairs -t 4: MiB", VLNBench::fmt(four4, 1), "-", "-");
  const bool known4 = idle > 0 && onePair > idle && four4 > 0;
  const double share = known4 ? (four4 - idle) / (onePair - idle) : -1.0;
  VLNBench::report("swivelfit (4 pairs -t 4 - idle) / (1 pair - idle)", VLNBench::fmt(share, 2), "<= 4.00",
                   verdict(known4, share <= 4.0));
  reportAgreement("bench", inChild(numbers, [&] {
                    return agreement(bench, dir.file("four4.dat"), 0, 4, workUnitsPerRegistration(4));
                  }),
                  4);

  // The bare phases of either metric on one pair, above a forked child's idle size.
  double forkIdle = VLNBench::childPeakRssMiB([] {});
  double bareRss[2] = {-1.0, -1.0};
  const Metric metrics[2] = {Metric::Toolkit, Metric::Engine};
  for (int k = 0; k < 2; ++k)
  {
    bareRss[k] = VLNBench::childPeakRssMiB([&] {
      QuietStdout quiet;
      VLNTestSwivelfit::PairMosaics pair = VLNTestSwivelfit::loadPairMosaics(bench.path, 0, 1);
      if (pair.ok) { VLNTestSwivelfit::registerAsTheWorker(pair.fixed, pair.moving, metrics[k], workUnitsPerRegistration(1)); }
    });
  }
  VLNBench::report("swivelfit bare toolkit registration peak RSS above a forked idle of " +
                       VLNBench::fmt(forkIdle, 1) + ": MiB",
                   VLNBench::fmt(bareRss[0] - forkIdle, 1), "-", "-");
  VLNBench::report("swivelfit bare registration with the engine's metric, peak RSS above the same idle: MiB",
                   VLNBench::fmt(bareRss[1] - forkIdle, 1), "-", "-");

  // One pair at the microscope's tile size.
  if (!quick && !full)
  {
    const Archive scope = makeArchive(dir.file("scope.h5"), numbers, 1388, 1040, 2);
    double seconds = -1.0;
    const double scopePair = programRun(scope, dir.file("scope.dat"), 0, 1, 1, &seconds);
    const double scopeIdle = idleRun(scope, dir.file("scope.dat"), 0, 1);
    reportPairMemory("1388x1040", scope, scopeIdle, scopePair);
    std::vector<double> v = inChild(numbers, [&] {
      return agreement(scope, dir.file("scope.dat"), 0, 1, workUnitsPerRegistration(1));
    });
    reportAgreement("1388x1040", v, 1);
    const double ratio = v.size() == 3 && seconds > 0 ? seconds / v[2] : -1.0;
    VLNBench::report("swivelfit 1388x1040 program pair (start, archive, write-back included) / bare toolkit "
                     "registration, one run each",
                     VLNBench::fmt(ratio, 2), "<= 1.20", verdict(ratio > 0, ratio <= 1.2));
  }
  return 0;
}
