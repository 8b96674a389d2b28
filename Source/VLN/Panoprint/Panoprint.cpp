// Mosaic engine: tile assembly over a region of interest, the mosaic TIFF writer and
// the working volume of a slice range.
#include "VLN/Panoprint/Panoprint.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <limits>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include <tiffio.h>

#include "DVX/DVXFileSystemPath.h"
#include "DVX/DVXLogger.h"
#include "VLN/ZeissMetaData/DVXVersion.h"
#include "DVX/H5DVXDataFile.h"
#include "DVX/H5DVXUtilities.h"
#include "DVX/H5Image.h"
#include "DVX/H5Lite.h"
#include "DVX/H5Utilities.h"
#include "DVX/IDataFile.h"
#include "DVX/IDataDimension.h"
#include "DVX/IDataModel.h"
#include "DVX/IDataRecord.h"
#include "DVX/IDVXArray.h"
#include "VLN/Panoprint/PanoprintLog.h"
#include "VLN/Panoprint/PanoprintTileCopy.h"
#include "VLN/SliceModel/VLNFrame.h"
#include "VLN/SliceModel/VLNMosaic.h"
#include "VLN/SliceModel/VLNSliceInfo.h"
#include "VLN/ZeissMetaData/H5LiteScalar.h"
#include "VLN/ZeissMetaData/VLNLogTime.h"

namespace
{

// Classic TIFF stores offsets in 32 bits; leave room for the directory and tags.
const uint64_t kClassicTiffMaxStripBytes = 0xFFFFFFFFull - (1ull << 20);

std::string sliceGroupPath(const std::string& dataRoot, int sliceNumber)
{
  return "/" + dataRoot + std::to_string(sliceNumber);
}

// One tile of the grid walk: its place in the walk, its index and its row.
struct SnakeStep
{
  int64_t position;
  int64_t tile;
  int64_t row;
};

// The tiles in the order of the snake walk over a grid nx wide: rows from the
// top, even rows left to right, odd rows right to left (tile indices run in
// snake order, so walk position i of an odd row r is tile nx (2r + 1) - i - 1).
std::vector<SnakeStep> snakeWalk(const std::vector<int64_t>& tiles, int64_t nx)
{
  std::vector<SnakeStep> walk;
  walk.reserve(tiles.size());
  for (int64_t t : tiles)
  {
    const int64_t row = t / nx;
    walk.push_back(SnakeStep{row % 2 == 1 ? nx * (2 * row + 1) - t - 1 : t, t, row});
  }
  std::sort(walk.begin(), walk.end(),
            [](const SnakeStep& a, const SnakeStep& b) { return a.position < b.position; });
  return walk;
}

bool finitePositive(float v)
{
  return std::isfinite(v) && v > 0.0f;
}

PanoprintTileCopy::Rect toRect(const VLNFrame& f)
{
  return PanoprintTileCopy::Rect{f.origin[0], f.origin[1], f.oppositeOrigin[0], f.oppositeOrigin[1]};
}

// The four numbers of the TIFF description, printed like a default stream prints a double.
std::string pair(float a, float b)
{
  std::ostringstream os;
  os << static_cast<double>(a) << ", " << static_cast<double>(b);
  return os.str();
}


} // namespace

Panoprint::Panoprint() = default;

Panoprint::~Panoprint() = default;

std::string Panoprint::getNameOfClass()
{
  return "Panoprint";
}

std::shared_ptr<VLNMosaic> Panoprint::ExportMosaic(std::shared_ptr<VLNMosaicExportProperties> props)
{
  if (!props)
  {
    return std::shared_ptr<VLNMosaic>();
  }
  IDataFile::Pointer file = H5DVXDataFile::OpenFile(props->inputFile, true);
  if (!file)
  {
    PanoprintLog::line("Could NOT open dvx file for reading: " + props->inputFile);
    return std::shared_ptr<VLNMosaic>();
  }
  return ExportMosaic(props, file);
}

