// Settings record handed to the mosaic engine and the export pipelines: which slice,
// which data record, where to write, and the region of interest in microns or pixels.
#ifndef VLN_PANOPRINT_VLNMOSAICEXPORTPROPERTIES_H
#define VLN_PANOPRINT_VLNMOSAICEXPORTPROPERTIES_H

#include <memory>
#include <string>

class VLNMosaicExportProperties
{
public:
  typedef std::shared_ptr<VLNMosaicExportProperties> Pointer;

  VLNMosaicExportProperties();
  virtual std::string getNameOfClass();
  virtual ~VLNMosaicExportProperties();

  // voiOrigin replaces the slice's own origin. The region is kept in double precision:
  // an origin near 1e5 um rounded to float moves by up to 0.004 um, a third of a pixel
  // at 0.01 um per pixel; the float forms round on the way out only.
  void setVoiOrigin(const float origin[2]);
  void setVoiOrigin(const double origin[2]);
  void getVoiOrigin(float out[2]) const;
  void getVoiOrigin(double out[2]) const;
  // voiSize replaces the slice's own size; the pixel size is then computed again.
  void setVoiSize(const float size[2]);
  void setVoiSize(const double size[2]);
  void getVoiSize(float out[2]) const;
  void getVoiSize(double out[2]) const;
  // Fixes the mosaic's pixel size; the region size is then ignored.
  void setOutputPixelSize(const int size[2]);
  void getOutputPixelSize(int out[2]) const;
  // Sets origin and size together and leaves the pixel-size mode as it was.
  void setVOI(const float origin[2], const float size[2]);
  void setVOI(const double origin[2], const double size[2]);

  void useSliceTileAsOrigin(int a, int b, int c);
  void getSliceTileAsOrigin(bool& flag, int& a, int& b, int& c) const;
  void getSliceTileAsOrigin(bool& flag, int out[3]) const;

  // Every caller sets it before use; 0 keeps a fresh record predictable.
  int sliceNumber = 0;
  int useVoiOrigin = 0;
  int useVoiSize = 0;
  int useOutputPixelSize = 0;
  bool resize = false;
  float resizeFactor = 1.0f;
  std::string inputFile;
  std::string dataRecordName;
  std::string outputFile;
  std::string imageDescription;
  int verbose = 0;
  // Each tile resampled at the fraction of a pixel its position gives, not truncated
  // to whole pixels: for the rotation registration, which must see tiles placed right
  // relative to each other. The export leaves it off.
  bool subPixelPlacement = false;
  // With subPixelPlacement: every tile of the slice levelled to one brightness
  // (its gain and the objective's shading, VLNTileLevels) before it is placed.
  bool levelTiles = false;

private:
  double voiOrigin[2] = {0.0, 0.0};
  double voiSize[2] = {-1.0, -1.0};
  // Initial (0, 1), not (0, 0): what a fresh record reports to a caller that reads the
  // pixel size back before any assembly. It never sizes a mosaic: useOutputPixelSize
  // starts at 0, setOutputPixelSize stores a size along with the flag, and the engine
  // refuses a width of 0.
  int outputPixelSize[2] = {0, 1};
  bool sliceTileAsOrigin = false;
  int sliceTile[3] = {-1, -1, -1};
};

#endif
