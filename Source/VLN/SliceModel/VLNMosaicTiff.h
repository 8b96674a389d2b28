// The suite's one writer of 8-bit grey TIFF files (the exported slices, the label and
// companion images of the segmentation): the fixed set of descriptive tags, the
// resolution tags that the pixel size gives, in pixels per centimetre, so that an image
// viewer measures a slice as the microscope saw it, and a file that is whole or absent:
// one that the disk could not take whole is removed, naming the reason.
#ifndef VLN_SLICEMODEL_VLNMOSAICTIFF_H
#define VLN_SLICEMODEL_VLNMOSAICTIFF_H

#include <cstdint>
#include <string>

#include <tiffio.h>

class VLNMosaic;

namespace VLNMosaicTiff
{

// The largest strip a classic TIFF file holds with room for its directory and tags
// (offsets are 32 bits).
constexpr std::uint64_t MaxStripBytes = 0xFFFFFFFFull - (1ull << 20);

// Writes mosaic (imagePixelSize W x H, one byte a pixel) to path, creating or replacing
// the file: one uncompressed strip, the tags ImageWidth, ImageLength, BitsPerSample 8,
// SamplesPerPixel 1, RowsPerStrip H, Compression none, DateTime (now, local time),
// DocumentName (the file name of path), ImageDescription (left out when empty),
// Orientation top-left, Photometric min-is-black, Software and HostComputer in that
// order, then the resolution of mosaic->scaling (none when it gives none). Returns W*H
// (the largest int for a strip of 2 GiB or more) or -1. Every failure is logged through
// the DVX logger: "Could not open output tiff for writing" when the file cannot be
// created (a second line names the path and the reason), and a file that could not be
// written whole (a full disk) is removed: "Could not write tiff <path> whole (<reason>);
// the part written was removed".
int write(const std::string& path, const VLNMosaic& mosaic, const std::string& description);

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

} // namespace VLNMosaicTiff

#endif