std::shared_ptr<VLNMosaic> Panoprint::ExportMosaic(std::shared_ptr<VLNMosaicExportProperties> props,
                                                   std::shared_ptr<IDataFile> file)
{
  std::shared_ptr<VLNMosaic> none;
  if (!props || !file || !file->isFileOpen())
  {
    return none;
  }
  IDataModel::Pointer model = file->getDataModel();
  const hid_t fileId = file->getFileId();
  if (!model)
  {
    return none;
  }
  IDataRecord::Pointer record = model->getDataRecordByPath(props->dataRecordName);
  if (!record)
  {
    PanoprintLog::line("Could not find Data Record with name " + props->dataRecordName);
    return none;
  }

  VLNSliceInfo::Pointer sliceInfo = VLNSliceInfo::New();
  sliceInfo->sliceNumber = props->sliceNumber;
  if (VLNSliceInfo::ReadMinimalSliceInfo(fileId, sliceGroupPath(model->getDataRoot(), props->sliceNumber),
                                         sliceInfo) < 0)
  {
    PanoprintLog::line("Could not read minimal slice info");
    return none;
  }

  float scale[2] = {0.0f, 0.0f};
  int tiles[2] = {0, 0};
  float size[2] = {0.0f, 0.0f};
  float origin[2] = {0.0f, 0.0f};
  sliceInfo->getScaleFactor(scale);
  sliceInfo->getTilesXY(tiles);
  sliceInfo->getRealImageDimensions(size);
  sliceInfo->getImageOrigin(origin);
  const float sliceOrigin[2] = {origin[0], origin[1]};

  // Region of interest: pixel size, then region size, then origin.
  int pixels[2] = {0, 0};
  if (props->useOutputPixelSize == 1)
  {
    props->getOutputPixelSize(pixels);
    size[0] = static_cast<float>(pixels[0]) * scale[0];
    size[1] = static_cast<float>(pixels[1]) * scale[1];
  }
  if (props->useVoiSize != 0)
  {
    props->getVoiSize(size);
  }
  if (props->useVoiOrigin != 0)
  {
    props->getVoiOrigin(origin);
    if (props->verbose != 0)
    {
      VLNFrame::Pointer voi = VLNFrame::New(origin[0], origin[1], origin[0] + size[0], origin[1] + size[1]);
      VLNFrame::Pointer own = VLNFrame::New(sliceOrigin[0], sliceOrigin[1], sliceOrigin[0] + size[0],
                                            sliceOrigin[1] + size[1]);
      VLNFrame::Pointer both = voi->getIntersection(own);
      if (both)
      {
        std::ostringstream os;
        os << "+++ intersectedMosaicMicrons +++\n";
        both->printSelf(os);
        os << "\n";
        PanoprintLog::line(os.str());
      }
    }
  }

  // Nothing below may divide by or allocate from values that do not make a region.
  if (!finitePositive(scale[0]) || !finitePositive(scale[1]) || !finitePositive(size[0]) ||
      !finitePositive(size[1]) || !std::isfinite(origin[0]) || !std::isfinite(origin[1]) ||
      (props->useOutputPixelSize == 1 && (pixels[0] <= 0 || pixels[1] <= 0)))
  {
    std::ostringstream os;
    os << logTime() << "Slice " << props->sliceNumber << ": no mosaic for scale " << pair(scale[0], scale[1])
       << ", region size " << pair(size[0], size[1]) << ", origin " << pair(origin[0], origin[1]);
    if (props->useOutputPixelSize == 1)
    {
      os << ", pixel size " << pixels[0] << " x " << pixels[1];
    }
    PanoprintLog::line(os.str());
    return none;
  }
  if (props->useOutputPixelSize == 0)
  {
    // Truncated by the rule that places the tiles: float error in a micron size such as
    // 419 x 0.37 must not cost the mosaic its last pixel.
    int64_t w = 0, h = 0;
    if (!VLNPixelGrid::pixelCount(size[0], scale[0], w) || !VLNPixelGrid::pixelCount(size[1], scale[1], h) ||
        w < 1 || h < 1 || w > std::numeric_limits<int32_t>::max() || h > std::numeric_limits<int32_t>::max())
    {
      std::ostringstream os;
      os << logTime() << "Slice " << props->sliceNumber << ": no mosaic for a pixel size of " << w << " x "
         << h;
      PanoprintLog::line(os.str());
      return none;
    }
    pixels[0] = static_cast<int>(w);
    pixels[1] = static_cast<int>(h);
    props->setOutputPixelSize(pixels);
  }
  const int64_t W = pixels[0];
  const int64_t H = pixels[1];
  const size_t byteCount = static_cast<size_t>(W) * static_cast<size_t>(H);

  VLNFrame::Pointer mosaicFrame = VLNFrame::New(origin[0], origin[1], origin[0] + size[0], origin[1] + size[1]);
  if (props->verbose != 0)
  {
    std::ostringstream os;
    os << "+++ mosaicTileMicrons +++\n";
    mosaicFrame->printSelf(os);
    os << "\n";
    PanoprintLog::line(os.str());
  }

  // Black where no tile lands. new[] so that the export pipeline can hand it on.
  uint8_t* buffer = new (std::nothrow) uint8_t[byteCount]();
  if (buffer == nullptr)
  {
    std::ostringstream os;
    os << logTime() << "Could not allocate " << byteCount << " bytes for the mosaic of slice "
       << props->sliceNumber;
    PanoprintLog::line(os.str());
    return none;
  }
  std::shared_ptr<VLNMosaic> mosaic = VLNMosaic::New();
  mosaic->setImageBuffer(buffer, false);
  mosaic->manageMemory = true;
  mosaic->scaling[0] = scale[0];
  mosaic->scaling[1] = scale[1];
  mosaic->origin[0] = origin[0];
  mosaic->origin[1] = origin[1];
  mosaic->imagePixelSize[0] = pixels[0];
  mosaic->imagePixelSize[1] = pixels[1];
  mosaic->imageMicronSize[0] = size[0];
  mosaic->imageMicronSize[1] = size[1];

  const PanoprintTileCopy::Rect M = toRect(*mosaicFrame);
  const int64_t nx = tiles[0] > 0 ? tiles[0] : 0;
  const int64_t ny = tiles[1] > 0 ? tiles[1] : 0;
  const int64_t n = nx * ny;
  // Only the grid's tiles that the slice group holds are walked: a damaged grid
  // size must not make the walk look up tiles that are not there.
  const std::vector<SnakeStep> walk = snakeWalk(
      VLNSliceInfo::HeldTileIndices(fileId, sliceGroupPath(model->getDataRoot(), props->sliceNumber), 0, n), nx);
  if (static_cast<int64_t>(walk.size()) < n)
  {
    std::ostringstream os;
    os << logTime() << "Slice " << props->sliceNumber << ": " << (n - static_cast<int64_t>(walk.size()))
       << " of the " << n << " tiles of its " << nx << " x " << ny << " grid are not in the archive";
    PanoprintLog::line(os.str());
  }
  float held = 0.0f; // one variable for u and v, as the error lines report it
  for (const SnakeStep& step : walk)
  {
    const int64_t i = step.position;
    const int64_t t = step.tile;
    const int64_t row = step.row;
    if (row % 2 == 1)
    {
      std::cout << logTime() << "f= " << i << " index=" << t << " row=" << row << std::endl;
    }
    if (props->verbose != 0)
    {
      PanoprintLog::line(logTime() + std::string(59, '-'));
      PanoprintLog::line(logTime() + "Tile " + std::to_string(t));
      PanoprintLog::line(logTime() + "   Tile: " + std::to_string(t) + " of " + std::to_string(n));
      PanoprintLog::text(".");
      std::cout.flush();
    }
    const std::string path = H5DVXUtilities::generateH5PathToDataset(
        model, std::vector<int>{props->sliceNumber, static_cast<int>(t)}, record);

    // A tile whose size or centre cannot be read is skipped: placing it with the
    // previous tile's values would paste it in the wrong place.
    // HDF5 prints its own error stack for a missing attribute; the engine reports
    // the tile in its own line instead.
    H5Utilities::ErrorPrintingOff quiet;
    hsize_t dims[2] = {0, 0};
    if (H5Image::H5IMget_image_dimensions(fileId, path, dims) < 0)
    {
      std::cout << logTime() << "Error reading attribute " << "Image Dimensions" << " with value "
                << static_cast<long long>(dims[0]) << " from data set " << path << std::endl;
      continue;
    }
    bool centreRead = true;
    float u = 0.0f;
    float v = 0.0f;
    if (H5Lite::readScalarAttribute<float>(fileId, path, "ImageCoordinateU", held) < 0)
    {
      std::cout << logTime() << "Error reading attribute " << "ImageCoordinateU" << " with value "
                << static_cast<double>(held) << " from data set " << path << std::endl;
      centreRead = false;
    }
    u = held;
    if (H5Lite::readScalarAttribute<float>(fileId, path, "ImageCoordinateV", held) < 0)
    {
      std::cout << logTime() << "Error reading attribute " << "ImageCoordinateV" << " with value "
                << static_cast<double>(held) << " from data set " << path << std::endl;
      centreRead = false;
    }
    v = held;
    if (!centreRead)
    {
      continue;
    }
    const int64_t tileWidth = static_cast<int64_t>(dims[0]);
    const int64_t tileHeight = static_cast<int64_t>(dims[1]);
    const float halfW = static_cast<float>(tileWidth) * scale[0] / 2.0f;
    const float halfH = static_cast<float>(tileHeight) * scale[1] / 2.0f;
    VLNFrame::Pointer tileFrame = VLNFrame::New(u - halfW, v - halfH, u + halfW, v + halfH);
    VLNFrame::Pointer overlap = tileFrame->getIntersection(mosaicFrame);
    if (!overlap)
    {
      continue;
    }
    std::cout << logTime() << "Intersection f= " << (i + 1) << " index=" << t << " row=" << row << std::endl;

    std::unique_ptr<IDVXArray> data(H5Lite::readDVXArray(fileId, path));
    if (!data)
    {
      PanoprintLog::line(logTime() + "Error reading dataset '" + path + "'");
      return none;
    }
    PanoprintTileCopy::Plan plan;
    if (PanoprintTileCopy::planCopy(toRect(*overlap), M, toRect(*tileFrame), scale[0], scale[1], tileWidth,
                                    tileHeight, W, H, plan))
    {
      const uint8_t* source = static_cast<const uint8_t*>(data->getVoidPointer(0));
      const size_t sourceCount = static_cast<size_t>(data->getNumberOfElements());
      PanoprintTileCopy::copyRows(plan, source, sourceCount, tileWidth, buffer, W);
    }
  }
  if (props->verbose != 0)
  {
    PanoprintLog::line(".");
  }
  return mosaic;
}

