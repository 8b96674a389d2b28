/* Small synthetic archives with known truth, written through the archive library
 * and the slice/tile records exactly as the import lays them out.
 *
 *   VLNTest::SyntheticArchiveSpec spec;
 *   spec.slices = 3; spec.nx = 3; spec.ny = 2; spec.tileWidth = 64; spec.tileHeight = 48;
 *   VLNTest::SyntheticArchiveTruth truth = VLNTest::writeSyntheticArchive(path, spec);
 *
 * What is written (the layout of an imported archive):
 * - model: version 0.4, file type "DVX", data root "Data", dimension 0 "Slice" from
 *   firstSlice to firstSlice + slices - 1, dimension 1 "Tile Index" 0 .. nx*ny - 1,
 *   one record "Zeiss Image", default required metadata, user metadata "Scaling"
 *   (double, = the y scale factor, as the import stores it).
 * - one slice group "/Data/<n>" per slice with the sixteen slice attributes:
 *   ImageWidth/ImageHeight = mosaic size in pixels, ScaleFactorForWidth/Height,
 *   ScaleWidth/ScaleHeight = mosaic size in microns, ImageCountU/V = nx/ny,
 *   ImageCountRaw = nx*ny, ImageCoordinateU/V = ImageOrgCoordinateU/V = mosaic centre
 *   (origin + half the micron size, computed from tile 0 as the import does),
 *   CenterOfRotationX/Y and RotationAngleRadians = 0.0 (or the planted values when
 *   storePlantedRotations is set).
 * - one 8-bit image dataset "/Data/<n>/<t>/Zeiss Image" per tile (HDF5 image with
 *   "IMAGE_SUBCLASS" and "DISPLAY_ORIGIN" = "UL") carrying "Signal" = "Image" and the
 *   tile attributes ImageIndexP/U/V, ImageWidth/Height, ImageCoordinateU/V and
 *   ImageOrgCoordinateU/V (both pairs = the stored stage position of the tile centre).
 *
 * Geometry and conventions:
 * - x grows to the right (columns), y grows downward (rows), both in microns in the
 *   archive frame; mosaic pixel (col, row) covers the micron square starting at
 *   (originX + col * scaleX, originY + row * scaleY), which is also the physical
 *   position of that pixel in an image with origin (originX, originY) and spacing
 *   (scaleX, scaleY).
 * - Tiles are laid out in meander order, as the microscope takes them: tile index t
 *   lies in row r = t / nx; in even rows its column is t % nx (left to right), in odd
 *   rows nx - 1 - t % nx (right to left). Tiles t-1 and t are always neighbours.
 *   Tile 0 is the top-left tile. Neighbouring tiles are stepX / stepY pixels apart
 *   (stepX = tileWidth - round(overlap * tileWidth), likewise for y); the mosaic is
 *   (nx - 1) * stepX + tileWidth by (ny - 1) * stepY + tileHeight pixels.
 * - A tile's true top-left pixel in its slice mosaic is (column * stepX, row * stepY);
 *   its pixels are exactly the slice texture there. Its stored centre is
 *   originX + (storedPixelX + tileWidth / 2) * scaleX (likewise for y), where the
 *   stored corner is the true corner plus the stage error. Placing every tile at its
 *   true centre over the slice's own frame (no region of interest) reproduces
 *   truth.slices[k].texture pixel for pixel. Exact float arithmetic is guaranteed when
 *   the scale factors are powers of two (0.25, 0.5, 1, 2 ...) and the origin is a
 *   whole number of microns; the default scale is 0.5.
 * - Stage errors: tile 0 never has an error (it is the reference the slice frame is
 *   computed from). Every other tile's stored corner is off its true corner by whole
 *   pixels: tileErrors[t] when tileErrors is given (same for every slice; entry 0
 *   must be {0, 0}), else a uniform draw from [-stageErrorPixels, stageErrorPixels]
 *   per axis, per slice and tile, from errorSeed.
 * - Planted rotations: rotations[k - 1] relates slice k (the k-th slice written,
 *   counting from 0) to slice k - 1: a feature at micron point p of slice k - 1 lies
 *   in slice k at p' = c + R(a) (p - c), with R(a) = [[cos a, -sin a], [sin a, cos a]]
 *   acting on (x, y) with y downward, i.e. a positive angle turns clockwise on the
 *   screen. Equivalently slice_k(p') = slice_{k-1}(c + R(-a) (p' - c)). A centred
 *   rigid registration with the earlier slice fixed and the later one moving, whose
 *   transform maps fixed points to moving points as T(x) = R(a)(x - c) + c + t, finds
 *   angle a, centre c and translation 0: this is the "RotationAngleRadians" and
 *   "CenterOfRotationX/Y" the rotation registration writes into slice k.
 *   Note that it rejects angles >= 0.01745 rad (about one degree) and accepts any
 *   negative angle, so plant negative angles or positive ones below that bound.
 *   The centre defaults (NaN) to the slice's mosaic centre. Rotated content comes
 *   from the continuous texture, so it is exact (no resampling of a finite image);
 *   areas rotated in from outside the mosaic are more of the same texture.
 *
 * Failures (bad spec, file not writable) throw std::runtime_error with a message.
 */
