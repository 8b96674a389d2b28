// Placement of one tile's overlap inside a mosaic buffer: the geometry of the overlap
// in microns turned into whole-pixel rows, clamped so that no copy leaves its mosaic row,
// its tile row, the mosaic's height or the tile's height.
#ifndef VLN_PANOPRINT_PANOPRINTTILECOPY_H
#define VLN_PANOPRINT_PANOPRINTTILECOPY_H

#include <cstddef>
#include <cstdint>

#include "VLN/SliceModel/VLNPixelGrid.h"

namespace PanoprintTileCopy
{

// Rectangle in microns: x0, y0, x1, y1. Double precision: at stage coordinates of
// 1e5 um a float difference is off by up to 0.008 um, more than the pixel snap at
// 0.1 um per pixel.
struct Rect
{
  double x0 = 0.0;
  double y0 = 0.0;
  double x1 = 0.0;
  double y1 = 0.0;
};

// Whole-pixel plan of one tile copy. rows or length of 0 means nothing to copy.
struct Plan
{
  int64_t sourceRow = 0;      // first tile row
  int64_t sourceColumn = 0;   // first tile column
  int64_t destRow = 0;        // first mosaic row
  int64_t destColumn = 0;     // first mosaic column
  int64_t rows = 0;
  int64_t length = 0;         // bytes per row
};

// The snap of VLNPixelGrid, the one rule for whole pixels.
const float kPixelSnap = static_cast<float>(VLNPixelGrid::kPixelSnap);

// VLNPixelGrid::pixelIndex: floor(position + kPixelSnap). Tile placement and the
// export's cut both use it, so a
// tile and the cut whose positions share a fraction of a pixel land on the same side of
// it, whatever that fraction is. False for a value that is not finite or lies past any
// image.
bool pixelIndex(float position, int64_t& index);

// overlap = the intersection of tile and mosaic frames. The tile's first pixel lands
// on VLNPixelGrid::pixelOffset of its corner from the mosaic's, snapped by the precision
// of floats as large as the two rectangles' coordinates. The inclusive "+1" of
// the pixel count is kept only where that pixel exists in both the tile and the mosaic.
// Returns false (and an empty plan) when a value is not finite or nothing overlaps.
bool planCopy(const Rect& overlap, const Rect& mosaic, const Rect& tile, double scaleX, double scaleY,
              int64_t tileWidth, int64_t tileHeight, int64_t mosaicWidth, int64_t mosaicHeight,
              Plan& plan);

// Copies the planned rows from the tile pixels (sourceCount bytes, tileWidth per row)
// into the mosaic buffer (mosaicWidth per row). Rows that the source cannot supply in
// full are cut to what it holds. Returns the number of bytes written.
size_t copyRows(const Plan& plan, const uint8_t* source, size_t sourceCount, int64_t tileWidth,
                uint8_t* mosaic, int64_t mosaicWidth);

// Places a tile whose first pixel lies `offsetX`, `offsetY` mosaic pixels from the
// mosaic's first, fractions kept: every mosaic pixel that shares any part of the tile's
// area takes the tile's cubic (Catmull-Rom) value there (past its edge pixels' centres
// the edge repeats). An offset within kWholeOffset of a whole pixel is taken as that
// pixel, so the copy is then exact. For a registration that must see tiles where their
// positions say, not a pixel's truncation away; the export keeps planCopy's whole
// pixels. Returns the number of pixels written.
const double kWholeOffset = 1e-3;
size_t resampleTile(double offsetX, double offsetY, const uint8_t* source, int64_t tileWidth,
                    int64_t tileHeight, uint8_t* mosaic, int64_t mosaicWidth, int64_t mosaicHeight);

} // namespace PanoprintTileCopy

#endif