int Panoprint::WriteTiff(std::shared_ptr<VLNMosaicExportProperties> props, std::shared_ptr<VLNMosaic> mosaic)
{
  if (!props || !mosaic || mosaic->getImageBuffer() == nullptr || mosaic->imagePixelSize[0] <= 0 ||
      mosaic->imagePixelSize[1] <= 0)
  {
    PanoprintLog::line(logTime() + "Could not write tiff: the mosaic holds no image");
    return -1;
  }
  const uint32_t W = static_cast<uint32_t>(mosaic->imagePixelSize[0]);
  const uint32_t H = static_cast<uint32_t>(mosaic->imagePixelSize[1]);
  const uint64_t bytes = static_cast<uint64_t>(W) * H;
  if (bytes > kClassicTiffMaxStripBytes)
  {
    std::ostringstream os;
    os << logTime() << "Could not write tiff: a mosaic of " << W << " x " << H << " pixels (" << bytes
       << " bytes) does not fit in a classic TIFF file";
    PanoprintLog::line(os.str());
    return -1;
  }

  float origin[2] = {mosaic->origin[0], mosaic->origin[1]};
  float size[2] = {mosaic->imageMicronSize[0], mosaic->imageMicronSize[1]};
  if (props->useVoiOrigin != 0)
  {
    props->getVoiOrigin(origin);
  }
  if (props->useVoiSize != 0)
  {
    props->getVoiSize(size);
  }
  std::ostringstream description;
  description << props->imageDescription << " Slice " << props->sliceNumber << " Origin: "
              << pair(origin[0], origin[1]) << " Micron Size: " << pair(size[0], size[1]);

  TIFF* tif = TIFFOpen(props->outputFile.c_str(), "w");
  if (tif == nullptr)
  {
    PanoprintLog::line(logTime() + "Could not open output tiff for writing");
    return -1;
  }
  const std::string documentName = DVXFileSystemPath::filename(props->outputFile);
  const std::string software = "DVXDataModel-" + DVX::Version::DVXVersion + " & " + "LibTIFF Software 3.8.2";
  const std::string dateTime = dateTimeText(std::time(nullptr));
  const std::string descriptionText = description.str();

  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, W);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, H);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, H);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tif, TIFFTAG_DATETIME, dateTime.c_str());
  TIFFSetField(tif, TIFFTAG_DOCUMENTNAME, documentName.c_str());
  TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, descriptionText.c_str());
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_SOFTWARE, software.c_str());
  TIFFSetField(tif, TIFFTAG_HOSTCOMPUTER, "Darwin-9.7.0");

  const tmsize_t written =
      TIFFWriteEncodedStrip(tif, 0, mosaic->getImageBuffer(), static_cast<tmsize_t>(bytes));
  TIFFClose(tif);
  if (written < 0)
  {
    return -1;
  }
  // The status is an int; a strip of 2 GiB or more reports the largest int.
  if (written > std::numeric_limits<int>::max())
  {
    return std::numeric_limits<int>::max();
  }
  return static_cast<int>(written);
}

