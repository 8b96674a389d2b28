// The resolution tags of the suite's TIFF files: what the pixel size gives, in pixels per
// centimetre, so that an image viewer measures a slice as the microscope saw it.
#ifndef VLN_PANOPRINT_PANOPRINTTIFF_H
#define VLN_PANOPRINT_PANOPRINTTIFF_H

#include <string>

#include <tiffio.h>

namespace PanoprintTiff
{

// XResolution and YResolution in pixels per centimetre from the pixel size in microns,
// with ResolutionUnit centimetre; none of the three when a pixel size is not a finite
// number above 0.
void setResolution(TIFF* tif, double micronsPerPixelX, double micronsPerPixelY);

// The same on a file already written, whose first directory is rewritten: the image
// toolkit's writer takes the spacing for millimetres and writes inches. False when the
// file cannot be updated.
bool rewriteResolution(const std::string& path, double micronsPerPixelX, double micronsPerPixelY);

} // namespace PanoprintTiff

#endif