#ifndef VLN_TESTS_SUPPORT_ARCHIVES_SYNTHETICARCHIVE_H
#define VLN_TESTS_SUPPORT_ARCHIVES_SYNTHETICARCHIVE_H

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "Support/Archives/Texture.h"
#include "Support/TempDir.h"

namespace VLNTest
{

struct PlantedRotation
{
  double angleRadians = 0.0;
  // Centre of the rotation in microns; NaN = the slice's mosaic centre.
  double centreX = std::numeric_limits<double>::quiet_NaN();
  double centreY = std::numeric_limits<double>::quiet_NaN();
};

struct SyntheticArchiveSpec
{
  int slices = 3;
  int firstSlice = 1;          // slice number of the first slice
  int nx = 3;                  // tiles across
  int ny = 2;                  // tiles down
  int tileWidth = 64;          // pixels
  int tileHeight = 48;         // pixels
  double overlap = 0.2;        // fraction of a tile shared with its neighbour (0.1 .. 0.25 is typical)
  float scale = 0.5f;          // microns per pixel in x
  float scaleY = 0.0f;         // microns per pixel in y; <= 0 means the same as scale
  double originX = 1000.0;     // microns: position of mosaic pixel (0, 0) = top-left corner of tile 0
  double originY = 2000.0;
  TextureSpec texture;         // the texture of the first slice
  double textureOffsetX = 0.0; // pixel (0, 0) of the first slice shows texture point (offsetX, offsetY)
  double textureOffsetY = 0.0;
  std::vector<PlantedRotation> rotations;  // rotations[k-1]: slice k against slice k-1; missing = none
  bool storePlantedRotations = false;      // store them in the slice attributes (as after registration)
  int stageErrorPixels = 0;                // max |error| per axis, whole pixels (random, tile 0 exempt)
  uint32_t errorSeed = 7;
  std::vector<std::array<int, 2>> tileErrors;  // explicit errors per tile index (overrides the random ones)
  std::string recordName = "Zeiss Image";
};

struct SyntheticTile
{
  int index = 0;               // ImageIndexP
  int column = 0;              // ImageIndexU
  int row = 0;                 // ImageIndexV
  int truePixelX = 0;          // true top-left corner in the slice mosaic, pixels
  int truePixelY = 0;
  int storedPixelX = 0;        // top-left corner that the stored position implies, pixels
  int storedPixelY = 0;
  float trueCentreU = 0.0f;    // true centre, microns
  float trueCentreV = 0.0f;
  float storedCentreU = 0.0f;  // stored "ImageCoordinateU" = "ImageOrgCoordinateU", microns
  float storedCentreV = 0.0f;
  std::string datasetPath;     // "/Data/<slice>/<tile>/Zeiss Image"
  std::vector<uint8_t> pixels; // tileWidth x tileHeight bytes as stored
};

struct SyntheticSlice
{
  int sliceNumber = 0;
  std::string groupPath;       // "/Data/<slice>"
  // What an exact export of the slice gives: mosaicWidth x mosaicHeight bytes, row after row.
  std::vector<uint8_t> texture;
  std::vector<SyntheticTile> tiles;  // by tile index
  double angleRadians = 0.0;   // planted rotation against the slice before (0 for the first slice)
  double centreX = 0.0;        // its centre, microns (the slice centre when none was planted)
  double centreY = 0.0;
  // Accumulated rotation from the first slice: slice_k(p) = slice_0(A_k^-1 p), A_k affine.
  double accumulatedAngleRadians = 0.0;
};

struct SyntheticArchiveTruth
{
  std::string path;
  int mosaicWidth = 0;         // pixels
  int mosaicHeight = 0;
  float scaleX = 0.0f;         // microns per pixel
  float scaleY = 0.0f;
  float originX = 0.0f;        // microns of mosaic pixel (0, 0) (the slice frame origin)
  float originY = 0.0f;
  float sliceCentreU = 0.0f;   // stored slice "ImageCoordinateU/V"
  float sliceCentreV = 0.0f;
  float sliceMicronWidth = 0.0f;   // stored "ScaleWidth" / "ScaleHeight"
  float sliceMicronHeight = 0.0f;
  int stepX = 0;               // nominal tile spacing, pixels
  int stepY = 0;
  int tileWidth = 0;
  int tileHeight = 0;
  int nx = 0;
  int ny = 0;
  std::string recordName;
  std::vector<SyntheticSlice> slices;  // in slice order

  // The slice with that slice number; throws std::out_of_range when there is none.
  const SyntheticSlice& slice(int sliceNumber) const;
};

// Column and row of tile index t in the meander layout of an nx-wide grid.
void meanderPosition(int t, int nx, int& column, int& row);

// Writes the archive (replacing a file of that name) and returns its truth.
SyntheticArchiveTruth writeSyntheticArchive(const std::string& path, const SyntheticArchiveSpec& spec);

// Computes the truth of a spec without writing anything.
SyntheticArchiveTruth computeSyntheticTruth(const SyntheticArchiveSpec& spec);

} // namespace VLNTest

#endif
