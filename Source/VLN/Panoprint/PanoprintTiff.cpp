// Resolution tags from the pixel size; see PanoprintTiff.h.
#include "VLN/Panoprint/PanoprintTiff.h"

#include <cmath>

namespace PanoprintTiff
{

namespace
{
// One centimetre is 10000 um, so a pixel of 0.25 um gives 10000 / 0.25 = 40000 pixels per
// centimetre.
const double kMicronsPerCentimetre = 10000.0;

// Turns away NaN, infinity, zero and negative sizes, so the divisions in setResolution never see
// them.
bool usable(double micronsPerPixel)
{
  return std::isfinite(micronsPerPixel) && micronsPerPixel > 0.0;
}
} // namespace

void setResolution(TIFF* tif, double micronsPerPixelX, double micronsPerPixelY)
{
  if (!usable(micronsPerPixelX) || !usable(micronsPerPixelY))
  {
    // One bad axis drops all three tags. On a file reopened by rewriteResolution the old values
    // would otherwise stay.
    TIFFUnsetField(tif, TIFFTAG_XRESOLUTION);
    TIFFUnsetField(tif, TIFFTAG_YRESOLUTION);
    TIFFUnsetField(tif, TIFFTAG_RESOLUTIONUNIT);
    return;
  }
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, kMicronsPerCentimetre / micronsPerPixelX);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, kMicronsPerCentimetre / micronsPerPixelY);
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
}

bool rewriteResolution(const std::string& path, double micronsPerPixelX, double micronsPerPixelY)
{
  TIFF* tif = TIFFOpen(path.c_str(), "r+");
  if (tif == nullptr)
  {
    return false;
  }
  setResolution(tif, micronsPerPixelX, micronsPerPixelY);
  // The result is kept before TIFFClose, which returns nothing and frees the handle.
  const bool written = TIFFRewriteDirectory(tif) == 1;
  TIFFClose(tif);
  return written;
}

} // namespace PanoprintTiff
