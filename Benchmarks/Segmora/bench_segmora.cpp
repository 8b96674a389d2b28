// Phase classifier benchmark: nanoseconds per pixel per MPM sweep for 3 and 5
// classes on a 2048 x 2048 image on one core (against the per-pixel formula
// as the baseline, which must draw the same labels), the peak resident memory
// of a run, the misclassification rate on 512 x 512 three-phase images for
// several field weights, and the Segmora program itself on generated slices
// of about 5 and 20 megapixels with -c 3 -e 10 -m 5: peak resident memory
// per pixel above the idle program, time per pixel and sweep, and digests of
// the label image and both companion images against those of the earlier
// program. VLN_SEGMORA names another Segmora program for the program rows
// (to measure an older build); VLN_BENCH_QUICK=1 runs the smaller slice only.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Common/BenchUtil.h"
#include "LiteralClassifier.h"
#include "SegmoraTestUtil.h"
#include "ThreePhaseImage.h"
#include "VLN/Segmora/SegmoraEMMPM.h"

namespace
{

std::shared_ptr<SegmoraThreadParameters> makeParams(int classes, std::uint32_t em, std::uint32_t sweeps,
                                                    double beta)
{
  auto inputs = std::make_shared<SegmoraInputs>();
  inputs->numClasses = classes;
  inputs->emIterations = em;
  inputs->mpmIterations = sweeps;
  inputs->beta = beta;
  inputs->gamma = 0.0;
  auto params = std::make_shared<SegmoraThreadParameters>();
  params->inputs = inputs;
  return params;
}

// Time of one mpm call of `sweeps` sweeps (the class tables and the zeroing of
// the draw counts included), in ns per pixel per sweep, best of a few.
double timeSweeps(const std::vector<std::uint8_t>& grey, int size, int classes, std::uint32_t sweeps)
{
  const size_t n = grey.size();
  auto params = makeParams(classes, 1, sweeps, 0.5);
  std::vector<std::uint8_t> input(grey), labels(grey);
  std::vector<std::vector<std::uint8_t>> counts(classes, std::vector<std::uint8_t>(n));
  std::uint8_t* C[16];
  for (int k = 0; k < classes; ++k)
  {
    C[k] = counts[k].data();
  }
  double means[16], variances[16], gammas[16];
  SegmoraEM::initialClassParameters(classes, 128.0, 60.0, 0.0, means, variances, gammas);
  for (int k = 0; k < classes; ++k)
  {
    variances[k] = 400.0;
  }
  Random rng = SegmoraEM::Seed;
  const double seconds = VLNBench::bestOf(3, [&]() {
    mpm(params, input.data(), labels.data(), C, 0.5, gammas, means, variances, size, size, rng);
  });
  return seconds * 1e9 / (static_cast<double>(n) * sweeps);
}

// The per-pixel formula (an exp per pixel, class and sweep) over a whole run,
// per pixel per sweep; the labels it draws are returned for comparison.
double timeLiteral(const std::vector<std::uint8_t>& grey, int size, int classes, std::uint32_t em,
                   std::uint32_t sweeps, std::vector<std::uint8_t>& labels)
{
  auto params = makeParams(classes, em, sweeps, 0.5);
  labels = grey;
  const double seconds = VLNBench::timeIt([&]() {
    SegmoraTestReference::literalClassify(*params->inputs, grey.data(), labels.data(), size, size, false);
  });
  return seconds * 1e9 / (static_cast<double>(grey.size()) * em * sweeps);
}

double timeRun(const std::vector<std::uint8_t>& grey, int size, int classes, std::uint32_t em, std::uint32_t sweeps,
               std::vector<std::uint8_t>& labels)
{
  auto params = makeParams(classes, em, sweeps, 0.5);
  std::vector<std::uint8_t> input(grey);
  labels = grey;
  const double seconds =
      VLNBench::timeIt([&]() { executeWithSize(params, input.data(), labels.data(), size, size); });
  return seconds * 1e9 / (static_cast<double>(grey.size()) * em * sweeps);
}

// ---- The Segmora program on generated slices ----------------------------

// A generated slice: its size, and the digests of the pixels of the three
// images that the earlier program (all per-class arrays held as doubles)
// wrote for it with -c 3 -e 10 -m 5.
struct Slice
{
  int width;
  int height;
  std::uint64_t label, augment, hist;
};

const Slice Slices[] = {
    {2560, 1920, 0x2d6d3dab35d2957aull, 0x11028fbe193b677full, 0xc1176f7764bc4906ull},
    {5135, 3848, 0x0715a3348f789130ull, 0xcf5503de98cf868full, 0xfcf43b69eb2ed69aull},
};

SegmoraTestImages::ThreePhaseImage sliceImage(int width, int height)
{
  return SegmoraTestImages::makeThreePhaseImage(width, height, 25.0, 2409, 24.0);
}

std::string hex(std::uint64_t v)
{
  char buf[32];
  std::snprintf(buf, sizeof(buf), "0x%016" PRIx64, v);
  return buf;
}

std::string segmoraProgram()
{
  const char* chosen = std::getenv("VLN_SEGMORA");
  if (chosen != nullptr && *chosen != '\0')
  {
    return chosen;
  }
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  const std::string path = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string("./x");
  return path.substr(0, path.rfind('/')) + "/Segmora";
}

struct ProgramRun
{
  double peakMiB = -1.0;
  double seconds = -1.0;
  std::uint64_t label = 0, augment = 0, hist = 0;
};

const char* const MeasureSwitch = "--measure-program";

// In the process started with MeasureSwitch: runs argv (the program and its
// arguments) with both output streams sent to /dev/null and prints its peak
// resident memory in KiB and its wall time in seconds; status 1 when it could
// not run or did not exit with 0.
int measureProgram(char** argv)
{
  const double t0 = VLNBench::nowSeconds();
  const pid_t pid = fork();
  if (pid == 0)
  {
    const int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0)
    {
      dup2(devnull, 1);
      dup2(devnull, 2);
      close(devnull);
    }
    execv(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  struct rusage ru;
  if (pid < 0 || wait4(pid, &status, 0, &ru) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
  {
    return 1;
  }
  std::printf("%ld %.6f\n", static_cast<long>(ru.ru_maxrss), VLNBench::nowSeconds() - t0);
  return 0;
}

// Peak resident memory (MiB) and wall time of the program run with `args`.
// A forked child counts the resident pages of the process it was forked from
// in its own peak, also after it has replaced itself by the program; so the
// program is started by a fresh copy of this benchmark (MeasureSwitch), whose
// resident set is only its libraries, and not by this process, which holds
// the generated slices.
bool measuredRun(const std::vector<std::string>& args, double& peakMiB, double& seconds)
{
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0)
  {
    return false;
  }
  std::string command = VLNTest::shellQuote(std::string(self, static_cast<size_t>(n))) + " " + MeasureSwitch;
  for (const std::string& a : args)
  {
    command += " " + VLNTest::shellQuote(a);
  }
  const VLNTest::ProcessResult r = VLNTest::runCommand(command);
  long kib = -1;
  return r.status == 0 && std::sscanf(r.output.c_str(), "%ld %lf", &kib, &seconds) == 2 &&
         (peakMiB = kib / 1024.0) > 0;
}

// Best time of `repeats` runs of the program on the image (the highest peak
// of them), and the digests of the three images the last run wrote.
ProgramRun runProgram(const VLNTest::TempDir& dir, const std::vector<std::uint8_t>& grey, int width, int height,
                      int repeats)
{
  ProgramRun result;
  const std::string input = dir.file("slice.tif");
  const std::string output = dir.file("seg.tif");
  if (!SegmoraTestUtil::writeTiff(input, width, height, 1, grey))
  {
    return result;
  }
  for (int r = 0; r < repeats; ++r)
  {
    double seconds = -1.0;
    double peak = -1.0;
    if (!measuredRun({segmoraProgram(), "-i", input, "-o", output, "-c", "3", "-e", "10", "-m", "5", "-b", "0.5"},
                     peak, seconds))
    {
      return ProgramRun();
    }
    result.peakMiB = std::max(result.peakMiB, peak);
    result.seconds = result.seconds < 0 ? seconds : std::min(result.seconds, seconds);
  }
  result.label = SegmoraTestUtil::digest(SegmoraTestUtil::readGreyTiff(output));
  result.augment = SegmoraTestUtil::digest(SegmoraTestUtil::readGreyTiff(dir.file("seg_AUGMENT.tif")));
  result.hist = SegmoraTestUtil::digest(SegmoraTestUtil::readGreyTiff(dir.file("seg_HIST_ADJUSTMENT.tif")));
  std::remove(input.c_str());
  return result;
}

void programRows(bool quick)
{
  VLNTest::TempDir dir;
  const int em = 10, sweeps = 5;
  const SegmoraTestImages::ThreePhaseImage tiny = sliceImage(64, 64);
  const ProgramRun idle = runProgram(dir, tiny.grey, 64, 64, 1);
  VLNBench::report("segmora program idle (64x64 slice): MiB", VLNBench::fmt(idle.peakMiB, 1), "-", "-");
  double lastPixels = 0.0, lastPeak = 0.0;
  for (const Slice& s : Slices)
  {
    if (quick && &s != &Slices[0])
    {
      continue;
    }
    const SegmoraTestImages::ThreePhaseImage img = sliceImage(s.width, s.height);
    const ProgramRun run = runProgram(dir, img.grey, s.width, s.height, quick ? 1 : 2);
    const double pixels = static_cast<double>(s.width) * s.height;
    const std::string tag = std::to_string(s.width) + "x" + std::to_string(s.height) + " (" +
                            VLNBench::fmt(pixels / 1e6, 2) + " MP), -c 3 -e 10 -m 5";
    const bool known = run.peakMiB > 0 && idle.peakMiB > 0;
    const double mib = 1024.0 * 1024.0;
    VLNBench::report("segmora program peak RSS, " + tag + ": MiB", VLNBench::fmt(run.peakMiB, 1), "-", "-");
    const double above = known ? (run.peakMiB - idle.peakMiB) * mib / pixels : -1.0;
    VLNBench::report("segmora program peak RSS above idle per pixel, " + tag + ": bytes", VLNBench::fmt(above, 2),
                     "<= 12", known && above <= 12.0 ? "met" : "not met");
    VLNBench::report("segmora program peak RSS per pixel, " + tag + ": bytes",
                     VLNBench::fmt(known ? run.peakMiB * mib / pixels : -1.0, 2), "-", "-");
    VLNBench::report("segmora program time, " + tag + ": seconds", VLNBench::fmt(run.seconds, 2), "-", "-");
    VLNBench::report("segmora program time per pixel and sweep (reading and writing included), " + tag + ": ns",
                     VLNBench::fmt(run.seconds * 1e9 / (pixels * em * sweeps), 2), "-", "-");
    if (lastPixels > 0 && known)
    {
      VLNBench::report("segmora program peak RSS slope between the two slices: bytes per pixel",
                       VLNBench::fmt((run.peakMiB - lastPeak) * mib / (pixels - lastPixels), 2), "<= 12",
                       (run.peakMiB - lastPeak) * mib / (pixels - lastPixels) <= 12.0 ? "met" : "not met");
    }
    lastPixels = pixels;
    lastPeak = run.peakMiB;
    const struct
    {
      const char* name;
      std::uint64_t got, want;
    } images[] = {{"label image", run.label, s.label},
                  {"_AUGMENT.tif", run.augment, s.augment},
                  {"_HIST_ADJUSTMENT.tif", run.hist, s.hist}};
    for (const auto& image : images)
    {
      const bool same = known && image.got == image.want;
      VLNBench::report("segmora " + std::string(image.name) + " pixels as the earlier program's, " + tag +
                           " (digest " + hex(image.got) + ")",
                       same ? "yes" : "no", "yes", same ? "met" : "not met");
    }
  }
}

} // namespace

int main(int argc, char** argv)
{
  if (argc > 2 && std::string(argv[1]) == MeasureSwitch)
  {
    return measureProgram(argv + 2);
  }
  const bool quick = std::getenv("VLN_BENCH_QUICK") != nullptr;
  const int size = quick ? 1024 : 2048;
  const std::string sizeText = std::to_string(size) + "x" + std::to_string(size);
  const SegmoraTestImages::ThreePhaseImage big = SegmoraTestImages::makeThreePhaseImage(size, size, 20.0, 4242);

  for (int classes : {3, 5})
  {
    const std::string tag = std::to_string(classes) + " classes, " + sizeText;
    const double sweep = timeSweeps(big.grey, size, classes, 5);
    VLNBench::report("MPM sweep ns/pixel, " + tag + " (5 sweeps per call)", VLNBench::fmt(sweep, 1),
                     classes == 3 ? "<= 40" : "-", classes == 3 ? (sweep <= 40.0 ? "met" : "not met") : "-");

    std::vector<std::uint8_t> fastLabels, literalLabels;
    const double run = timeRun(big.grey, size, classes, 2, 5, fastLabels);
    const double literal = timeLiteral(big.grey, size, classes, 2, 5, literalLabels);
    VLNBench::report("whole run ns/pixel/sweep, " + tag + " (EM 2, MPM 5)", VLNBench::fmt(run, 1), "-", "-");
    VLNBench::report("per-pixel formula ns/pixel/sweep, " + tag + " (baseline)", VLNBench::fmt(literal, 1), "-",
                     "-");
    VLNBench::report("speed-up over per-pixel formula, " + tag, VLNBench::fmt(literal / run, 2), "-", "-");
    const bool same = fastLabels == literalLabels;
    VLNBench::report("labels identical to per-pixel formula, " + tag, same ? "yes" : "no", "yes",
                     same ? "met" : "not met");
  }

  // Forked children start with this process's pages; the run's own memory
  // is what it adds to a forked child that does nothing.
  const double forkIdle = VLNBench::childPeakRssMiB([] {});
  for (int classes : {3, 5})
  {
    const double rss = VLNBench::childPeakRssMiB([&]() {
      std::vector<std::uint8_t> labels;
      timeRun(big.grey, size, classes, 2, 2, labels);
    });
    const double n = static_cast<double>(size) * size;
    const double perPixel = rss > 0 && forkIdle > 0 ? (rss - forkIdle) * 1024.0 * 1024.0 / n : -1.0;
    // Input and label copies and one 8-bit draw count per class.
    const double expected = 2.0 + classes;
    VLNBench::report("classifier run peak RSS above a forked idle per pixel, " + std::to_string(classes) +
                         " classes, " + sizeText + ": bytes",
                     VLNBench::fmt(perPixel, 2), "about " + VLNBench::fmt(expected, 0),
                     perPixel > 0 && perPixel <= expected * 1.15 ? "met" : "not met");
  }

  // Misclassification on 512 x 512 three-phase images (EM 10, MPM 5).
  for (double sigma : {20.0, 40.0})
  {
    const SegmoraTestImages::ThreePhaseImage img = SegmoraTestImages::makeThreePhaseImage(512, 512, sigma, 2026);
    const std::string tag = "sigma " + VLNBench::fmt(sigma, 0);
    const double perPixel =
        SegmoraTestImages::misclassificationRate(SegmoraTestImages::nearestMeanLabels(img.grey), img.truth);
    VLNBench::report("misclassified %, nearest true mean (no prior), " + tag, VLNBench::fmt(100 * perPixel, 2), "-",
                     "-");
    for (double beta : {0.0, 0.05, 0.1, 0.25, 0.5, 1.0})
    {
      auto params = makeParams(3, 10, 5, beta);
      std::vector<std::uint8_t> input(img.grey), labels(img.grey);
      executeWithSize(params, input.data(), labels.data(), 512, 512);
      const double rate = SegmoraTestImages::misclassificationRate(labels, img.truth);
      VLNBench::report("misclassified %, EM 10 MPM 5 beta " + VLNBench::fmt(beta, 2) + ", " + tag,
                       VLNBench::fmt(100 * rate, 2), "-", "-");
    }
  }
  programRows(quick);
  return 0;
}
