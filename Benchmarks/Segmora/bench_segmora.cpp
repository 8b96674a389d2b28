// Phase classifier benchmark: nanoseconds per pixel per MPM sweep for 3 and 5
// classes on a 2048 x 2048 image on one core (against the per-pixel formula
// as the baseline, which must draw the same labels), the peak resident memory
// of a run, and the misclassification rate on 512 x 512 three-phase images
// for several field weights.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Common/BenchUtil.h"
#include "LiteralClassifier.h"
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

// Time of one mpm call of `sweeps` sweeps (Y and the weight table included),
// in ns per pixel per sweep, best of a few.
double timeSweeps(const std::vector<std::uint8_t>& grey, int size, int classes, std::uint32_t sweeps)
{
  const size_t n = grey.size();
  auto params = makeParams(classes, 1, sweeps, 0.5);
  std::vector<std::uint8_t> input(grey), labels(grey);
  std::vector<std::vector<double>> pStore(classes, std::vector<double>(n)), yStore(classes, std::vector<double>(n));
  double* P[16];
  double* Y[16];
  for (int k = 0; k < classes; ++k)
  {
    P[k] = pStore[k].data();
    Y[k] = yStore[k].data();
  }
  double means[16], variances[16], gammas[16];
  SegmoraEM::initialClassParameters(classes, 128.0, 60.0, 0.0, means, variances, gammas);
  for (int k = 0; k < classes; ++k)
  {
    variances[k] = 400.0;
  }
  Random rng = SegmoraEM::Seed;
  const double seconds = VLNBench::bestOf(3, [&]() {
    mpm(params, input.data(), labels.data(), P, Y, 0.5, gammas, means, variances, size, size, rng);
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

} // namespace

int main()
{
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

  for (int classes : {3, 5})
  {
    const double rss = VLNBench::childPeakRssMiB([&]() {
      std::vector<std::uint8_t> labels;
      timeRun(big.grey, size, classes, 2, 2, labels);
    });
    const double n = static_cast<double>(size) * size;
    // 2 L arrays of doubles plus input, labels and the generated image copies.
    const double expected = (2.0 * classes * n * 8.0 + 5.0 * n) / (1024.0 * 1024.0);
    VLNBench::report("peak RSS MiB, " + std::to_string(classes) + " classes, " + sizeText,
                     VLNBench::fmt(rss, 1), "about " + VLNBench::fmt(expected, 0),
                     rss > 0 && rss <= expected * 1.15 ? "met" : "not met");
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
  return 0;
}
