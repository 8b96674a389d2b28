// The registration of one tile pair: the overlap as taken, and the parts of
// the registration taken in turn.
#include "VLN/Seamweld/SeamweldRegistration.h"

#include "VLN/Seamweld/SeamweldPlacement.h"

#include <itkBSplineInterpolateImageFunction.h>
#include <itkImageRegistrationMethod.h>
#include <itkLinearInterpolateImageFunction.h>
#include <itkWindowedSincInterpolateImageFunction.h>
#include <itkMeanSquaresImageToImageMetric.h>
#include <itkRegularStepGradientDescentOptimizer.h>
#include <itkTranslationTransform.h>

#include <itkDataObject.h>
#include <itkMultiThreaderBase.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "VLN/SliceModel/VLNFirstUse.h"
#include "VLN/SliceModel/VLNOnThreads.h"
#include "VLN/SliceModel/VLNThreadShares.h"

namespace SeamweldRegistration
{

unsigned int workUnitsFor(int workers)
{
  return VLNThreadShares::now<itk::MultiThreaderBase>(workers).perRegistration;
}

void prepareToolkit()
{
  VLNCreateEachOnce<itk::MeanSquaresImageToImageMetric<FloatImageType, FloatImageType>,
                    itk::TranslationTransform<double, 2>, itk::RegularStepGradientDescentOptimizer,
                    itk::LinearInterpolateImageFunction<FloatImageType, double>,
                    itk::BSplineInterpolateImageFunction<FloatImageType, double, double>,
                    itk::WindowedSincInterpolateImageFunction<FloatImageType, 3, itk::Function::LanczosWindowFunction<3>>,
                    itk::ImageRegistrationMethod<FloatImageType, FloatImageType>, ImageType,
                    FloatImageType>(
    [] { itk::DataObject::GetGlobalReleaseDataFlag(); });
}

namespace
{

// A quotient of microns by the spacing, truncated toward zero as the stored
// pixel grid expects; false when it is no number or lies past the range of
// pixel indices a tile can have.
bool truncatedPixels(double microns, double spacing, long& out)
{
  const double q = microns / spacing;
  const double most = static_cast<double>(std::numeric_limits<int32_t>::max());
  if (!std::isfinite(q) || q > most || q < -most) { return false; }
  out = static_cast<long>(q);
  return true;
}

} // namespace

Overlap computeOverlap(double P, double Q, double R, double S, double spacing, int width,
                       int height)
{
  return computeOverlap(P, Q, R, S, spacing, spacing, width, height);
}

Overlap computeOverlap(double P, double Q, double R, double S, double spacingX, double spacingY,
                       int width, int height)
{
  Overlap o;
  const double sx = spacingX;
  const double sy = spacingY;
  const double U = width * sx;
  const double H = height * sy;
  // A position or spacing that is no number compares false with everything
  // and would pass the tests below.
  if (!(std::isfinite(P) && std::isfinite(Q) && std::isfinite(R) && std::isfinite(S) &&
        std::isfinite(sx) && sx > 0.0 && std::isfinite(sy) && sy > 0.0 && std::isfinite(U) &&
        std::isfinite(H)))
  {
    o.grid = false;
    return o;
  }
  // Touching edges count as overlapping.
  if (R > P + U || P > R + U || S > Q + H || Q > S + H)
  {
    return o;
  }
  o.x0 = std::max(P, R);
  o.y0 = std::max(Q, S);
  o.x1 = std::min(P + U, R + U);
  o.y1 = std::min(Q + H, S + H);
  if (!(truncatedPixels(o.x0 - P, sx, o.fixedStart[0]) && truncatedPixels(o.y0 - Q, sy, o.fixedStart[1]) &&
        truncatedPixels(o.x1 - o.x0, sx, o.size[0]) && truncatedPixels(o.y1 - o.y0, sy, o.size[1]) &&
        truncatedPixels(o.x0 - R, sx, o.movingStart[0]) && truncatedPixels(o.y0 - S, sy, o.movingStart[1])))
  {
    return Overlap{false, false};
  }
  o.overlaps = true;
  return o;
}

namespace
{

// The tiles of one pair as the refinements read them, and how every
// refinement of the pair is run.
struct Pair
{
  Pixels fixedTile, movingTile;
  double sx = 1.0, sy = 1.0;
  // The moving tile's origin as taken, in pixels of the fixed tile.
  double o[2] = {0.0, 0.0};
  Noise fixedNoise, movingNoise;
  const Refiner* refiner = nullptr;
  // The finer run resamples the moving overlap for linear interpolation.
  bool upsampleFine = true;
  // Every run on the narrower smoothing.
  bool narrow = false;
  // The threads the pair's own steps may take: the registration's work units.
  unsigned threads = 1;
  // The deviation of a pixel's difference between the tiles' noise, from the
  // medians, which a photograph's detail leaves alone.
  double differenceNoise() const { return std::hypot(fixedNoise.median, movingNoise.median); }
};

// One refinement: the overlap with the moving tile's origin at whole pixel u
// of the fixed tile (taken: at the overlap as taken), brought to one
// brightness, smoothed and registered from translation `from` (microns).
struct Refinement
{
  Refined run;
  Regions regions;
  Crop fixedCrop, movingCrop;
  FloatImageType::Pointer fixedSmooth;
  bool fine = false;
  bool narrow = false;
  // Whether the overlaps lost their local means (tiles of unlike
  // brightness), and the moving overlap's scale against the raw tile, which
  // its noise takes too.
  bool flattened = false;
  double gain = 1.0;
};

struct Half
{
  int half = -1;  // 0 or 1: only that half of the overlap along axis `axis`
  int axis = 0;
};

Refinement refine(const Pair& p, const long u[2], const long (*taken)[2], const double from[2], bool fine,
                  Brightness brightness, Half half = Half())
{
  Refinement out;
  out.fine = fine && p.upsampleFine;
  out.narrow = fine || p.narrow;
  out.regions = regionsAt(p.fixedTile, p.movingTile, u, taken, half.half, half.axis);
  const Regions& r = out.regions;
  Plane fixedPlane, movingPlane;
  out.flattened = flattenedPlanes(p.fixedTile, p.movingTile, r.fixedCore, r.movingCore, r.coreSize, kEdgePixels + 2,
                                  brightness, p.differenceNoise(), fixedPlane, movingPlane, out.gain);
  out.fixedCrop = fixedPlane.crop(r.fixedStart, r.size);
  out.movingCrop = movingPlane.crop(r.marginStart, r.marginSize);
  // Both smoothed alike, so that the noise of the tiles does not pull the
  // optimizer toward the half-pixel shifts where linear interpolation
  // averages it away.
  FloatImageType::Pointer movingSmooth;
  VLNOnThreads(2, p.threads, [&](std::size_t k) {
    if (k == 0) { out.fixedSmooth = smoothedRegion(fixedPlane, r.fixedStart, r.size, r.fixedCore, r.coreSize, out.narrow); }
    else { movingSmooth = smoothedRegion(movingPlane, r.marginStart, r.marginSize, r.movingCore, r.coreSize, out.narrow); }
  });
  if (out.fine) { movingSmooth = upsampled(movingSmooth, kFineUpsampling); }
  out.run = p.refiner->run(out.fixedSmooth, movingSmooth, from);
  return out;
}

// The expected error of where a refinement ended (pixels).
double uncertaintyOf(const Pair& p, const Refinement& r)
{
  if (!r.run.ok) { return std::numeric_limits<double>::infinity(); }
  return uncertaintyAt(r.fixedCrop.view(), r.movingCrop.view(), r.fixedSmooth, r.narrow, r.fine, r.run.found,
                       p.movingNoise.median * r.gain);
}

// How far apart two translations (microns) lie, in pixels (the larger axis).
double apart(const Pair& p, const double a[2], const double b[2])
{
  return std::max(std::fabs(a[0] - b[0]) / p.sx, std::fabs(a[1] - b[1]) / p.sy);
}

// The whole pixel of the fixed tile nearest to where translation t (microns)
// puts the moving tile's origin.
void wholeShift(const Pair& p, const double t[2], long shift[2])
{
  shift[0] = std::lround(p.o[0] - t[0] / p.sx);
  shift[1] = std::lround(p.o[1] - t[1] / p.sy);
}

// Where translation t (microns) puts the moving tile's origin, in pixels of the fixed tile.
void originAt(const Pair& p, const double t[2], double u[2])
{
  u[0] = p.o[0] - t[0] / p.sx;
  u[1] = p.o[1] - t[1] / p.sy;
}

// The share of each overlap's variance that is not the tile's noise: what
// the correlation of a match comes to under that noise.
double expectedCorrelation(const Pair& p, const Refinement& done)
{
  const Regions& r = done.regions;
  const long movingSize[2] = {r.marginSize[0], r.marginSize[1]};
  double vf = spreadOf(p.fixedTile, r.fixedStart, r.size), vm = spreadOf(p.movingTile, r.marginStart, movingSize);
  double nm = p.movingNoise.mean;
  // Overlaps that lost their local means keep their noise and less of their spread.
  if (done.flattened)
  {
    const Grid<float> f = done.fixedCrop.view(), m = done.movingCrop.view();
    const long fs[2] = {f.nx, f.ny}, ms[2] = {m.nx, m.ny}, zero[2] = {0, 0};
    vf = spreadOf(f, zero, fs);
    vm = spreadOf(m, zero, ms);
    nm *= done.gain;
  }
  const double nf = p.fixedNoise.mean;
  const double sf = vf > 0.0 ? std::max(0.0, 1.0 - nf * nf / (vf * vf)) : 0.0;
  const double sm = vm > 0.0 ? std::max(0.0, 1.0 - nm * nm / (vm * vm)) : 0.0;
  return std::sqrt(sf * sm);
}

} // namespace

Result registerOverlap(const ImageType* fixedImage, const ImageType* movingImage,
                       const Overlap& overlap, unsigned int workUnits, const Options& options)
{
  Result result;
  if (!overlap.grid)
  {
    result.failure = "the tiles' positions as taken and pixel size give no pixel grid";
    return result;
  }
  if (!overlap.overlaps)
  {
    result.failure = "the tiles do not overlap";
    return result;
  }
  if (overlap.size[0] < 1 || overlap.size[1] < 1)
  {
    result.failure = "the overlap is less than one pixel wide";
    return result;
  }
  try
  {
    Pair p;
    p.fixedTile = pixelsOf(fixedImage);
    p.movingTile = pixelsOf(movingImage);
    // An overlap as taken whose pixels one of the tiles lacks (the two sizes
    // disagree with the tiles): nothing of it can be read.
    for (int a = 0; a < 2; ++a)
    {
      const long fixedSize = a == 0 ? p.fixedTile.nx : p.fixedTile.ny;
      const long movingSize = a == 0 ? p.movingTile.nx : p.movingTile.ny;
      if (overlap.fixedStart[a] < 0 || overlap.movingStart[a] < 0 || overlap.fixedStart[a] + overlap.size[a] > fixedSize ||
          overlap.movingStart[a] + overlap.size[a] > movingSize)
      {
        result.failure = "the overlap as taken lies outside the tiles' pixels";
        return result;
      }
    }
    // Nothing to register where either tile is flat over the overlap as taken.
    {
      const double spreads[2] = {spreadOf(p.fixedTile, overlap.fixedStart, overlap.size),
                                 spreadOf(p.movingTile, overlap.movingStart, overlap.size)};
      for (int k = 0; k < 2; ++k)
      {
        if (spreads[k] >= kLeastContrast) { continue; }
        result.featureless = k + 1;
        result.contrast = spreads[k];
        result.failure = std::string("the ") + (k == 0 ? "fixed" : "moving") +
                         " tile has no structure where the tiles overlap (grey values spread by " +
                         figure(spreads[k]) + ")";
        return result;
      }
    }

    // The correlation at every shift that keeps the least overlap. Fine
    // detail gives mean squares a basin of a few pixels, and a stage error of
    // more leaves the optimizer in a neighbouring minimum: it starts from the
    // peak instead.
    p.sx = p.fixedTile.sx;
    p.sy = p.fixedTile.sy;
    p.o[0] = (p.movingTile.ox - p.fixedTile.ox) / p.sx;
    p.o[1] = (p.movingTile.oy - p.fixedTile.oy) / p.sy;
    p.threads = std::max(1u, workUnits);
    const Peak peak = searchPeak(p.fixedTile, p.movingTile, p.o, overlap.size, p.threads);
    Evidence& e = result.evidence;
    e.leastOverlap[0] = peak.least[0];
    e.leastOverlap[1] = peak.least[1];
    result.trace.block = peak.block;
    if (!peak.found)
    {
      result.failure = "no match: the tiles have no structure at any shift that keeps " +
                       std::to_string(peak.least[0]) + " x " + std::to_string(peak.least[1]) +
                       " pixels of overlap";
      return result;
    }
    e.peak = peak.peak;
    e.second = peak.second;
    e.standOut = peak.standOut;
    e.towardPerfect = peak.towardPerfect;
    e.peakOnEdge = peak.onEdge;
    result.trace.median = peak.median;
    // The translation the peak stands for: the moving tile's origin moved
    // from where it was taken to whole pixel u of the fixed tile.
    const double seed[2] = {(p.o[0] - static_cast<double>(peak.u[0])) * p.sx,
                            (p.o[1] - static_cast<double>(peak.u[1])) * p.sy};
    e.peakAt[0] = seed[0] / p.sx;
    e.peakAt[1] = seed[1] / p.sy;
    const double start[2] = {options.startAtPeak ? seed[0] : 0.0, options.startAtPeak ? seed[1] : 0.0};
    result.trace.start[0] = start[0];
    result.trace.start[1] = start[1];

    RefinerSetup setup;
    setup.maximumStepPixels = options.maximumStepPixels;
    setup.minimumStepPixels = options.minimumStepPixels;
    setup.spacing[0] = p.sx;
    setup.spacing[1] = p.sy;
    setup.workUnits = std::max(1u, workUnits);
    setup.interpolation = options.interpolation;
    p.narrow = options.narrow;
    p.upsampleFine = options.interpolation == Interpolation::linear;
    const Refiner refiner(setup);
    p.refiner = &refiner;
    p.fixedNoise = noiseOf(p.fixedTile, p.threads);
    p.movingNoise = noiseOf(p.movingTile, p.threads);
    const long taken[3][2] = {{overlap.fixedStart[0], overlap.fixedStart[1]},
                              {overlap.movingStart[0], overlap.movingStart[1]},
                              {overlap.size[0], overlap.size[1]}};
    const long(*asTaken)[2] = options.startAtPeak ? nullptr : taken;
    // A refinement the toolkit stopped: the match was not found, and the pair
    // keeps its stage offset like any miss.
    const auto stopped = [&](const Refinement& r) {
      result.failure = "no match: " + r.run.stopped;
      return result;
    };

    Refinement done = refine(p, peak.u, asTaken, start, false, Brightness::raw);
    if (!done.run.ok) { return stopped(done); }
    e.walk = apart(p, done.run.found, seed);
    // Where a smooth overlap's whole-pixel peak lies a pixel or more from the
    // match, the optimizer walks there over the peak's hill, and the crop
    // taken at the peak no longer fits it; where it ran out of iterations, it
    // had not settled. Either way it starts again, from where it ended, on the
    // overlap there: a match is where that second refinement stays.
    if (options.startAtPeak)
    {
      double u[2];
      originAt(p, done.run.found, u);
      const bool onHill = u[0] >= static_cast<double>(peak.hill[0][0]) - 0.5 &&
                          u[0] <= static_cast<double>(peak.hill[0][1]) + 0.5 &&
                          u[1] >= static_cast<double>(peak.hill[1][0]) - 0.5 &&
                          u[1] <= static_cast<double>(peak.hill[1][1]) + 0.5;
      if (startsAgain(e.walk, onHill, done.run.outOfIterations))
      {
        e.startedAgain = true;
        long shift[2];
        wholeShift(p, done.run.found, shift);
        const double from[2] = {done.run.found[0], done.run.found[1]};
        Refinement second = refine(p, shift, nullptr, from, false, Brightness::raw);
        if (!second.run.ok) { return stopped(second); }
        e.walk = apart(p, second.run.found, from);
        second.run.iterations += done.run.iterations;
        done = second;
      }
    }
    // The tiles are compared as they are, and their brightness is judged
    // where that ended: at the correlation peak a smooth overlap's local means
    // differ with the shift that remains, however alike the tiles' brightness.
    // Where it differs, the pair is registered again on overlaps brought to
    // one brightness, from where that ended if it stayed by the peak.
    result.trace.rawFound[0] = done.run.found[0];
    result.trace.rawFound[1] = done.run.found[1];
    if (!asTaken)
    {
      long shift[2];
      wholeShift(p, done.run.found, shift);
      const Regions r = regionsAt(p.fixedTile, p.movingTile, shift, nullptr, -1, 0);
      Plane fixedPlane, movingPlane;
      double gain = 1.0, u[2];
      originAt(p, done.run.found, u);
      const double remainder[2] = {u[0] - static_cast<double>(shift[0]), u[1] - static_cast<double>(shift[1])};
      if (flattenedPlanes(p.fixedTile, p.movingTile, r.fixedCore, r.movingCore, r.coreSize, 0, Brightness::fitted,
                          p.differenceNoise(), fixedPlane, movingPlane, gain, remainder))
      {
        const bool near = apart(p, done.run.found, seed) <= kMostRefinementPixels;
        const double from[2] = {near ? done.run.found[0] : seed[0], near ? done.run.found[1] : seed[1]};
        Refinement matched = refine(p, near ? shift : peak.u, nullptr, from, false, Brightness::matched);
        if (!matched.run.ok) { return stopped(matched); }
        e.walk = apart(p, matched.run.found, seed);
        e.startedAgain = false;
        matched.run.iterations += done.run.iterations;
        done = matched;
      }
    }
    // Overlaps that lost their local means lost them as the whole-pixel shift
    // they were cut at had them, which holds the refinement a little toward
    // that shift: one that ends nearer another shift is taken once more on the
    // overlap there (a pair of a photograph started 1.2 px off stayed 1.06 px off).
    if (done.flattened && !asTaken)
    {
      long shift[2];
      wholeShift(p, done.run.found, shift);
      const Regions& r = done.regions;
      if (shift[0] != r.fixedCore[0] - r.movingCore[0] || shift[1] != r.fixedCore[1] - r.movingCore[1])
      {
        Refinement settled = refine(p, shift, nullptr, done.run.found, false, Brightness::matched);
        if (settled.run.ok && settled.flattened)
        {
          settled.run.iterations += done.run.iterations;
          done = settled;
        }
      }
    }
    e.outOfIterations = done.run.outOfIterations;
    e.uncertainty = uncertaintyOf(p, done);
    // Placed less exactly than a match must be, the pair is registered once
    // more on the finer detail, from where it ended.
    if (options.finerRun && (options.polish || wantsFineRun(e.uncertainty)))
    {
      long shift[2];
      wholeShift(p, done.run.found, shift);
      Refinement fine = refine(p, shift, asTaken, done.run.found, true, done.flattened ? Brightness::matched : Brightness::raw);
      // A fine registration the toolkit stops leaves the first one's translation.
      if (fine.run.ok)
      {
        Trace& t = result.trace;
        t.fineWalk = apart(p, fine.run.found, done.run.found);
        t.fineFound[0] = fine.run.found[0];
        t.fineFound[1] = fine.run.found[1];
        t.fineUncertainty = fine.run.outOfIterations ? std::numeric_limits<double>::infinity() : uncertaintyOf(p, fine);
        if (options.polish ? std::isfinite(t.fineUncertainty) : takesFineRun(t.fineWalk, e.uncertainty, t.fineUncertainty))
        {
          fine.run.iterations += done.run.iterations;
          done = fine;
          e.uncertainty = t.fineUncertainty;
          e.fine = true;
        }
      }
    }
    const double* found = done.run.found;
    result.trace.found[0] = found[0];
    result.trace.found[1] = found[1];
    result.iterations = done.run.iterations;
    result.bestValue = done.run.value;
    e.correlation = correlationAt(done.fixedCrop.view(), done.movingCrop.view(), found);
    // Where the detail places the pair only roughly, or where the overlaps
    // lost their local means, the two halves of the overlap along its length,
    // each registered on its own from where the whole ended, must end close
    // together: they share no noise, so that how far apart they end shows what
    // error the whole may have, whatever its cause. A half the toolkit cannot
    // register gives no check.
    e.flattened = done.flattened;
    if (options.halves && wantsHalves(e.uncertainty, done.flattened))
    {
      long shift[2];
      wholeShift(p, found, shift);
      Half half;
      half.axis = done.regions.size[0] >= done.regions.size[1] ? 0 : 1;
      half.half = 0;
      const Brightness brightness = done.flattened ? Brightness::matched : Brightness::raw;
      const Refinement first = refine(p, shift, asTaken, found, false, brightness, half);
      half.half = 1;
      const Refinement second = refine(p, shift, asTaken, found, false, brightness, half);
      if (first.run.ok && second.run.ok) { e.halvesApart = apart(p, first.run.found, second.run.found); }
    }
    e.expected = expectedCorrelation(p, done);
    originAt(p, found, e.endedAt);
    e.inPeakBasin = inPeakBasin(peak, e.endedAt);

    const Verdict verdict = judge(e);
    if (!verdict.match)
    {
      result.failure = verdict.reason;
      return result;
    }
    result.ok = true;
    result.translation[0] = found[0];
    result.translation[1] = found[1];
  }
  catch (itk::ExceptionObject& err)
  {
    std::cerr << "ExceptionObject caught !" << std::endl;
    std::cerr << err << std::endl;
    result = Result();
    result.failure = "no match: " + stoppedBecause(err);
  }
  catch (std::exception& err)
  {
    result = Result();
    result.failure = std::string("no match: the registration could not run (") + err.what() + ")";
  }
  return result;
}

} // namespace SeamweldRegistration