int Panoprint::ExportMosaicToFile(std::shared_ptr<VLNMosaicExportProperties> props,
                                  std::shared_ptr<VLNMosaic> mosaic)
{
  if (!props)
  {
    return -1;
  }
  if (props->verbose != 0)
  {
    PanoprintLog::line(logTime() + " Output: " + props->outputFile);
    PanoprintLog::line(logTime() + " Slice:  " + std::to_string(props->sliceNumber));
    PanoprintLog::line(logTime() + " Input:  " + props->inputFile);
    PanoprintLog::line(logTime() + " Image Desc: " + props->imageDescription);
    PanoprintLog::line(logTime() + " DataRecord: " + props->dataRecordName);
    PanoprintLog::line(logTime() + " Use VOI Origin:    " + std::to_string(props->useVoiOrigin));
    PanoprintLog::line(logTime() + " Use VOI Size:    " + std::to_string(props->useVoiSize));
    if (props->useVoiOrigin != 0)
    {
      float o[2];
      props->getVoiOrigin(o);
      PanoprintLog::line(logTime() + " VOI Origin: " + pair(o[0], o[1]));
    }
    if (props->useVoiSize != 0)
    {
      float s[2];
      props->getVoiSize(s);
      PanoprintLog::line(logTime() + " VOI Size: " + pair(s[0], s[1]));
    }
  }
  const std::string extension = DVXFileSystemPath::extension(props->outputFile);
  if (extension != "tif" && extension != "tiff")
  {
    props->outputFile += ".tif";
  }
  mosaic = ExportMosaic(props);
  if (!mosaic)
  {
    // Nothing was written; 0 would read as success.
    return -1;
  }
  return WriteTiff(props, mosaic);
}

