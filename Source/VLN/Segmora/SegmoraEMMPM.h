// Phase classifier: every pixel of a grey image is given one of L classes,
// each class a Gaussian over grey levels, the labels a Markov random field on
// the 8-neighbourhood. EM iterations re-estimate the class means and variances
// from marginal probabilities that MPM (Gibbs) sweeps count.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "VLN/Segmora/SegmoraInputs.h"
#include "VLN/Segmora/SegmoraThreadParameters.h"
#include "VLN/Segmora/VLNSegmentationData.h"
#include "VLN/SliceModel/VLNMosaic.h"

// Process-wide verbose flag; the command line sets it, the classifier prints
// its progress lines when it is set.
extern bool _debug;

// State of the pseudo-random generator.
typedef std::int64_t Random;

namespace SegmoraEM
{

// Capacity of every per-class table.
constexpr int MaxClasses = 16;
// Lower bound of every class variance: a zero variance would turn every
// posterior into NaN and freeze the run.
constexpr double MinimumVariance = 1e-6;
// Every run starts the generator here, so runs are reproducible.
constexpr Random Seed = 6157;
constexpr double SqrtTwoPi = 2.5066282746310002;
// A pixel has 0..8 neighbours that disagree with a class.
constexpr int NeighbourCounts = 9;
constexpr int GreyLevels = 256;

// Park-Miller minimal standard generator, Schrage's decomposition; returns
// the new state divided by 2^31 - 1.
inline double nextUniform(Random& state)
{
  const Random hi = state / 127773;
  const Random lo = state - hi * 127773;
  state = 16807 * lo - 2836 * hi;
  if (state <= 0)
  {
    state += 2147483647;
  }
  return static_cast<double>(state) / 2147483647.0;
}

// Class means spread around the image mean in steps of half a standard
// deviation, variance 20 and the given gamma for every class.
void initialClassParameters(int numClasses, double mean, double sigma, double gamma,
                            double* means, double* variances, double* gammas);

// The field weight of EM iteration k of n: beta at the start, 25 beta at the
// end, rising with the eighth power. A single iteration uses beta.
double annealedBeta(double beta, std::uint32_t k, std::uint32_t n);

// The error of a nonzero pixel at which no label can be drawn: every class's
// weight exp(Y - D beta - gamma) there is 0, infinite or NaN, so the draw's
// probabilities are 0/0 and the pixel would keep the label it had (at first
// one given at random). Large values of beta or gamma do that (the exponent
// leaves the range of a double), and the label image would be noise; the run
// stops instead.
std::domain_error noLabelDrawn(std::size_t x, std::size_t y, double beta, double gamma);

// True when EM iteration k (counted from 0) of n prints its progress line.
bool printsProgress(std::uint32_t k, std::uint32_t n);

// Prints the means and variances of the classes as one line on standard output.
void printProgressLine(int numClasses, const double* means, const double* variances);

// An array of n elements of elementSize bytes for a per-class image (contents
// undefined), on huge pages where the system offers them: first touching
// hundreds of megabytes page by page costs more than the sweeps. Throws
// std::bad_alloc.
void* allocateClassArray(std::size_t n, std::size_t elementSize);
void freeClassArray(void* p);

struct ClassArrayDeleter
{
  void operator()(void* p) const { freeClassArray(p); }
};
template <typename Count>
using CountArray = std::unique_ptr<Count[], ClassArrayDeleter>;

// A pixel's count of a class grows by at most one per sweep, so a count type
// holds every count of a run of `sweeps` sweeps when it holds `sweeps`.
template <typename Count>
inline bool countHolds(std::uint32_t sweeps)
{
  return sweeps <= std::numeric_limits<Count>::max();
}

// The marginal probability of a count of MPM draws: count / T, computed as
// the division of the two as doubles (the count as a double is exact), so it
// is the very value that a per-pixel double of the count divided by T holds.
// For 8- and 16-bit counts every value 0..T is kept in a table.
template <typename Count>
class Marginals
{
public:
  explicit Marginals(std::uint32_t sweeps) : m_Sweeps(static_cast<double>(sweeps))
  {
    if constexpr (UsesTable)
    {
      m_Table.resize(static_cast<std::size_t>(sweeps) + 1);
      for (std::size_t c = 0; c < m_Table.size(); ++c)
      {
        m_Table[c] = static_cast<double>(c) / m_Sweeps;
      }
    }
  }
  double operator()(Count count) const
  {
    if constexpr (UsesTable)
    {
      return m_Table[count];
    }
    return static_cast<double>(count) / m_Sweeps;
  }

private:
  static constexpr bool UsesTable = sizeof(Count) <= 2;
  double m_Sweeps;
  std::vector<double> m_Table;
};

inline bool validClassCount(int numClasses)
{
  return numClasses >= 2 && numClasses <= MaxClasses;
}

// The weight exp(Y - D * beta - gamma) of each class at each grey level and count D
// of disagreeing neighbours, Y the log of the class's normal density at the grey
// level: weights[(grey * L + class) * NeighbourCounts + D]. A pixel's weight depends
// only on these, so the 256 x L x 9 of them are computed once per set of sweeps with
// exactly the expression a pixel would use: the sweeps do no exp and give the same
// bits as evaluating it per pixel.
std::vector<double> drawWeights(int numClasses, const double* means, const double* variances, double beta,
                                const double* gamma);

// What a neighbour of each label adds to the count of agreeing neighbours: the
// counts of every class in 4-bit fields of one word (8 neighbours at most, 16
// classes at most). Labels outside 0..L-1 agree with no class and add nothing.
void neighbourIncrements(int numClasses, std::uint64_t increment[256]);

// The neighbourIncrements of the neighbours of a pixel of a W x H label image
// summed, for a pixel at the border, where some of the eight lie outside; their
// number in `neighbours`.
template <typename LabelPixel>
std::uint64_t borderNeighbourCounts(const LabelPixel* labels, const std::uint64_t increment[256], std::size_t row,
                                    std::size_t col, std::size_t W, std::size_t H, int& neighbours)
{
  std::uint64_t counts = 0;
  neighbours = 0;
  for (int dr = -1; dr <= 1; ++dr)
  {
    if ((dr < 0 && row == 0) || (dr > 0 && row + 1 >= H))
    {
      continue;
    }
    for (int dc = -1; dc <= 1; ++dc)
    {
      if ((dr == 0 && dc == 0) || (dc < 0 && col == 0) || (dc > 0 && col + 1 >= W))
      {
        continue;
      }
      const std::size_t j = (row + dr) * W + (col + dc);
      counts += increment[labels[j]];
      ++neighbours;
    }
  }
  return counts;
}

} // namespace SegmoraEM

