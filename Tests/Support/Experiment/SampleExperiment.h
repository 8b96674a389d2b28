// Writes sample instrument experiments with known truth: a settings file, one Zeiss
// export folder per slice with "_meta.xml" and BMP tiles cut from a textured image,
// and a truth file that tests read back to check what the programs recover.
#ifndef VLN_TESTS_SUPPORT_EXPERIMENT_SAMPLEEXPERIMENT_H
#define VLN_TESTS_SUPPORT_EXPERIMENT_SAMPLEEXPERIMENT_H

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace VLNTestExperiment
{

enum class BmpFormat
{
  Grey8,  // 8-bit with a 256-entry grey palette
  Bgr24,  // 24-bit, the grey value in all three channels
  Bgra32  // 32-bit, the grey value in all three colour channels, alpha 255
};

struct ExperimentPlan
{
  std::string folder;                    // created when missing
  std::string vlrName = "experiment.vlr";
  std::string filePrefix = "Exp";
  std::vector<int> slices = {1, 2, 3};
  int tilesX = 3;
  int tilesY = 2;
  int tileWidth = 64;
  int tileHeight = 48;
  int overlapX = 16;                     // pixels shared by horizontal neighbours
  int overlapY = 12;                     // pixels shared by vertical neighbours
  float scaleX = 0.5f;                   // microns per pixel
  float scaleY = 0.5f;
  float originX = 1000.0f;               // stage microns of mosaic pixel (0, 0)
  float originY = 2000.0f;
  // Largest error (microns, each axis, uniform) of the stage centre written for a
  // tile; tile 0 stays exact unless errorOnTile0 is set.
  float stageErrorMicrons = 0.0f;
  bool errorOnTile0 = false;
  // Standard deviation (pixels, each axis) of a Gaussian stage error added to the
  // uniform one, not clipped, as a real stage's; the same tiles as stageErrorMicrons.
  float stageErrorSigmaPixels = 0.0f;
  uint32_t seed = 1;
  // Period in pixels of the texture's coarsest detail; photographs with finer
  // detail than the default give a registration a narrower basin.
  double texturePeriod = 32.0;
  // Gain of the texture's grey values about mid-grey (the texture's own 1.4
  // spans the grey range; 0.2 gives a low-contrast specimen).
  double textureContrast = 1.4;
  // Planted rotation of each slice's content in degrees (absolute, about the
  // rotation centre); slices not listed are not rotated.
  std::map<int, double> rotationDegrees;
  // Rotation centre in mosaic pixels; negative means the mosaic centre.
  double rotationCentreX = -1.0;
  double rotationCentreY = -1.0;
  BmpFormat bmpFormat = BmpFormat::Grey8;
  bool topDown = false;
  std::set<int> slicesWithoutXml;                 // folder and tiles, no "_meta.xml"
  std::set<std::pair<int, int>> missingTiles;     // (slice, tile index) without a BMP
  std::set<std::pair<int, int>> uniformTiles;     // (slice, tile index) written all black
  // Binary PGM (P5, 8 bits) to cut the slices from instead of the texture: every
  // slice is the window of the mosaic's size at a place the seed chooses. Not with
  // planted rotations.
  std::string sourceImage;
  // Standard deviation (grey levels) of a camera's Gaussian noise, drawn for
  // every pixel of every tile on its own (clamped to 0-255); 0: none.
  float tileNoiseGrey = 0.0f;
  // Cut every tile of the texture at a fractional position of its own, as a
  // camera's tiles lie: its grid position plus a fraction in [0, 1) per axis
  // drawn from the seed, the noise added before the grey values are rounded.
  // Only with the texture and no planted rotations.
  bool fractionalTiles = false;
  // A camera's exposure: every tile's grey values multiplied by a gain of its
  // own drawn from N(1, exposureSigma); 0: all tiles alike.
  double exposureSigma = 0.0;
  // An objective's shading: every tile multiplied by 1 - shading (r / r_corner)^2,
  // r the distance of a pixel's centre from the tile's centre; 0: none. Both
  // come before the noise and the rounding to grey levels.
  double shading = 0.0;
  std::set<int> slicesWithReversedTileList;       // "_meta.xml" lists the tiles last index first
  std::vector<std::string> extraSettingsLines;    // appended to the settings file
  std::string truthName = "truth.txt";
  // Also write each slice's true image as "truth_slice_<N>.pgm" (binary PGM) beside the truth file.
  bool writeTruthImages = false;
};

struct TileTruth
{
  int slice = 0;
  int index = 0;        // ImageIndexP (snake order: odd rows run right to left)
  int column = 0;       // ImageIndexU
  int row = 0;          // ImageIndexV
  int pixelX = 0;       // true top-left pixel of the tile in its slice mosaic
  int pixelY = 0;
  double fractionX = 0.0;  // fraction of a pixel the tile lies past pixelX, pixelY
  double fractionY = 0.0;
  double gain = 1.0;       // the tile's exposure gain (1 unless exposureSigma)
  float trueU = 0.0f;   // true tile centre, microns
  float trueV = 0.0f;
  float takenU = 0.0f;  // centre written to "_meta.xml" (true + stage error)
  float takenV = 0.0f;
  bool hasBmp = true;
};

struct SliceTruth
{
  int slice = 0;
  double angleRadians = 0.0;          // absolute planted rotation
  double relativeAngleRadians = 0.0;  // against the previous slice of the list (0 for the first)
  double centreU = 0.0;               // rotation centre, microns
  double centreV = 0.0;
  bool hasXml = true;
};

struct ExperimentTruth
{
  std::string vlrPath;
  std::string filePrefix;
  int tilesX = 0, tilesY = 0, tileWidth = 0, tileHeight = 0, overlapX = 0, overlapY = 0;
  float scaleX = 0.0f, scaleY = 0.0f, originX = 0.0f, originY = 0.0f;
  int mosaicWidth = 0, mosaicHeight = 0;
  std::vector<SliceTruth> slices;
  std::vector<TileTruth> tiles;

  const SliceTruth* slice(int number) const;
  const TileTruth* tile(int slice, int index) const;
};

// Tile index of grid cell (column, row): even rows left to right, odd rows right
// to left, so that tile i - 1 is always a neighbour of tile i.
int tileIndexForCell(int column, int row, int tilesX);

// Mosaic size in pixels for a plan.
int mosaicWidth(const ExperimentPlan& plan);
int mosaicHeight(const ExperimentPlan& plan);

// The true grey image of one slice, mosaicWidth x mosaicHeight bytes, rows top first.
std::vector<uint8_t> sliceImage(const ExperimentPlan& plan, int slice);

// Writes the experiment and its truth file; 0 on success, negative with a line on
// standard error otherwise. The truth is also returned when truth is not null.
int makeExperiment(const ExperimentPlan& plan, ExperimentTruth* truth = nullptr);

// Truth file I/O (format described in README.md of this folder).
bool writeTruthFile(const std::string& path, const ExperimentTruth& truth);
bool readTruthFile(const std::string& path, ExperimentTruth& truth);

// Replaces the value text of tag id in a "_meta.xml" written by makeExperiment:
// in the mosaic's pairs for tileElement -1, else in the tile element at that
// place of the file (from 0). False when the file or the pair is not there.
bool setMetaValueText(const std::string& xmlPath, int tileElement, int id, const std::string& text);

// Reads a binary PGM (P5) of 8-bit grey values: false when the file is none,
// has another depth, or is larger than 65536 px along an axis.
bool readPgm(const std::string& path, int& width, int& height, std::vector<uint8_t>& pixels);

// Writes width x height grey bytes as a binary PGM (P5).
bool writePgm(const std::string& path, const uint8_t* grey, int width, int height);

// Writes width x height grey bytes as a BMP in the given layout.
bool writeBmp(const std::string& path, const uint8_t* grey, int width, int height, BmpFormat format,
              bool topDown);

} // namespace VLNTestExperiment

#endif