std::shared_ptr<VLNFrame> Panoprint::ComputeWorkingVolume(const std::string& archivePath, int sliceStart,
                                                          int sliceEnd, std::shared_ptr<IVLNProgress> progress)
{
  std::shared_ptr<VLNFrame> none;
  IDataFile::Pointer file = H5DVXDataFile::OpenFile(archivePath, true);
  if (!file)
  {
    PanoprintLog::line("Could NOT open dvx file for reading: " + archivePath);
    if (progress)
    {
      progress->finished();
    }
    return none;
  }
  IDataModel::Pointer model = file->getDataModel();
  const hid_t fileId = file->getFileId();
  std::string root;
  int increment = 1;
  if (model)
  {
    root = model->getDataRoot();
    IDataDimension::Pointer sliceDim = model->getDataDimension(0);
    if (sliceDim)
    {
      increment = sliceDim->getIncrement();
    }
  }
  // A walk that does not advance would never end.
  if (increment <= 0)
  {
    increment = 1;
  }

  auto fail = [&](int slice) {
    PanoprintLog::line("Could not read minimal slice info for slice " + std::to_string(slice));
    if (progress)
    {
      progress->finished();
    }
    return none;
  };

  VLNSliceInfo::Pointer first = VLNSliceInfo::New();
  first->sliceNumber = sliceStart;
  if (VLNSliceInfo::ReadMinimalSliceInfo(fileId, sliceGroupPath(root, sliceStart), first) < 0)
  {
    return fail(sliceStart);
  }
  VLNFrame::Pointer volume = first->getVLNFrame();

  // 64-bit walk so that a range ending at the largest int still ends.
  int64_t a = static_cast<int64_t>(sliceStart) + 1;
  while (a <= sliceEnd)
  {
    const int slice = static_cast<int>(a);
    PanoprintLog::line(logTime() + "Slice " + std::to_string(slice) + " of " + std::to_string(sliceEnd));
    if (progress)
    {
      progress->setProgress(static_cast<float>(slice));
    }
    VLNSliceInfo::Pointer info = VLNSliceInfo::New();
    info->sliceNumber = slice;
    if (VLNSliceInfo::ReadMinimalSliceInfo(fileId, sliceGroupPath(root, slice), info) < 0)
    {
      return fail(slice);
    }
    VLNFrame::Pointer next = info->getVLNFrame()->getIntersection(volume);
    if (!next)
    {
      PanoprintLog::line(logTime() + "Slice " + std::to_string(slice) +
                         " does not overlap the working volume of the slices before it");
      if (progress)
      {
        progress->finished();
      }
      return none;
    }
    volume = next;
    a += increment;
  }
  std::ostringstream os;
  volume->printSelf(os);
  if (progress)
  {
    progress->setMessage(os.str());
  }
  return volume;
}
