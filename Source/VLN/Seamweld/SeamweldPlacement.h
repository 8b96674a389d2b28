// What a translation of one refinement is worth: the correlation of the two
// overlaps there and how far it may lie from the truth (its expected error).
#pragma once

#include "VLN/Seamweld/SeamweldGrid.h"

namespace SeamweldRegistration
{

// Normalised correlation of the fixed crop and the moving crop at translation
// t (microns), over the fixed pixels that map inside the moving crop, the
// moving grey values interpolated linearly as the metric does. NaN when fewer
// than two pixels map inside or either side is flat there.
double correlationAt(const Grid<float>& f, const Grid<float>& m, const double t[2]);

// Fewer pixels of the fixed crop than this (of those a pixel in from its
// edges, whose gradients are taken) that map inside the moving crop place
// nothing: the expected error is then infinite.
constexpr double kLeastPlacedPixels = 16.0;

// How far the translation found may lie from the truth (one standard
// deviation, pixels, the larger axis): the residual of the two overlaps at
// translation t (microns) is the noise of both tiles, and the detail of the
// fixed crop says how sharply mean squares places the overlap against it.
// The detail is taken from the smoothed fixed crop (smooth, whose pixels are
// those of f, smoothed by smoothingKernel(narrow)), less what the noise adds to
// its gradients; fine: the moving crop was resampled finely for linear
// interpolation, whose pull on its noise counts. Infinite where the detail
// does not fix both axes.
double uncertaintyAt(const Grid<float>& f, const Grid<float>& m, const FloatImageType* smooth, bool narrow, bool fine, const double t[2],
                     double movingNoise);

} // namespace SeamweldRegistration
