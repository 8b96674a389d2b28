// The suite's 8-bit grey TIFF writer; see VLNMosaicTiff.h.
#include "VLN/SliceModel/VLNMosaicTiff.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <sstream>
#include <vector>

#include "DVX/DVXFileSystemPath.h"
#include "DVX/DVXLogger.h"
#include "VLN/SliceModel/VLNMosaic.h"
#include "VLN/ZeissMetaData/DVXVersion.h"
#include "VLN/ZeissMetaData/VLNLogTime.h"

namespace VLNMosaicTiff
{

namespace
{
const double kMicronsPerCentimetre = 10000.0;
// A TIFF rational is two unsigned 32-bit integers.
const double kLargestRational = 4294967295.0;

// Why one axis's pixel size gives no rational resolution, or "".
std::string axisProblem(const char* axis, double micronsPerPixel)
{
  std::ostringstream os;
  os.precision(9);
  if (!std::isfinite(micronsPerPixel) || !(micronsPerPixel > 0.0))
  {
    os << "its pixel size in " << axis << " " << micronsPerPixel
       << " um is not a finite number above 0 and gives no TIFF resolution";
    return os.str();
  }
  const double resolution = kMicronsPerCentimetre / micronsPerPixel;
  if (!(resolution <= kLargestRational) || !(resolution >= 1.0 / kLargestRational))
  {
    os << "its pixel size in " << axis << " " << micronsPerPixel << " um gives a resolution of " << resolution
       << " pixels per centimetre, which a TIFF file cannot hold (1/4294967295 to 4294967295)";
    return os.str();
  }
  return std::string();
}
} // namespace

std::string resolutionProblem(double micronsPerPixelX, double micronsPerPixelY)
{
  const std::string x = axisProblem("x", micronsPerPixelX);
  return x.empty() ? axisProblem("y", micronsPerPixelY) : x;
}

void setResolution(TIFF* tif, double micronsPerPixelX, double micronsPerPixelY)
{
  if (!resolutionProblem(micronsPerPixelX, micronsPerPixelY).empty())
  {
    // libtiff would write such a ratio as 4294967295/0.
    TIFFUnsetField(tif, TIFFTAG_XRESOLUTION);
    TIFFUnsetField(tif, TIFFTAG_YRESOLUTION);
    TIFFUnsetField(tif, TIFFTAG_RESOLUTIONUNIT);
    return;
  }
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, kMicronsPerCentimetre / micronsPerPixelX);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, kMicronsPerCentimetre / micronsPerPixelY);
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
}

namespace
{
const long long kWritePiece = 1 << 20;

TiffFile& fileOf(thandle_t handle)
{
  return *static_cast<TiffFile*>(handle);
}

tmsize_t readProc(thandle_t handle, void* buffer, tmsize_t size)
{
  const ssize_t got = ::read(fileOf(handle).fd(), buffer, static_cast<size_t>(size));
  return static_cast<tmsize_t>(got);
}

tmsize_t writeProc(thandle_t handle, void* buffer, tmsize_t size)
{
  return static_cast<tmsize_t>(fileOf(handle).writeAll(buffer, static_cast<long long>(size)));
}

toff_t seekProc(thandle_t handle, toff_t offset, int whence)
{
  return static_cast<toff_t>(::lseek(fileOf(handle).fd(), static_cast<off_t>(offset), whence));
}

// The file is closed by TiffFile::close, which checks the result.
int closeProc(thandle_t)
{
  return 0;
}

toff_t sizeProc(thandle_t handle)
{
  struct stat st;
  return ::fstat(fileOf(handle).fd(), &st) == 0 ? static_cast<toff_t>(st.st_size) : 0;
}

int mapProc(thandle_t, void**, toff_t*)
{
  return 0;
}

void unmapProc(thandle_t, void*, toff_t)
{
}
} // namespace

TiffFile::TiffFile(const std::string& path)
{
  m_Fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (m_Fd < 0)
  {
    m_Error = errno;
    return;
  }
  m_Tiff = TIFFClientOpen(path.c_str(), "w", static_cast<thandle_t>(this), readProc, writeProc, seekProc, closeProc,
                          sizeProc, mapProc, unmapProc);
}

TiffFile::~TiffFile()
{
  if (m_Tiff)
  {
    TIFFClose(m_Tiff);
  }
  if (m_Fd >= 0)
  {
    ::close(m_Fd);
  }
}