// One set of MPM sweeps with the field weight beta. Counts in C[k][i] how many
// of the T sweeps drew class k at pixel i (the marginal probability is that
// count divided by T, see Marginals); updates the labels in place and advances
// rng. Count must hold T (countHolds), else std::length_error is thrown before
// anything is touched. The sweeps take every weight from drawWeights' table.
template <typename InputPixel, typename LabelPixel, typename Count>
void mpm(std::shared_ptr<SegmoraThreadParameters> params, InputPixel* input, LabelPixel* labels, Count** C,
         double beta, double* gamma, double* means, double* variances, unsigned long width, unsigned long height,
         Random& rng)
{
  static_assert(sizeof(InputPixel) == 1 && std::is_unsigned<InputPixel>::value,
                "the grey input is an 8-bit image");
  static_assert(sizeof(LabelPixel) == 1 && std::is_unsigned<LabelPixel>::value,
                "the label image is an 8-bit image");
  static_assert(std::is_integral<Count>::value && std::is_unsigned<Count>::value,
                "draws are counted in unsigned integers");
  using SegmoraEM::NeighbourCounts;

  if (!params || !params->inputs)
  {
    return;
  }
  const int L = params->inputs->numClasses;
  const std::uint32_t T = params->inputs->mpmIterations;
  if (!SegmoraEM::validClassCount(L) || T == 0 || width == 0 || height == 0)
  {
    return;
  }
  if (!SegmoraEM::countHolds<Count>(T))
  {
    throw std::length_error("the draw counts cannot hold " + std::to_string(T) + " MPM sweeps");
  }
  const std::size_t W = width;
  const std::size_t H = height;
  const std::size_t N = W * H;

  for (int k = 0; k < L; ++k)
  {
    std::memset(C[k], 0, N * sizeof(Count));
  }
  const std::vector<double> weights = SegmoraEM::drawWeights(L, means, variances, beta, gamma);
  std::uint64_t increment[256];
  SegmoraEM::neighbourIncrements(L, increment);

  auto drawLabel = [&](std::size_t i, std::uint64_t counts, int neighbours) {
    const double* w = &weights[static_cast<std::size_t>(input[i]) * L * NeighbourCounts];
    double post[SegmoraEM::MaxClasses];
    double u = 0.0;
    for (int k = 0; k < L; ++k)
    {
      const int D = neighbours - static_cast<int>((counts >> (4 * k)) & 15u);
      post[k] = w[k * NeighbourCounts + D];
      u += post[k];
    }
    // A pixel of the zero background, which the estimates leave out, may
    // fit no class once the variances are small; it keeps its label.
    if (!(u > 0.0 && u <= std::numeric_limits<double>::max()) && input[i] != 0)
    {
      throw SegmoraEM::noLabelDrawn(i % W, i / W, beta, gamma[0]);
    }
    const double r = SegmoraEM::nextUniform(rng);
    double s = 0.0;
    for (int k = 0; k < L; ++k)
    {
      const bool above = r >= s;
      s += post[k] / u;
      if (above && r <= s)
      {
        labels[i] = static_cast<LabelPixel>(k);
        ++C[k][i];
        // s never decreases, so no later class can be taken unless r sits
        // exactly on this boundary.
        if (r < s)
        {
          break;
        }
      }
    }
  };

  auto drawBorderLabel = [&](std::size_t row, std::size_t col) {
    int neighbours = 0;
    const std::uint64_t counts = SegmoraEM::borderNeighbourCounts(labels, increment, row, col, W, H, neighbours);
    drawLabel(row * W + col, counts, neighbours);
  };

  for (std::uint32_t t = 0; t < T; ++t)
  {
    for (std::size_t row = 0; row < H; ++row)
    {
      if (row == 0 || row + 1 == H || W < 3)
      {
        for (std::size_t col = 0; col < W; ++col)
        {
          drawBorderLabel(row, col);
        }
        continue;
      }
      drawBorderLabel(row, 0);
      const LabelPixel* up = labels + (row - 1) * W;
      const LabelPixel* here = labels + row * W;
      const LabelPixel* down = labels + (row + 1) * W;
      for (std::size_t col = 1; col + 1 < W; ++col)
      {
        const std::uint64_t counts = increment[up[col - 1]] + increment[up[col]] +
                                     increment[up[col + 1]] + increment[here[col - 1]] +
                                     increment[here[col + 1]] + increment[down[col - 1]] +
                                     increment[down[col]] + increment[down[col + 1]];
        drawLabel(row * W + col, counts, 8);
      }
      drawBorderLabel(row, W - 1);
    }
  }
}

