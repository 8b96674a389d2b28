// The registration of one tile pair: the engine's sequence of stages, and
// the stages.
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
#include <utility>

#include "VLN/Alignment/VLNFirstUse.h"
#include "VLN/Alignment/VLNOnThreads.h"
#include "VLN/Alignment/VLNTransformPlanner.h"

namespace SeamweldRegistration
{

unsigned int workUnitsFor(int workers)
{
  if (workers > 1) { return 1; }
  return std::max(1u, static_cast<unsigned int>(
                        itk::MultiThreaderBase::GetGlobalDefaultNumberOfThreads()));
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
  // The pair search's transforms plan under the toolkit's FFTW lock.
  VLNTransformPlanner::prepare();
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

// The engine's registration: each stage named, in the order it runs.
Result registerOverlap(const ImageType* fixedImage, const ImageType* movingImage, const Overlap& overlap,
                       unsigned int workUnits)
{
  return guardedRun([&](Result& result) {
    const Checked checked = checkOverlap(fixedImage, movingImage, overlap, workUnits);
    if (!noteChecks(checked, result)) { return; }
    const Searched searched = search(checked.pair, overlap);
    if (!noteSearch(searched, result)) { return; }
    const PairRefinement refinements(checked.pair, PairRefinement::engineSetup(checked.pair, workUnits));
    Course course = refineAtPeak(refinements, searched);
    course = startAgain(refinements, searched, std::move(course));
    course = levelBrightness(refinements, searched, std::move(course));
    course = settle(refinements, std::move(course));
    if (!noteCourse(course, result)) { return; }
    const Placement placed = refineFiner(refinements, place(refinements, course));
    judgeMatch(refinements, searched, placed, checkHalves(refinements, placed), result);
  });
}

double TilePair::apart(const double a[2], const double b[2]) const
{
  return std::max(std::fabs(a[0] - b[0]) / sx, std::fabs(a[1] - b[1]) / sy);
}

void TilePair::originAt(const double t[2], double u[2]) const
{
  u[0] = origin[0] - t[0] / sx;
  u[1] = origin[1] - t[1] / sy;
}

void TilePair::wholeShift(const double t[2], long shift[2]) const
{
  shift[0] = std::lround(origin[0] - t[0] / sx);
  shift[1] = std::lround(origin[1] - t[1] / sy);
}

namespace
{

// Both tiles' parts of the overlap as taken: within the tiles' pixels (the
// sizes they were given could disagree with the tiles), and not flat.
void checkParts(const Overlap& overlap, Checked& c)
{
  const TilePair& p = c.pair;
  for (int a = 0; a < 2; ++a)
  {
    const long fixedSize = a == 0 ? p.fixedTile.nx : p.fixedTile.ny;
    const long movingSize = a == 0 ? p.movingTile.nx : p.movingTile.ny;
    if (overlap.fixedStart[a] < 0 || overlap.movingStart[a] < 0 || overlap.fixedStart[a] + overlap.size[a] > fixedSize ||
        overlap.movingStart[a] + overlap.size[a] > movingSize)
    {
      c.failure = "the overlap as taken lies outside the tiles' pixels";
      return;
    }
  }
  const double spreads[2] = {spreadOf(p.fixedTile, overlap.fixedStart, overlap.size),
                             spreadOf(p.movingTile, overlap.movingStart, overlap.size)};
  for (int k = 0; k < 2; ++k)
  {
    if (spreads[k] >= kLeastContrast) { continue; }
    c.featureless = k + 1;
    c.contrast = spreads[k];
    c.failure = std::string("the ") + (k == 0 ? "fixed" : "moving") +
                " tile has no structure where the tiles overlap (grey values spread by " + figure(spreads[k]) + ")";
    return;
  }
  c.ok = true;
}

} // namespace

Checked checkOverlap(const ImageType* fixedImage, const ImageType* movingImage, const Overlap& overlap,
                     unsigned int workUnits)
{
  Checked c;
  if (!overlap.grid)
  {
    c.failure = "the tiles' positions as taken and pixel size give no pixel grid";
    return c;
  }
  if (!overlap.overlaps)
  {
    c.failure = "the tiles do not overlap";
    return c;
  }
  if (overlap.size[0] < 1 || overlap.size[1] < 1)
  {
    c.failure = "the overlap is less than one pixel wide";
    return c;
  }
  TilePair& p = c.pair;
  p.fixedTile = pixelsOf(fixedImage);
  p.movingTile = pixelsOf(movingImage);
  p.sx = p.fixedTile.sx;
  p.sy = p.fixedTile.sy;
  p.origin[0] = (p.movingTile.ox - p.fixedTile.ox) / p.sx;
  p.origin[1] = (p.movingTile.oy - p.fixedTile.oy) / p.sy;
  p.threads = std::max(1u, workUnits);
  checkParts(overlap, c);
  return c;
}

Searched search(const TilePair& pair, const Overlap& overlap)
{
  Searched s;
  s.peak = searchPeak(pair.fixedTile, pair.movingTile, pair.origin, overlap.size, pair.threads);
  if (!s.peak.found) { return s; }
  // The moving tile's origin moved from where it was taken to whole pixel u
  // of the fixed tile.
  s.seed[0] = (pair.origin[0] - static_cast<double>(s.peak.u[0])) * pair.sx;
  s.seed[1] = (pair.origin[1] - static_cast<double>(s.peak.u[1])) * pair.sy;
  s.peakAt[0] = s.seed[0] / pair.sx;
  s.peakAt[1] = s.seed[1] / pair.sy;
  return s;
}

PairRefinement::PairRefinement(const TilePair& pair, const RefinerSetup& setup, Preparation plain, Preparation finer)
  : tiles(pair), fixedNoise(noiseOf(pair.fixedTile, pair.threads)), movingNoise(noiseOf(pair.movingTile, pair.threads)),
    refiner(setup), plain(plain), finer(finer)
{
}

RefinerSetup PairRefinement::engineSetup(const TilePair& pair, unsigned int workUnits)
{
  RefinerSetup setup;
  setup.spacing[0] = pair.sx;
  setup.spacing[1] = pair.sy;
  setup.workUnits = std::max(1u, workUnits);
  return setup;
}

double PairRefinement::differenceNoise() const
{
  return std::hypot(fixedNoise.median, movingNoise.median);
}

Refinement PairRefinement::run(const Regions& r, const double from[2], Brightness brightness, bool finerRun) const
{
  Refinement out;
  out.preparation = finerRun ? finer : plain;
  out.regions = r;
  // The planes reach past each core at least as far as the moving crop does.
  const long reach = kEdgePixels + kMarginPixels;
  Plane fixedPlane, movingPlane;
  out.flattened = flattenedPlanes(tiles.fixedTile, tiles.movingTile, r.fixedCore, r.movingCore, r.coreSize, reach,
                                  brightness, differenceNoise(), fixedPlane, movingPlane, out.gain);
  out.fixedCrop = fixedPlane.crop(r.fixedStart, r.size);
  out.movingCrop = movingPlane.crop(r.marginStart, r.marginSize);
  // Both smoothed alike, so that the noise of the tiles does not pull the
  // optimizer toward the half-pixel shifts where linear interpolation
  // averages it away.
  const bool narrow = out.preparation.narrow;
  FloatImageType::Pointer movingSmooth;
  VLNOnThreads(2, tiles.threads, [&](std::size_t k) {
    if (k == 0) { out.fixedSmooth = smoothedRegion(fixedPlane, r.fixedStart, r.size, r.fixedCore, r.coreSize, narrow); }
    else { movingSmooth = smoothedRegion(movingPlane, r.marginStart, r.marginSize, r.movingCore, r.coreSize, narrow); }
  });
  if (out.preparation.resampled) { movingSmooth = upsampled(movingSmooth, kFineUpsampling); }
  out.run = refiner.run(out.fixedSmooth, movingSmooth, from);
  return out;
}

Refinement PairRefinement::runAt(const long shift[2], const double from[2], Brightness brightness, bool finerRun,
                                 int half, int axis) const
{
  return run(regionsAt(tiles.fixedTile, tiles.movingTile, shift, nullptr, half, axis), from, brightness, finerRun);
}

double PairRefinement::uncertaintyOf(const Refinement& r) const
{
  if (!r.run.ok) { return std::numeric_limits<double>::infinity(); }
  return uncertaintyAt(r.fixedCrop.view(), r.movingCrop.view(), r.fixedSmooth, r.preparation.narrow,
                       r.preparation.resampled, r.run.found, movingNoise.median * r.gain);
}

double PairRefinement::expectedCorrelation(const Refinement& done) const
{
  const Regions& r = done.regions;
  const long movingSize[2] = {r.marginSize[0], r.marginSize[1]};
  double vf = spreadOf(tiles.fixedTile, r.fixedStart, r.size), vm = spreadOf(tiles.movingTile, r.marginStart, movingSize);
  double nm = movingNoise.mean;
  // Overlaps that lost their local means keep their noise and less of their spread.
  if (done.flattened)
  {
    const Grid<float> f = done.fixedCrop.view(), m = done.movingCrop.view();
    const long fs[2] = {f.nx, f.ny}, ms[2] = {m.nx, m.ny}, zero[2] = {0, 0};
    vf = spreadOf(f, zero, fs);
    vm = spreadOf(m, zero, ms);
    nm *= done.gain;
  }
  const double nf = fixedNoise.mean;
  const double sf = vf > 0.0 ? std::max(0.0, 1.0 - nf * nf / (vf * vf)) : 0.0;
  const double sm = vm > 0.0 ? std::max(0.0, 1.0 - nm * nm / (vm * vm)) : 0.0;
  return std::sqrt(sf * sm);
}

bool PairRefinement::brightnessDiffers(const double found[2]) const
{
  long shift[2];
  tiles.wholeShift(found, shift);
  const Regions r = regionsAt(tiles.fixedTile, tiles.movingTile, shift, nullptr, -1, 0);
  Plane fixedPlane, movingPlane;
  double gain = 1.0, u[2];
  tiles.originAt(found, u);
  const double remainder[2] = {u[0] - static_cast<double>(shift[0]), u[1] - static_cast<double>(shift[1])};
  return flattenedPlanes(tiles.fixedTile, tiles.movingTile, r.fixedCore, r.movingCore, r.coreSize, 0,
                         Brightness::fitted, differenceNoise(), fixedPlane, movingPlane, gain, remainder);
}

Course refineAtPeak(const PairRefinement& refinements, const Searched& searched)
{
  Course course;
  course.taken = refinements.runAt(searched.peak.u, searched.seed, Brightness::raw);
  if (!course.taken.run.ok)
  {
    course.stopped = course.taken.run.stopped;
    return course;
  }
  course.walk = refinements.pair().apart(course.taken.run.found, searched.seed);
  return course;
}

// Where a smooth overlap's whole-pixel peak lies a pixel or more from the
// match, the optimizer walks there over the peak's hill, and the crop taken
// at the peak no longer fits it; where it ran out of iterations, it had not
// settled. Either way it starts again, from where it ended, on the overlap
// there: a match is where that second refinement stays.
Course startAgain(const PairRefinement& refinements, const Searched& searched, Course course)
{
  if (!course.stopped.empty()) { return course; }
  const TilePair& p = refinements.pair();
  const double from[2] = {course.taken.run.found[0], course.taken.run.found[1]};
  double u[2];
  p.originAt(from, u);
  if (!startsAgain(course.walk, onPeakHill(searched.peak, u), course.taken.run.outOfIterations)) { return course; }
  course.startedAgain = true;
  long shift[2];
  p.wholeShift(from, shift);
  Refinement second = refinements.runAt(shift, from, Brightness::raw);
  if (!second.run.ok)
  {
    course.stopped = second.run.stopped;
    return course;
  }
  course.walk = p.apart(second.run.found, from);
  second.run.iterations += course.taken.run.iterations;
  course.taken = std::move(second);
  return course;
}

// The tiles are compared as they are, and their brightness is judged where
// that ended: at the correlation peak a smooth overlap's local means differ
// with the shift that remains, however alike the tiles' brightness. Where it
// differs, the pair is registered again on overlaps brought to one
// brightness, from where that ended if it stayed by the peak.
Course levelBrightness(const PairRefinement& refinements, const Searched& searched, Course course)
{
  if (!course.stopped.empty()) { return course; }
  const TilePair& p = refinements.pair();
  const double found[2] = {course.taken.run.found[0], course.taken.run.found[1]};
  course.rawFound[0] = found[0];
  course.rawFound[1] = found[1];
  if (!refinements.brightnessDiffers(found)) { return course; }
  const bool near = p.apart(found, searched.seed) <= kMostRefinementPixels;
  long shift[2];
  p.wholeShift(found, shift);
  const double from[2] = {near ? found[0] : searched.seed[0], near ? found[1] : searched.seed[1]};
  Refinement matched = refinements.runAt(near ? shift : searched.peak.u, from, Brightness::matched);
  if (!matched.run.ok)
  {
    course.stopped = matched.run.stopped;
    return course;
  }
  course.walk = p.apart(matched.run.found, searched.seed);
  course.startedAgain = false;
  matched.run.iterations += course.taken.run.iterations;
  course.taken = std::move(matched);
  return course;
}

// Overlaps that lost their local means lost them as the whole-pixel shift
// they were cut at had them, which holds the refinement a little toward that
// shift: one that ends nearer another shift is taken once more on the overlap
// there, and kept where that run holds and still needs the means taken away.
Course settle(const PairRefinement& refinements, Course course)
{
  if (!course.stopped.empty() || !course.taken.flattened) { return course; }
  const double found[2] = {course.taken.run.found[0], course.taken.run.found[1]};
  long shift[2];
  refinements.pair().wholeShift(found, shift);
  const Regions& r = course.taken.regions;
  if (shift[0] == r.fixedCore[0] - r.movingCore[0] && shift[1] == r.fixedCore[1] - r.movingCore[1]) { return course; }
  Refinement settled = refinements.runAt(shift, found, Brightness::matched);
  if (!(settled.run.ok && settled.flattened)) { return course; }
  settled.run.iterations += course.taken.run.iterations;
  course.taken = std::move(settled);
  return course;
}

Placement place(const PairRefinement& refinements, const Course& course)
{
  Placement placed;
  placed.taken = course.taken;
  placed.outOfIterations = course.taken.run.outOfIterations;
  placed.uncertainty = refinements.uncertaintyOf(course.taken);
  return placed;
}

Refinement runFiner(const PairRefinement& refinements, const Placement& placed)
{
  const Refinement& done = placed.taken;
  long shift[2];
  refinements.pair().wholeShift(done.run.found, shift);
  return refinements.runAt(shift, done.run.found, done.flattened ? Brightness::matched : Brightness::raw, true);
}

Placement notedFiner(const PairRefinement& refinements, Placement placed, const Refinement& fine)
{
  if (!fine.run.ok) { return placed; }
  placed.fineWalk = refinements.pair().apart(fine.run.found, placed.taken.run.found);
  placed.fineFound[0] = fine.run.found[0];
  placed.fineFound[1] = fine.run.found[1];
  // A run that did not settle places nothing.
  placed.fineUncertainty =
    fine.run.outOfIterations ? std::numeric_limits<double>::infinity() : refinements.uncertaintyOf(fine);
  return placed;
}

Placement tookFiner(Placement placed, const Refinement& fine)
{
  const int before = placed.taken.run.iterations;
  placed.taken = fine;
  placed.taken.run.iterations += before;
  placed.uncertainty = placed.fineUncertainty;
  placed.fine = true;
  return placed;
}

Placement refineFiner(const PairRefinement& refinements, Placement placed)
{
  if (!wantsFineRun(placed.uncertainty)) { return placed; }
  const Refinement fine = runFiner(refinements, placed);
  if (!fine.run.ok) { return placed; }
  placed = notedFiner(refinements, std::move(placed), fine);
  if (!takesFineRun(placed.fineWalk, placed.uncertainty, placed.fineUncertainty)) { return placed; }
  return tookFiner(std::move(placed), fine);
}

// The two halves share no noise, so that how far apart they end shows what
// error the whole may have, whatever its cause.
double halvesApart(const PairRefinement& refinements, const Placement& placed)
{
  const Refinement& done = placed.taken;
  long shift[2];
  refinements.pair().wholeShift(done.run.found, shift);
  const int axis = done.regions.size[0] >= done.regions.size[1] ? 0 : 1;
  const Brightness brightness = done.flattened ? Brightness::matched : Brightness::raw;
  const Refinement first = refinements.runAt(shift, done.run.found, brightness, false, 0, axis);
  const Refinement second = refinements.runAt(shift, done.run.found, brightness, false, 1, axis);
  if (!(first.run.ok && second.run.ok)) { return std::numeric_limits<double>::quiet_NaN(); }
  return refinements.pair().apart(first.run.found, second.run.found);
}

double checkHalves(const PairRefinement& refinements, const Placement& placed)
{
  if (!wantsHalves(placed.uncertainty, placed.taken.flattened)) { return std::numeric_limits<double>::quiet_NaN(); }
  return halvesApart(refinements, placed);
}

void judgeMatch(const PairRefinement& refinements, const Searched& searched, const Placement& placed,
                double halves, Result& result)
{
  const Refinement& done = placed.taken;
  const double* found = done.run.found;
  Evidence& e = result.evidence;
  Trace& t = result.trace;
  e.outOfIterations = placed.outOfIterations;
  e.uncertainty = placed.uncertainty;
  e.fine = placed.fine;
  t.fineWalk = placed.fineWalk;
  t.fineFound[0] = placed.fineFound[0];
  t.fineFound[1] = placed.fineFound[1];
  t.fineUncertainty = placed.fineUncertainty;
  t.found[0] = found[0];
  t.found[1] = found[1];
  result.iterations = done.run.iterations;
  result.bestValue = done.run.value;
  e.correlation = correlationAt(done.fixedCrop.view(), done.movingCrop.view(), found);
  e.flattened = done.flattened;
  e.halvesApart = halves;
  e.expected = refinements.expectedCorrelation(done);
  refinements.pair().originAt(found, e.endedAt);
  e.inPeakBasin = inPeakBasin(searched.peak, e.endedAt);
  const Verdict verdict = judge(e);
  if (!verdict.match)
  {
    result.failure = verdict.reason;
    return;
  }
  result.ok = true;
  result.translation[0] = found[0];
  result.translation[1] = found[1];
}

bool noteChecks(const Checked& checked, Result& result)
{
  if (checked.ok) { return true; }
  result.failure = checked.failure;
  result.featureless = checked.featureless;
  result.contrast = checked.contrast;
  return false;
}

bool noteSearch(const Searched& searched, Result& result)
{
  const Peak& peak = searched.peak;
  Evidence& e = result.evidence;
  e.leastOverlap[0] = peak.least[0];
  e.leastOverlap[1] = peak.least[1];
  result.trace.block = peak.block;
  if (!peak.found)
  {
    result.failure = "no match: the tiles have no structure at any shift that keeps " + std::to_string(peak.least[0]) +
                     " x " + std::to_string(peak.least[1]) + " pixels of overlap";
    return false;
  }
  e.peak = peak.peak;
  e.second = peak.second;
  e.standOut = peak.standOut;
  e.towardPerfect = peak.towardPerfect;
  e.peakOnEdge = peak.onEdge;
  e.peakAt[0] = searched.peakAt[0];
  e.peakAt[1] = searched.peakAt[1];
  result.trace.median = peak.median;
  result.trace.start[0] = searched.seed[0];
  result.trace.start[1] = searched.seed[1];
  return true;
}

bool noteCourse(const Course& course, Result& result)
{
  result.evidence.walk = course.walk;
  result.evidence.startedAgain = course.startedAgain;
  result.trace.rawFound[0] = course.rawFound[0];
  result.trace.rawFound[1] = course.rawFound[1];
  if (course.stopped.empty()) { return true; }
  result.failure = "no match: " + course.stopped;
  return false;
}

Result guardedRun(const std::function<void(Result&)>& stages)
{
  Result result;
  try
  {
    stages(result);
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
