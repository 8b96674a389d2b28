// Whole pixels from positions and lengths in microns: the one rule by which tiles are
// placed, mosaics are sized and slice sizes are stored, so that no two places can
// disagree by a pixel over the same values.
#ifndef VLN_SLICEMODEL_VLNPIXELGRID_H
#define VLN_SLICEMODEL_VLNPIXELGRID_H

#include <cstdint>

namespace VLNPixelGrid
{

// Positions in pixels within this of the next whole pixel count as that pixel. Float
// error and the residuals of tile registration leave whole-pixel positions a few
// thousandths short (263.998 for 264); genuine sub-pixel offsets are far larger.
const double kPixelSnap = 0.05;

// The spacing of 32-bit floats at the magnitude of value: how finely the archive can
// store a position there (0.0078125 um between 65536 and 131072 um). Infinite for a
// value that is not finite or lies past the floats.
double floatSpacing(double value);

// The snap for a value in pixels computed from stored floats at micronsPerPixel: the
// larger of kPixelSnap and the storage precision of those floats in pixels (the spacing
// of floats at each one's magnitude, in microns, summed over the one or two floats it
// was computed from), so that a value the stored floats cannot tell from a whole pixel
// counts as that pixel. Never more than half a pixel: then the nearest pixel.
double snapFor(double magnitudeMicrons, double micronsPerPixel);
double snapFor(double magnitudeMicrons, double otherMagnitudeMicrons, double micronsPerPixel);

// The whole pixel that a position in pixels falls in: floor(position + snap), with
// kPixelSnap unless given. False for a value that is not finite or lies past any image.
bool pixelIndex(double position, int64_t& index);
bool pixelIndex(double position, double snap, int64_t& index);

// The whole pixels that a length in microns holds at micronsPerPixel, by pixelIndex of
// the quotient taken in double precision from the stored values (snapFor the length):
// float error in a size such as 419 x 0.37 um must not cost an image its last pixel.
// False for a length or a scale that is not finite, a scale that is not above 0, and a
// quotient past any image; a count may be 0 or negative (the caller decides whether
// that is an image).
bool pixelCount(double microns, double micronsPerPixel, int64_t& count);

// The pixel at which a position in microns lies within a grid whose pixel 0 starts at
// originMicrons: pixelIndex((position - origin) / micronsPerPixel), the difference taken
// in double precision so that stage coordinates of 1e5 um keep their place to the pixel,
// snapped by snapFor the two (or, when given, by snapFor the largest stored values
// that each was computed from, such as a tile's centre and a slice's).
bool pixelOffset(double positionMicrons, double originMicrons, double micronsPerPixel, int64_t& index);
bool pixelOffset(double positionMicrons, double originMicrons, double micronsPerPixel, double positionMagnitude,
                 double originMagnitude, int64_t& index);

} // namespace VLNPixelGrid

#endif