namespace SegmoraEM
{

// The classification from the start values on, with the draws counted in
// Count (which must hold the sweeps of one EM iteration): initial labels,
// annealed EM iterations of MPM sweeps and re-estimation, final scaling.
template <typename Count, typename InputPixel, typename LabelPixel>
void classifyFromStartValues(std::shared_ptr<SegmoraThreadParameters> params, InputPixel* input,
                             LabelPixel* labels, unsigned long width, unsigned long height, double* means,
                             double* variances, double* gammas)
{
  const SegmoraInputs& in = *params->inputs;
  const int L = in.numClasses;
  const std::uint32_t n = in.emIterations;
  const std::size_t N = static_cast<std::size_t>(width) * height;

  std::vector<CountArray<Count>> countStore;
  Count* C[MaxClasses];
  for (int k = 0; k < L; ++k)
  {
    countStore.emplace_back(static_cast<Count*>(allocateClassArray(N, sizeof(Count))));
    C[k] = countStore.back().get();
  }
  const Marginals<Count> marginal(in.mpmIterations);

  Random rng = Seed;
  for (std::size_t i = 0; i < N; ++i)
  {
    if (labels[i] != 0)
    {
      const double r = nextUniform(rng);
      labels[i] = static_cast<LabelPixel>(static_cast<int>(r * (L + 1)));
    }
  }

  std::vector<double> schedule(n);
  for (std::uint32_t k = 0; k < n; ++k)
  {
    schedule[k] = annealedBeta(in.beta, k, n);
  }

  for (std::uint32_t iter = 0; iter < n; ++iter)
  {
    ::mpm(params, input, labels, C, schedule[iter], gammas, means, variances, width, height, rng);

    for (int k = 0; k < L; ++k)
    {
      const Count* ck = C[k];
      double probabilitySum = 0.0;
      double weightedSum = 0.0;
      for (std::size_t i = 0; i < N; ++i)
      {
        if (input[i] != 0)
        {
          const double p = marginal(ck[i]);
          probabilitySum += p;
          weightedSum += p * input[i];
        }
      }
      // A class that drew no pixel keeps its previous estimates.
      if (probabilitySum != 0.0)
      {
        const double m = weightedSum / probabilitySum;
        double spread = 0.0;
        for (std::size_t i = 0; i < N; ++i)
        {
          if (input[i] != 0)
          {
            const double diff = input[i] - m;
            spread += diff * diff * marginal(ck[i]);
          }
        }
        means[k] = m;
        variances[k] = spread / probabilitySum;
      }
      if (!(variances[k] >= MinimumVariance))
      {
        variances[k] = MinimumVariance;
      }
    }

    if (_debug && printsProgress(iter, n))
    {
      printProgressLine(L, means, variances);
    }
  }

  for (std::size_t i = 0; i < N; ++i)
  {
    if (labels[i] != 0)
    {
      labels[i] = static_cast<LabelPixel>(static_cast<int>(labels[i]) * 255 / (L - 1));
    }
  }
}

} // namespace SegmoraEM

