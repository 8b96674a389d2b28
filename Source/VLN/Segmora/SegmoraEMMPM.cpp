// The phase classifier outside its templates: start values, annealing
// schedule and progress output.
#include "VLN/Segmora/SegmoraEMMPM.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <sstream>

// Supplies the numeric groundwork for the classifier templates. Start values feed the first EM
// iteration; each iteration then turns its annealed beta and the current means and variances into
// a weight table, which the sweeps index by grey level, class and number of disagreeing
// neighbours. That number comes from the packed words of neighbourIncrements. Apart from the
// verbose flag, the functions keep no state between calls.
bool _debug = false;

namespace SegmoraEM
{

void* allocateClassArray(std::size_t n, std::size_t elementSize)
{
  constexpr std::size_t HugePage = std::size_t(2) << 20;
  // Dividing instead of multiplying keeps the test itself from overflowing.
  if (elementSize == 0 || n > (static_cast<std::size_t>(-1) - HugePage) / elementSize)
  {
    throw std::bad_alloc();
  }
  const std::size_t bytes = n * elementSize;
  void* p = nullptr;
  if (bytes >= HugePage)
  {
    if (posix_memalign(&p, HugePage, bytes) != 0)
    {
      throw std::bad_alloc();
    }
#ifdef MADV_HUGEPAGE
    // The length is rounded down to whole huge pages. This is only advice, so its result is
    // ignored.
    madvise(p, bytes - bytes % HugePage, MADV_HUGEPAGE);
#endif
    return p;
  }
  // malloc(0) may return null, which would look like a failure below.
  p = std::malloc(bytes ? bytes : 1);
  if (!p)
  {
    throw std::bad_alloc();
  }
  return p;
}

void freeClassArray(void* p)
{
  std::free(p);
}

void initialClassParameters(int numClasses, double mean, double sigma, double gamma,
                            double* means, double* variances, double* gammas)
{
  const int h = numClasses / 2;
  if (numClasses % 2 == 1)
  {
    means[h] = mean;
    for (int j = 1; j <= h; ++j)
    {
      means[h + j] = (j * sigma) * 0.5 + mean;
      means[h - j] = (j * sigma) * (-0.5) + mean;
    }
  }
  else
  {
    // No class sits on the mean itself.
    for (int j = 1; j <= h; ++j)
    {
      // With 4 classes, mean 100 and sigma 20, j = 1 gives 110 and 90, j = 2 gives 120 and 80, so
      // the means ascend with the index.
      means[h - 1 + j] = (j * sigma) * 0.5 + mean;
      means[h - j] = (j * sigma) * (-0.5) + mean;
    }
  }
  for (int k = 0; k < numClasses; ++k)
  {
    variances[k] = 20.0;
    gammas[k] = gamma;
  }
}

std::vector<double> drawWeights(int numClasses, const double* means, const double* variances, double beta,
                                const double* gamma)
{
  const int L = numClasses;
  double logLikelihood[MaxClasses][GreyLevels];
  for (int k = 0; k < L; ++k)
  {
    const double c = -std::log(std::sqrt(variances[k]) * SqrtTwoPi);
    const double d = variances[k] * -2.0;
    for (int g = 0; g < GreyLevels; ++g)
    {
      const double diff = g - means[k];
      logLikelihood[k][g] = diff * diff / d + c;
    }
  }
  std::vector<double> weights(static_cast<std::size_t>(GreyLevels) * L * NeighbourCounts);
  for (int g = 0; g < GreyLevels; ++g)
  {
    for (int k = 0; k < L; ++k)
    {
      double* w = &weights[(static_cast<std::size_t>(g) * L + k) * NeighbourCounts];
      for (int D = 0; D < NeighbourCounts; ++D)
      {
        w[D] = std::exp(logLikelihood[k][g] - D * beta - gamma[k]);
      }
    }
  }
  return weights;
}

void neighbourIncrements(int numClasses, std::uint64_t increment[256])
{
  for (int lab = 0; lab < 256; ++lab)
  {
    // Class 15 uses bits 60 to 63, so numClasses must not exceed 16. A field reaches 8 at most and
    // never carries into the next.
    increment[lab] = lab < numClasses ? (std::uint64_t(1) << (4 * lab)) : 0;
  }
}

double annealedBeta(double beta, std::uint32_t k, std::uint32_t n)
{
  // k / (n - 1) is 0/0 for a single iteration; it runs with beta itself.
  if (n <= 1)
  {
    return beta;
  }
  // For n = 5 the factor on beta is 1 at k = 0, about 1.09 at k = 2 and 25 at k = 4.
  return std::pow(k / (n - 1.0), 8) * (beta * 25 - beta) + beta;
}

std::domain_error noLabelDrawn(std::size_t x, std::size_t y, double beta, double gamma)
{
  std::ostringstream text;
  text << "no label can be drawn at pixel (" << x << ", " << y << "): every class's weight exp(Y - D beta - gamma) "
       << "there is 0 or past the range of a double (beta " << beta << " in this EM iteration, gamma " << gamma
       << "); no label image was written.";
  return std::domain_error(text.str());
}

bool printsProgress(std::uint32_t k, std::uint32_t n)
{
  if (n <= 9)
  {
    return true;
  }
  // Here n / 10 is at least 1, so the modulo is defined. For n = 25 every second iteration prints,
  // and the last one (k = 24) does not.
  return (k + 1) % (n / 10) == 0;
}

void printProgressLine(int numClasses, const double* means, const double* variances)
{
  for (int k = 0; k + 1 < numClasses; ++k)
  {
    std::printf("%.3f %.3f ", means[k], variances[k]);
  }
  if (numClasses > 0)
  {
    std::printf("%.3f %.3f\n", means[numClasses - 1], variances[numClasses - 1]);
  }
  std::fflush(stdout);
}

} // namespace SegmoraEM
