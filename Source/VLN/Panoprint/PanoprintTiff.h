// The resolution tags of the suite's TIFF files: what the pixel size gives, in pixels per
// centimetre, so that an image viewer measures a slice as the microscope saw it.
#ifndef VLN_PANOPRINT_PANOPRINTTIFF_H
#define VLN_PANOPRINT_PANOPRINTTIFF_H

#include <string>

#include <tiffio.h>

namespace PanoprintTiff
{

// Why a pixel size (microns per pixel, x and y) gives no resolution a TIFF file can
// hold, or "": a resolution is an unsigned 32-bit ratio, so 10000 / pixel size pixels
// per centimetre must lie within 1/4294967295 and 4294967295 (a pixel of at least
// 0.0000023283 um).
std::string resolutionProblem(double micronsPerPixelX, double micronsPerPixelY);

// XResolution and YResolution in pixels per centimetre from the pixel size in microns,
// with ResolutionUnit centimetre; none of the three when resolutionProblem finds one.
void setResolution(TIFF* tif, double micronsPerPixelX, double micronsPerPixelY);

// A TIFF file open for writing on a file of the suite's own: the strip goes to the file
// system in pieces of at most 1 MiB through one small buffer (written in one piece
// straight from the image, a 20 MB strip took several times as long), and the error of
// a failed write is kept for the line that reports it. The bytes of the file are those
// libtiff writes.
class TiffFile
{
public:
  // Creates or truncates path and opens a TIFF on it ("w").
  explicit TiffFile(const std::string& path);
  // Closes without the checks of close().
  ~TiffFile();
  TiffFile(const TiffFile&) = delete;
  TiffFile& operator=(const TiffFile&) = delete;

  // True once the file was created or truncated: from then on a failure leaves a cut
  // file at the path.
  bool created() const { return m_Fd >= 0; }
  // The TIFF to write, or null when it could not be opened (its header not written).
  TIFF* tiff() const { return m_Tiff; }
  // The errno of the open or of the first failed write, 0 when a write was cut short
  // without one.
  int error() const { return m_Error; }
  // Writes what libtiff still holds (the directory) and closes the file; false when a
  // write or the close failed.
  bool close();

  // The file-system side of the TIFF, for libtiff's callbacks.
  long long writeAll(const void* data, long long size);
  int fd() const { return m_Fd; }

private:
  int m_Fd = -1;
  TIFF* m_Tiff = nullptr;
  int m_Error = 0;
};

} // namespace PanoprintTiff

#endif