// The whole classification of a width x height image; execute() below takes
// the size from the segmentation record. The MPM draws of a pixel and class
// are counted in the narrowest unsigned type that holds the number of sweeps
// (8 bits up to 255 sweeps, 16 bits up to 65535, else 32 bits).
template <typename InputPixel, typename LabelPixel>
void executeWithSize(std::shared_ptr<SegmoraThreadParameters> params, InputPixel* input,
                     LabelPixel* labels, unsigned long width, unsigned long height)
{
  if (!params || !params->inputs || !input || !labels)
  {
    return;
  }
  const SegmoraInputs& in = *params->inputs;
  const int L = in.numClasses;
  const std::uint32_t T = in.mpmIterations;
  // The fixed tables hold 16 classes and zero sweeps would leave 0/0 marginals.
  if (!SegmoraEM::validClassCount(L) || T == 0)
  {
    return;
  }
  const std::size_t N = static_cast<std::size_t>(width) * height;

  std::int64_t count = 0;
  std::int64_t sum = 0;
  std::int64_t sumSquares = 0;
  for (std::size_t i = 0; i < N; ++i)
  {
    const std::int64_t y = input[i];
    if (y != 0)
    {
      ++count;
      sum += y;
      sumSquares += y * y;
    }
  }
  // Without a nonzero pixel there are no statistics to start from.
  if (count == 0)
  {
    return;
  }
  const double mean = static_cast<double>(sum) / static_cast<double>(count);
  const double variance =
      (static_cast<double>(sumSquares) - static_cast<double>(sum) * mean) / static_cast<double>(count);
  const double sigma = std::sqrt(variance);

  double means[SegmoraEM::MaxClasses];
  double variances[SegmoraEM::MaxClasses];
  double gammas[SegmoraEM::MaxClasses];
  SegmoraEM::initialClassParameters(L, mean, sigma, in.gamma, means, variances, gammas);

  if (SegmoraEM::countHolds<std::uint8_t>(T))
  {
    SegmoraEM::classifyFromStartValues<std::uint8_t>(params, input, labels, width, height, means, variances,
                                                      gammas);
  }
  else if (SegmoraEM::countHolds<std::uint16_t>(T))
  {
    SegmoraEM::classifyFromStartValues<std::uint16_t>(params, input, labels, width, height, means, variances,
                                                       gammas);
  }
  else
  {
    SegmoraEM::classifyFromStartValues<std::uint32_t>(params, input, labels, width, height, means, variances,
                                                       gammas);
  }
}

// The whole classification of the record's images: input is the grey image
// and labels the label image of params->segmentationData, whose input mosaic
// gives the size. Nothing happens without a record, or with a class count
// outside 2..16, zero sweeps or no nonzero input pixel.
template <typename InputPixel, typename LabelPixel>
void execute(std::shared_ptr<SegmoraThreadParameters> params, InputPixel* input, LabelPixel* labels)
{
  if (!params || !params->segmentationData || !params->segmentationData->inputMosaic)
  {
    return;
  }
  const VLNMosaic& mosaic = *params->segmentationData->inputMosaic;
  if (mosaic.imagePixelSize[0] <= 0 || mosaic.imagePixelSize[1] <= 0)
  {
    return;
  }
  executeWithSize(params, input, labels, static_cast<unsigned long>(mosaic.imagePixelSize[0]),
                  static_cast<unsigned long>(mosaic.imagePixelSize[1]));
}
