// The reach measurement's variants of the pair registration, from the engine's stages.
#include "RegistrationVariants.h"

#include <cmath>
#include <limits>
#include <utility>

namespace VLNBench
{

using namespace SeamweldRegistration;

// Runs the pair registration with single stages exchanged or left out, as the variant's fields
// say. The command line options set those fields, and registerVariant first asks whether they
// still describe the engine's own way; if so, it hands the pair to registerOverlap. Otherwise it
// goes through the stages itself, each working on what the one before returned.
bool RegistrationVariant::isEngine() const
{
  return interpolation == Interpolation::linear && !narrow && finerRun && halves && !polish;
}

bool RegistrationVariant::takeFlag(const std::string& option)
{
  if (option == "--narrow") { narrow = true; }
  else if (option == "--no-finer-run") { finerRun = false; }
  else if (option == "--no-halves") { halves = false; }
  else if (option == "--polish") { polish = true; }
  else { return false; }
  return true;
}

bool RegistrationVariant::takeOption(const std::string& option, const std::string& value)
{
  if (option != "--interpolation") { return false; }
  // A value other than "bspline" or "sinc" selects linear, and the option still counts as taken.
  interpolation = value == "bspline" ? Interpolation::bspline
                  : value == "sinc"  ? Interpolation::sinc
                                     : Interpolation::linear;
  return true;
}

namespace
{

// The finer run of every pair, taken wherever it ends where it places the pair at all.
Placement polished(const PairRefinement& refinements, Placement placed)
{
  const Refinement fine = runFiner(refinements, placed);
  // Without a usable finer run the placement stays as it came in.
  if (!fine.run.ok) { return placed; }
  placed = notedFiner(refinements, std::move(placed), fine);
  // Tests the placement returned by notedFiner, so it has to follow that call; a finer run without
  // a finite uncertainty is noted but not taken.
  if (!std::isfinite(placed.fineUncertainty)) { return placed; }
  return tookFiner(std::move(placed), fine);
}

} // namespace

Result registerVariant(const ImageType* fixedImage, const ImageType* movingImage, const Overlap& overlap,
                       const RegistrationVariant& variant)
{
  if (variant.isEngine()) { return registerOverlap(fixedImage, movingImage, overlap, 1); }
  return guardedRun([&](Result& result) {
    const Checked checked = checkOverlap(fixedImage, movingImage, overlap, 1);
    // Returning early skips all later stages, and the result keeps what the note function left in
    // it.
    if (!noteChecks(checked, result)) { return; }
    const Searched searched = search(checked.pair, overlap);
    if (!noteSearch(searched, result)) { return; }
    RefinerSetup setup = PairRefinement::engineSetup(checked.pair, 1);
    setup.interpolation = variant.interpolation;
    // The finer run resamples the moving overlap for linear interpolation only.
    const Preparation plain{variant.narrow, false}, finer{true, variant.interpolation == Interpolation::linear};
    const PairRefinement refinements(checked.pair, setup, plain, finer);
    Course course = refineAtPeak(refinements, searched);
    course = startAgain(refinements, searched, std::move(course));
    course = levelBrightness(refinements, searched, std::move(course));
    course = settle(refinements, std::move(course));
    if (!noteCourse(course, result)) { return; }
    Placement placed = place(refinements, course);
    // polish matters only while finerRun is set; without the finer run the placement from place
    // goes on unchanged.
    if (variant.finerRun) { placed = variant.polish ? polished(refinements, placed) : refineFiner(refinements, placed); }
    // NaN tells judgeMatch that there is no halves figure, which a 0 could not do.
    const double halves = variant.halves ? checkHalves(refinements, placed) : std::numeric_limits<double>::quiet_NaN();
    judgeMatch(refinements, searched, placed, halves, result);
  });
}

} // namespace VLNBench