long long TiffFile::writeAll(const void* data, long long size)
{
  const char* from = static_cast<const char*>(data);
  // Each piece goes to the kernel from one small buffer: written straight from a 20 MB
  // image buffer, the kernel's copy took five times as long (29 against 6 ms a file).
  static thread_local std::vector<char> stage(static_cast<size_t>(kWritePiece));
  long long done = 0;
  while (done < size)
  {
    const size_t piece = static_cast<size_t>(std::min(kWritePiece, size - done));
    std::memcpy(stage.data(), from + done, piece);
    const ssize_t n = ::write(m_Fd, stage.data(), piece);
    if (n < 0 && errno == EINTR)
    {
      continue;
    }
    if (n <= 0)
    {
      if (m_Error == 0)
      {
        m_Error = n < 0 ? errno : 0;
      }
      return -1;
    }
    done += n;
  }
  return done;
}

bool TiffFile::close()
{
  bool ok = m_Tiff != nullptr && TIFFFlush(m_Tiff) == 1;
  if (m_Tiff)
  {
    TIFFClose(m_Tiff);
    m_Tiff = nullptr;
  }
  if (m_Fd >= 0)
  {
    if (::close(m_Fd) != 0)
    {
      if (ok && m_Error == 0)
      {
        m_Error = errno;
      }
      ok = false;
    }
    m_Fd = -1;
  }
  return ok;
}

namespace
{
void logLine(const std::string& text)
{
  DVXLogger::instance()->writeLine(text);
}

// Removes a TIFF file that could not be written whole, saying so with the reason
// (error: the errno of the failed write, 0 when the file system took only part).
void removeCutTiff(const std::string& path, int error)
{
  const std::string why = error != 0 ? std::string(std::strerror(error))
                                     : std::string("the file system took only part of it");
  if (std::remove(path.c_str()) == 0)
  {
    logLine(logTime() + "Could not write tiff " + path + " whole (" + why + "); the part written was removed");
    return;
  }
  const int removeError = errno;
  logLine(logTime() + "Could not write tiff " + path + " whole (" + why + "); the part written could not be removed (" +
          std::strerror(removeError) + ")");
}
} // namespace

int write(const std::string& path, const VLNMosaic& mosaic, const std::string& description)
{
  if (mosaic.getImageBuffer() == nullptr || mosaic.imagePixelSize[0] <= 0 || mosaic.imagePixelSize[1] <= 0)
  {
    logLine(logTime() + "Could not write tiff: the mosaic holds no image");
    return -1;
  }
  const uint32_t W = static_cast<uint32_t>(mosaic.imagePixelSize[0]);
  const uint32_t H = static_cast<uint32_t>(mosaic.imagePixelSize[1]);
  const uint64_t bytes = static_cast<uint64_t>(W) * H;
  if (bytes > MaxStripBytes)
  {
    std::ostringstream os;
    os << logTime() << "Could not write tiff: a mosaic of " << W << " x " << H << " pixels (" << bytes
       << " bytes) does not fit in a classic TIFF file";
    logLine(os.str());
    return -1;
  }

  // Once the file is created (or an earlier one cut), a file that cannot be written
  // whole is removed: it must not stand for the image.
  TiffFile file(path);
  TIFF* tif = file.tiff();
  if (tif == nullptr)
  {
    logLine(logTime() + "Could not open output tiff for writing");
    if (file.created())
    {
      file.close();
      removeCutTiff(path, file.error());
    }
    else
    {
      logLine(logTime() + "Could not create " + path + " (" +
              (file.error() != 0 ? std::string(std::strerror(file.error())) : std::string("unknown reason")) + ")");
    }
    return -1;
  }
  const std::string documentName = DVXFileSystemPath::filename(path);
  const std::string software = "DVXDataModel-" + DVX::Version::DVXVersion + " & " + "LibTIFF Software 3.8.2";
  const std::string dateTime = dateTimeText(std::time(nullptr));

  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, W);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, H);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, H);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tif, TIFFTAG_DATETIME, dateTime.c_str());
  TIFFSetField(tif, TIFFTAG_DOCUMENTNAME, documentName.c_str());
  if (!description.empty())
  {
    TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, description.c_str());
  }
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_SOFTWARE, software.c_str());
  TIFFSetField(tif, TIFFTAG_HOSTCOMPUTER, "Darwin-9.7.0");
  setResolution(tif, mosaic.scaling[0], mosaic.scaling[1]);

  // A full disk shows in the strip, in the directory written after it or at the close.
  const tmsize_t written = TIFFWriteEncodedStrip(tif, 0, mosaic.getImageBuffer(), static_cast<tmsize_t>(bytes));
  const bool whole = written == static_cast<tmsize_t>(bytes);
  if (!file.close() || !whole)
  {
    removeCutTiff(path, file.error());
    return -1;
  }
  // The status is an int; a strip of 2 GiB or more reports the largest int.
  if (written > std::numeric_limits<int>::max())
  {
    return std::numeric_limits<int>::max();
  }
  return static_cast<int>(written);
}

} // namespace VLNMosaicTiff
