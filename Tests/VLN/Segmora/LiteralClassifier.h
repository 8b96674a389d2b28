// Straightforward per-pixel form of the phase classifier (an exp per pixel,
// class and sweep), kept as the reference the optimised classifier must match
// bit for bit. With guardDegenerate an emptied class keeps its estimates and
// variances are floored at 1e-6; without it an emptied class gets mean and
// variance 0, as the unguarded formula does.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "VLN/Segmora/SegmoraInputs.h"

namespace SegmoraTestReference
{

// Assigns each pixel of a grey image to a class by alternating random label sweeps with new
// estimates of the class means and variances. Grey statistics give the start means and nonzero
// start labels are randomised; each EM iteration then redraws the labels in place and re-estimates
// from how often each class was drawn. The final labels are spread over 0 to 255. One random state
// runs through the start labels and all sweeps, so the number and order of draws decide the
// result.
inline double literalUniform(std::int64_t& state)
{
  // 16807 * state stays below 2^46, so the plain modular form is exact.
  state = (state * 16807) % 2147483647;
  return static_cast<double>(state) / 2147483647.0;
}

// On entry x holds the start labels, of which only zero or nonzero matters; on return it holds the
// result. The class count must lie in 2..16, since post has 16 slots and the last step divides by
// L - 1.
inline void literalClassify(const SegmoraInputs& in, const std::uint8_t* y, std::uint8_t* x,
                            unsigned long W, unsigned long H, bool printProgress,
                            bool guardDegenerate = true, bool* degenerate = nullptr)
{
  if (degenerate)
  {
    *degenerate = false;
  }
  const int L = in.numClasses;
  const std::uint32_t T = in.mpmIterations;
  const std::uint32_t n = in.emIterations;
  const size_t N = static_cast<size_t>(W) * H;
  std::int64_t C = 0, S = 0, Q = 0;
  for (size_t i = 0; i < N; ++i)
  {
    if (y[i] != 0)
    {
      ++C;
      S += y[i];
      Q += static_cast<std::int64_t>(y[i]) * y[i];
    }
  }
  const double mean = static_cast<double>(S) / C;
  const double variance = (static_cast<double>(Q) - S * mean) / C;
  const double sigma = std::sqrt(variance);
  std::vector<double> m(L), v(L, 20.0), g(L, in.gamma), Nk(L);
  const int h = L / 2;
  if (L % 2 == 1)
  {
    m[h] = mean;
    for (int j = 1; j <= h; ++j)
    {
      m[h + j] = (j * sigma) * 0.5 + mean;
      m[h - j] = (j * sigma) * (-0.5) + mean;
    }
  }
  else
  {
    // No class sits on the mean here: with L = 4, mean 100 and sigma 20, h is 2 and the means
    // become 80, 90, 110, 120.
    for (int j = 1; j <= h; ++j)
    {
      m[h - 1 + j] = (j * sigma) * 0.5 + mean;
      m[h - j] = (j * sigma) * (-0.5) + mean;
    }
  }
  std::vector<std::vector<double>> P(L, std::vector<double>(N)), Y(L, std::vector<double>(N));
  std::int64_t rng = 6157;
  for (size_t i = 0; i < N; ++i)
  {
    if (x[i] != 0)
    {
      // The draw lies strictly between 0 and 1, so this gives 0 to L. Label L matches no class and
      // counts as a differing neighbour until its pixel is redrawn.
      x[i] = static_cast<std::uint8_t>(static_cast<int>(literalUniform(rng) * (L + 1)));
    }
  }
  for (std::uint32_t it = 0; it < n; ++it)
  {
    const double beta =
        n == 1 ? in.beta : std::pow(it / (n - 1.0), 8) * (in.beta * 25 - in.beta) + in.beta;
    std::vector<double> c(L), d(L);
    for (int k = 0; k < L; ++k)
    {
      c[k] = -std::log(std::sqrt(v[k]) * 2.5066282746310002);
      d[k] = v[k] * -2.0;
    }
    for (size_t i = 0; i < N; ++i)
    {
      for (int k = 0; k < L; ++k)
      {
        P[k][i] = 0;
        Y[k][i] = (y[i] - m[k]) * (y[i] - m[k]) / d[k] + c[k];
      }
    }
    for (std::uint32_t t = 0; t < T; ++t)
    {
      // Labels change in place, so a pixel already sees the new labels of the neighbours above it
      // and to its left.
      for (unsigned long row = 0; row < H; ++row)
      {
        for (unsigned long col = 0; col < W; ++col)
        {
          const size_t i = row * W + col;
          double post[16];
          double u = 0;
          for (int k = 0; k < L; ++k)
          {
            // Neighbours outside the image are skipped, so a corner pixel counts at most three.
            int D = 0;
            for (int dr = -1; dr <= 1; ++dr)
            {
              for (int dc = -1; dc <= 1; ++dc)
              {
                const long rr = static_cast<long>(row) + dr;
                const long cc = static_cast<long>(col) + dc;
                if ((dr == 0 && dc == 0) || rr < 0 || cc < 0 || rr >= static_cast<long>(H) ||
                    cc >= static_cast<long>(W))
                {
                  continue;
                }
                if (x[rr * W + cc] != k)
                {
                  ++D;
                }
              }
            }
            post[k] = std::exp(Y[k][i] - D * beta - g[k]);
            u += post[k];
          }
          const double r = literalUniform(rng);
          double s = 0;
          for (int k = 0; k < L; ++k)
          {
            // With shares 0.2, 0.5 and 0.3 a draw of 0.6 picks class 1. A draw exactly on a
            // boundary counts for both classes, and the later one keeps the label.
            const bool above = r >= s;
            s += post[k] / u;
            if (above && r <= s)
            {
              x[i] = static_cast<std::uint8_t>(k);
              P[k][i] += 1;
            }
          }
        }
      }
    }
    for (int k = 0; k < L; ++k)
    {
      for (size_t i = 0; i < N; ++i)
      {
        P[k][i] /= static_cast<double>(T);
      }
    }
    for (int k = 0; k < L; ++k)
    {
      double sumP = 0, sumM = 0, sumV = 0;
      for (size_t i = 0; i < N; ++i)
      {
        // Zero pixels are labelled by the sweeps but carry no weight in the estimates.
        if (y[i] != 0)
        {
          sumP += P[k][i];
          sumM += P[k][i] * y[i];
        }
      }
      if (sumP != 0)
      {
        const double mk = sumM / sumP;
        for (size_t i = 0; i < N; ++i)
        {
          if (y[i] != 0)
          {
            sumV += (y[i] - mk) * (y[i] - mk) * P[k][i];
          }
        }
        m[k] = mk;
        v[k] = sumV / sumP;
      }
      // Tested before the floor below, so the flag reports the same condition in either mode; the
      // negated comparison also catches NaN.
      if (degenerate && (sumP == 0 || !(v[k] >= 1e-6)))
      {
        *degenerate = true;
      }
      if (sumP == 0 && !guardDegenerate)
      {
        m[k] = 0;
        v[k] = 0;
      }
      if (guardDegenerate && !(v[k] >= 1e-6))
      {
        v[k] = 1e-6;
      }
    }
    // Testing n <= 9 first avoids a remainder by n / 10 = 0. With n = 25 every second iteration
    // prints.
    if (printProgress && (n <= 9 || (it + 1) % (n / 10) == 0))
    {
      for (int k = 0; k < L; ++k)
      {
        std::printf(k + 1 < L ? "%.3f %.3f " : "%.3f %.3f\n", m[k], v[k]);
      }
      std::fflush(stdout);
    }
  }
  for (size_t i = 0; i < N; ++i)
  {
    if (x[i] != 0)
    {
      x[i] = static_cast<std::uint8_t>(x[i] * 255 / (L - 1));
    }
  }
}

} // namespace SegmoraTestReference
