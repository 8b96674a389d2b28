// Rotated per-slice export: mosaic assembly, composition of the slice rotation into the
// run's transform, resampling, cut to the volume of interest, rescale and TIFF writing.
#include "VLN/Panoprint/PanoprintPipeline.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <initializer_list>
#include <limits>
#include <new>
#include <sstream>

#include <itkRegionOfInterestImageFilter.h>

#include "DVX/IDataFile.h"
#include "DVX/IDataModel.h"
#include "VLN/Panoprint/Panoprint.h"
#include "VLN/Panoprint/PanoprintLog.h"
#include "VLN/SliceModel/VLNMosaicTiff.h"
#include "VLN/SliceModel/VLNMosaic.h"
#include "VLN/SliceModel/VLNPixelGrid.h"
#include "VLN/SliceModel/VLNSliceChecks.h"
#include "VLN/SliceModel/VLNSliceInfo.h"
#include "VLN/ZeissMetaData/VLNLogTime.h"

namespace PanoprintRun
{
std::shared_ptr<IDataFile> _dataFile;
std::string _dataRecordName;
TransformType::Pointer combinedTransform;
float _padding = 0.4f;
float _mosaicOrigin[2] = {0.0f, 0.0f};
float _mosaicMicronDims[2] = {0.0f, 0.0f};
float _paddedOrigin[2] = {0.0f, 0.0f};
float _paddedMicronSize[2] = {0.0f, 0.0f};

int readSliceInfo(std::shared_ptr<IDataFile> file, const std::string& recordName,
                  std::shared_ptr<VLNSliceInfo> info)
{
  if (!file || !info)
  {
    PanoprintLog::line(logTime() + "--FileId was Negative.");
    return -1;
  }
  const hid_t fileId = file->getFileId();
  if (fileId < 0)
  {
    PanoprintLog::line(logTime() + "--FileId was Negative.");
    return -1;
  }
  IDataModel::Pointer model = file->getDataModel();
  if (!model || !model->getDataRecordByPath(recordName))
  {
    PanoprintLog::line(logTime() + "--DataRecord was NULL");
    return -1;
  }
  const std::string path = "/" + model->getDataRoot() + std::to_string(info->sliceNumber);
  const int err = VLNSliceInfo::ReadMinimalSliceInfo(fileId, path, info);
  if (err < 0)
  {
    return -4;
  }
  return err;
}

bool sliceInArchive(std::shared_ptr<IDataFile> file, int sliceNumber)
{
  IDataModel::Pointer model = file ? file->getDataModel() : IDataModel::Pointer();
  return model && file->getFileId() >= 0 &&
         VLNSliceChecks::isInArchive(file->getFileId(), "/" + model->getDataRoot() + std::to_string(sliceNumber));
}

int master_readSliceInfo(std::shared_ptr<VLNSliceInfo> info)
{
  return readSliceInfo(_dataFile, _dataRecordName, info);
}

SliceGrid sliceGrid(VLNSliceInfo& info)
{
  SliceGrid grid;
  float centre[2] = {0.0f, 0.0f};
  float size[2] = {0.0f, 0.0f};
  float scale[2] = {0.0f, 0.0f};
  info.getImageCoordinate(centre);
  info.getRealImageDimensions(size);
  info.getScaleFactor(scale);
  info.getImageOrigin(grid.frameOrigin);
  for (int k = 0; k < 2; ++k)
  {
    grid.corner[k] = double(centre[k]) - 0.5 * double(size[k]);
    grid.scale[k] = scale[k];
  }
  return grid;
}

bool regionOnSliceGrid(const SliceGrid& grid, const float regionOrigin[2], const float regionSize[2], RegionCut& cut)
{
  for (int k = 0; k < 2; ++k)
  {
    if (!std::isfinite(grid.corner[k]) ||
        !VLNPixelGrid::pixelOffset(regionOrigin[k], grid.frameOrigin[k], grid.scale[k], cut.start[k]) ||
        !VLNPixelGrid::pixelCount(regionSize[k], grid.scale[k], cut.size[k]))
    {
      return false;
    }
  }
  return true;
}

void padRegion(std::shared_ptr<VLNSliceInfo> info, float padding, const float regionOrigin[2],
               const float regionSize[2], double paddedOrigin[2], double paddedSize[2])
{
  const SliceGrid grid = sliceGrid(*info);
  RegionCut cut;
  int64_t margin[2] = {0, 0};
  if (!regionOnSliceGrid(grid, regionOrigin, regionSize, cut) ||
      !VLNPixelGrid::pixelCount(0.5 * double(padding) * double(regionSize[0]), grid.scale[0], margin[0]) ||
      !VLNPixelGrid::pixelCount(0.5 * double(padding) * double(regionSize[1]), grid.scale[1], margin[1]))
  {
    // No grid to pad on: padded in proportion, so that the assembly names the value
    // that makes no region.
    for (int k = 0; k < 2; ++k)
    {
      paddedOrigin[k] = double(regionOrigin[k]) - 0.5 * double(padding) * double(regionSize[k]);
      paddedSize[k] = double(regionSize[k]) * (1.0 + double(padding));
    }
    return;
  }
  for (int k = 0; k < 2; ++k)
  {
    // A region of less than a pixel is still assembled over one, so that its cut can
    // say so.
    const int64_t pixels = regionSize[k] > 0.0f ? std::max<int64_t>(cut.size[k], 1) : cut.size[k];
    paddedOrigin[k] = grid.corner[k] + double(cut.start[k] - margin[k]) * grid.scale[k];
    paddedSize[k] = double(pixels + 2 * margin[k]) * grid.scale[k];
  }
}

std::shared_ptr<VLNSliceInfo> prepareSliceExport(std::shared_ptr<VLNMosaicExportProperties> props, bool sliceFrame)
{
  std::shared_ptr<VLNSliceInfo> info = VLNSliceInfo::New();
  info->sliceNumber = props->sliceNumber;
  master_readSliceInfo(info);
  if (sliceFrame)
  {
    info->getImageOrigin(_mosaicOrigin);
    info->getRealImageDimensions(_mosaicMicronDims);
  }
  double paddedOrigin[2], paddedSize[2];
  padRegion(info, _padding, _mosaicOrigin, _mosaicMicronDims, paddedOrigin, paddedSize);
  for (int k = 0; k < 2; ++k)
  {
    _paddedOrigin[k] = static_cast<float>(paddedOrigin[k]);
    _paddedMicronSize[k] = static_cast<float>(paddedSize[k]);
  }
  props->setVoiOrigin(paddedOrigin);
  props->setVoiSize(paddedSize);
  return info;
}

int readImageData(std::shared_ptr<IDataFile> file, std::shared_ptr<VLNMosaicExportProperties> props,
                  uint8_t*& buffer)
{
  std::shared_ptr<VLNMosaic> mosaic = Panoprint::ExportMosaic(props, file);
  if (!mosaic)
  {
    return -1;
  }
  buffer = mosaic->getImageBuffer();
  mosaic->manageMemory = false;
  const int size[2] = {mosaic->imagePixelSize[0], mosaic->imagePixelSize[1]};
  props->setOutputPixelSize(size);
  return 0;
}

int master_readImageData(std::shared_ptr<VLNSliceInfo> /*info*/, std::shared_ptr<VLNMosaicExportProperties> props,
                         uint8_t*& buffer)
{
  return readImageData(_dataFile, props, buffer);
}

void initializeImportFilter(ImportFilterType::Pointer filter, uint8_t* buffer, std::shared_ptr<VLNSliceInfo> info,
                            std::shared_ptr<VLNMosaicExportProperties> props)
{
  int pixels[2] = {0, 0};
  props->getOutputPixelSize(pixels);
  const size_t count = static_cast<size_t>(pixels[0]) * static_cast<size_t>(pixels[1]);
  // Hand the buffer over first, so the filter frees it even if a later step throws.
  filter->SetImportPointer(buffer, count, true);

  ImportFilterType::IndexType start;
  start.Fill(0);
  ImportFilterType::SizeType size;
  size[0] = static_cast<itk::SizeValueType>(pixels[0]);
  size[1] = static_cast<itk::SizeValueType>(pixels[1]);
  ImportFilterType::RegionType region;
  region.SetIndex(start);
  region.SetSize(size);
  filter->SetRegion(region);

  // In double, as the assembly placed the tiles against it.
  double origin[2] = {0.0, 0.0};
  props->getVoiOrigin(origin);
  filter->SetOrigin(origin);

  float scale[2] = {0.0f, 0.0f};
  info->getScaleFactor(scale);
  double spacing[2] = {scale[0], scale[1]};
  filter->SetSpacing(spacing);

  filter->Update();
}

void computeRegionOfInterest(const SliceGrid& grid, const float regionOrigin[2], const float regionSize[2],
                             const double imageOrigin[2], float startPoint[2], int64_t startIndex[2],
                             int64_t size[2])
{
  RegionCut cut;
  const bool onGrid = regionOnSliceGrid(grid, regionOrigin, regionSize, cut);
  for (int k = 0; k < 2; ++k)
  {
    // The image's first pixel on the same grid; the difference is whole pixels.
    int64_t first = 0;
    if (!onGrid || !VLNPixelGrid::pixelOffset(imageOrigin[k], grid.corner[k], grid.scale[k], first))
    {
      startPoint[k] = regionOrigin[k];
      startIndex[k] = INT64_MIN;
      size[k] = 0;
      continue;
    }
    startPoint[k] = static_cast<float>(grid.corner[k] + double(cut.start[k]) * grid.scale[k]);
    startIndex[k] = cut.start[k] - first;
    size[k] = cut.size[k];
  }
}

ImageType::RegionType cutRegion(const int64_t startIndex[2], const int64_t size[2])
{
  ImageType::IndexType start;
  start[0] = startIndex[0];
  start[1] = startIndex[1];
  ImageType::SizeType extent;
  extent[0] = static_cast<itk::SizeValueType>(size[0]);
  extent[1] = static_cast<itk::SizeValueType>(size[1]);
  ImageType::RegionType region;
  region.SetIndex(start);
  region.SetSize(extent);
  return region;
}

namespace
{
// Linear interpolation whose value is rounded, not truncated, when the resampler casts it
// to 8 bits. ITK computes the sample positions of a scan line by interpolating between
// its ends, so even the identity lands a hair below whole pixels; truncation then turns
// a grey value v into v - 1 wherever the neighbour is darker.
class RoundedLinearInterpolator : public itk::LinearInterpolateImageFunction<ImageType, double>
{
public:
  typedef RoundedLinearInterpolator Self;
  typedef itk::LinearInterpolateImageFunction<ImageType, double> Superclass;
  typedef itk::SmartPointer<Self> Pointer;
  typedef itk::SmartPointer<const Self> ConstPointer;
  itkNewMacro(Self);
  itkTypeMacro(RoundedLinearInterpolator, LinearInterpolateImageFunction);

  OutputType EvaluateAtContinuousIndex(const ContinuousIndexType& index) const override
  {
    // The resampler clamps to 0..255 before it truncates, so +0.5 rounds to nearest.
    return Superclass::EvaluateAtContinuousIndex(index) + 0.5;
  }

protected:
  RoundedLinearInterpolator() = default;
  ~RoundedLinearInterpolator() override = default;
};

} // namespace

bool usableRotation(VLNSliceInfo& info, float& angle, float centre[2])
{
  // NaN stays where the slice holds no value.
  angle = NAN;
  centre[0] = centre[1] = NAN;
  info.getRotationAngleRadians(angle);
  info.getCenterOfRotation(centre);
  // A turn or centre past what a stage can mean is no rotation either: composed, it
  // would turn every later slice by an arbitrary angle or carry it off its mosaic.
  return VLNSliceChecks::unusableRotation(info).empty();
}

void composeSliceRotation(TransformType::Pointer& combined, std::shared_ptr<VLNSliceInfo> info)
{
  float angle = 0.0f;
  float centre[2] = {0.0f, 0.0f};
  info->getRotationAngleRadians(angle);
  info->getCenterOfRotation(centre);

  TransformType::Pointer rotation = TransformType::New();
  TransformType::InputPointType c;
  c[0] = centre[0];
  c[1] = centre[1];
  rotation->SetCenter(c);
  rotation->SetAngle(angle);
  TransformType::OutputVectorType noShift;
  noShift.Fill(0.0);
  rotation->SetTranslation(noShift);
  if (!combined)
  {
    combined = TransformType::New();
  }
  // The rotation stored on a slice carries the slice before's frame into its own (the
  // registration's fixed slice is the one before). A point of the run's first frame
  // must therefore pass the earlier slices' rotations first and this one last:
  // post-composition. Rotations about different centres do not commute.
  combined->Compose(rotation, false);
}

namespace
{
bool allFinite(std::initializer_list<double> values)
{
  for (double v : values)
  {
    if (!std::isfinite(v))
    {
      return false;
    }
  }
  return true;
}
} // namespace

std::string regionOutsideMosaic(TransformType::Pointer combined, std::shared_ptr<VLNSliceInfo> info,
                                std::shared_ptr<VLNMosaicExportProperties> props, const float regionOrigin[2],
                                const float regionSize[2])
{
  if (!combined || !info || !props)
  {
    return std::string();
  }
  float frameOrigin[2] = {0.0f, 0.0f};
  float frameSize[2] = {0.0f, 0.0f};
  info->getImageOrigin(frameOrigin);
  info->getRealImageDimensions(frameSize);
  float padOrigin[2] = {0.0f, 0.0f};
  float padSize[2] = {0.0f, 0.0f};
  props->getVoiOrigin(padOrigin);
  props->getVoiSize(padSize);
  // What the resampler can take pixels of the slice from: its frame within the padding.
  const double x0 = std::max(double(frameOrigin[0]), double(padOrigin[0]));
  const double y0 = std::max(double(frameOrigin[1]), double(padOrigin[1]));
  const double x1 = std::min(double(frameOrigin[0]) + frameSize[0], double(padOrigin[0]) + padSize[0]);
  const double y1 = std::min(double(frameOrigin[1]) + frameSize[1], double(padOrigin[1]) + padSize[1]);

  // The cut's corners where the resampler reads them: a parallelogram.
  const double cx[4] = {regionOrigin[0], double(regionOrigin[0]) + regionSize[0],
                        double(regionOrigin[0]) + regionSize[0], regionOrigin[0]};
  const double cy[4] = {regionOrigin[1], regionOrigin[1], double(regionOrigin[1]) + regionSize[1],
                        double(regionOrigin[1]) + regionSize[1]};
  double px[4], py[4];
  for (int k = 0; k < 4; ++k)
  {
    TransformType::InputPointType p;
    p[0] = cx[k];
    p[1] = cy[k];
    const TransformType::OutputPointType q = combined->TransformPoint(p);
    px[k] = q[0];
    py[k] = q[1];
  }
  if (!allFinite({x0, y0, x1, y1, px[0], px[1], px[2], px[3], py[0], py[1], py[2], py[3]}))
  {
    return std::string();
  }

  bool apart = x1 < x0 || y1 < y0;
  // Two convex shapes are apart when some axis parts them: the rectangle's two and the
  // normals of the parallelogram's sides.
  const double axes[4][2] = {{1.0, 0.0}, {0.0, 1.0}, {py[0] - py[1], px[1] - px[0]}, {py[0] - py[3], px[3] - px[0]}};
  const double rx[4] = {x0, x1, x1, x0};
  const double ry[4] = {y0, y0, y1, y1};
  for (int a = 0; a < 4 && !apart; ++a)
  {
    double cutLow = 0.0, cutHigh = 0.0, frameLow = 0.0, frameHigh = 0.0;
    for (int k = 0; k < 4; ++k)
    {
      const double c = axes[a][0] * px[k] + axes[a][1] * py[k];
      const double f = axes[a][0] * rx[k] + axes[a][1] * ry[k];
      cutLow = k == 0 ? c : std::min(cutLow, c);
      cutHigh = k == 0 ? c : std::max(cutHigh, c);
      frameLow = k == 0 ? f : std::min(frameLow, f);
      frameHigh = k == 0 ? f : std::max(frameHigh, f);
    }
    apart = cutHigh < frameLow || frameHigh < cutLow;
  }
  if (!apart)
  {
    return std::string();
  }
  std::ostringstream os;
  os << logTime() << "Slice " << props->sliceNumber << " not exported: the region " << regionOrigin[0] << ", "
     << regionOrigin[1] << " (" << regionSize[0] << " x " << regionSize[1] << " microns) lies outside slice "
     << props->sliceNumber << "'s mosaic (" << frameOrigin[0] << ", " << frameOrigin[1] << " to "
     << frameOrigin[0] + frameSize[0] << ", " << frameOrigin[1] + frameSize[1] << " microns)";
  return os.str();
}

ResampleType::Pointer newResampler(ImageType::Pointer imported, TransformType::Pointer transform)
{
  ResampleType::Pointer resampler = ResampleType::New();
  resampler->SetInterpolator(RoundedLinearInterpolator::New());
  resampler->SetDefaultPixelValue(0);
  resampler->SetOutputOrigin(imported->GetOrigin());
  resampler->SetOutputSpacing(imported->GetSpacing());
  resampler->SetOutputDirection(imported->GetDirection());
  resampler->SetSize(imported->GetLargestPossibleRegion().GetSize());
  resampler->SetInput(imported);
  resampler->SetTransform(transform);
  resampler->UpdateOutputInformation();
  return resampler;
}

namespace
{
std::string pairText(float a, float b, const char* sep = ", ")
{
  std::ostringstream os;
  os << a << sep << b;
  return os.str();
}

bool positiveFinite(float v)
{
  return std::isfinite(v) && v > 0.0f;
}

// A toolkit description spans several lines; a log line should not.
std::string oneLine(std::string text)
{
  for (char& ch : text)
  {
    if (ch == '\n' || ch == '\r')
    {
      ch = ' ';
    }
  }
  return text;
}

// Why the cut's options or the slice's scale make no region to cut, or "". Nothing
// after it may divide by, or size an image from, values that make no region.
std::string unusableCut(const CutOptions& options, const float scale[2])
{
  if (!positiveFinite(options.regionSize[0]) || !positiveFinite(options.regionSize[1]))
  {
    return "the region size " + pairText(options.regionSize[0], options.regionSize[1]) +
           " is not a positive finite size";
  }
  if (options.resize && !positiveFinite(options.resizeFactor))
  {
    std::ostringstream os;
    os << "the resize factor " << options.resizeFactor << " is not a positive finite number";
    return os.str();
  }
  // The assembly refused scales that are no number above 0; a file must also be able to
  // say what the pixel size is.
  return VLNMosaicTiff::resolutionProblem(scale[0], scale[1]);
}

// The cut's first pixel and size on the slice's own pixel grid (where the tiles were
// placed) in the resampled image; false, with the lines that say why, when the region
// lies outside the mosaic or is smaller than a pixel.
bool placeCut(const ImageType* resampled, TransformType::Pointer transform,
              std::shared_ptr<VLNMosaicExportProperties> props, std::shared_ptr<VLNSliceInfo> info,
              const CutOptions& options, const std::string& notExported, int64_t startIndex[2], int64_t size[2])
{
  const double imageOrigin[2] = {resampled->GetOrigin()[0], resampled->GetOrigin()[1]};
  float startPoint[2];
  computeRegionOfInterest(sliceGrid(*info), options.regionOrigin, options.regionSize, imageOrigin, startPoint,
                          startIndex, size);
  const std::string outside = regionOutsideMosaic(transform, info, props, startPoint, options.regionSize);
  if (!outside.empty())
  {
    PanoprintLog::line(outside);
    return false;
  }
  const ImageType::RegionType whole = resampled->GetLargestPossibleRegion();
  for (unsigned k = 0; k < 2; ++k)
  {
    const int64_t first = whole.GetIndex()[k];
    const int64_t end = first + static_cast<int64_t>(whole.GetSize()[k]);
    if (startIndex[k] < first || startIndex[k] >= end)
    {
      PanoprintLog::line(logTime() + "ROI Origin: " + pairText(startPoint[0], startPoint[1]));
      PanoprintLog::line(logTime() + "Point is NOT in Image");
      return false;
    }
  }
  PanoprintLog::line("roiIndexStart: " + std::to_string(startIndex[0]) + ", " + std::to_string(startIndex[1]));
  if (size[0] < 1 || size[1] < 1)
  {
    std::ostringstream os;
    os << notExported << "the region " << options.regionSize[0] << " x " << options.regionSize[1]
       << " microns is smaller than one pixel";
    PanoprintLog::line(os.str());
    return false;
  }
  return true;
}

// The cut-out as a mosaic, rescaled when asked, written with Panoprint::WriteTiff: the
// bytes written, or -1 with the line that says why. The mosaic shows the cut's pixels
// without owning them.
int64_t writeCut(uint8_t* pixels, const int64_t size[2], const float scale[2],
                 std::shared_ptr<VLNMosaicExportProperties> props, const CutOptions& options,
                 const std::string& notExported)
{
  std::shared_ptr<VLNMosaic> mosaic = VLNMosaic::New();
  mosaic->setImageBuffer(pixels, false);
  mosaic->manageMemory = false;
  mosaic->imagePixelSize[0] = static_cast<int32_t>(size[0]);
  mosaic->imagePixelSize[1] = static_cast<int32_t>(size[1]);
  for (int k = 0; k < 2; ++k)
  {
    // The description names the region as given; its pixel 0 holds that point.
    mosaic->origin[k] = options.regionOrigin[k];
    mosaic->scaling[k] = scale[k];
    mosaic->imageMicronSize[k] = options.regionSize[k];
  }
  if (options.resize)
  {
    mosaic = options.resizer ? options.resizer(mosaic, options.resizeFactor) : std::shared_ptr<VLNMosaic>();
    if (!mosaic)
    {
      std::ostringstream os;
      os << notExported << "resizing by " << options.resizeFactor << " failed";
      PanoprintLog::line(os.str());
      return -1;
    }
    const std::string resized = VLNMosaicTiff::resolutionProblem(mosaic->scaling[0], mosaic->scaling[1]);
    if (!resized.empty())
    {
      std::ostringstream os;
      os << notExported << "resized by " << options.resizeFactor << ", " << resized;
      PanoprintLog::line(os.str());
      return -1;
    }
  }
  // The description then names the unpadded origin and size, taken from the mosaic.
  props->useVoiOrigin = 0;
  props->useVoiSize = 0;
  const int64_t written = Panoprint::WriteTiff(props, mosaic);
  if (written < 0)
  {
    PanoprintLog::line(notExported + "its file " + props->outputFile + " could not be written");
  }
  return written < 0 ? -1 : written;
}

int64_t exportTurnedSliceSteps(std::shared_ptr<IDataFile> file, TransformType::Pointer transform,
                               std::shared_ptr<VLNMosaicExportProperties> props, std::shared_ptr<VLNSliceInfo> info,
                               const CutOptions& options, bool& assembled)
{
  const std::string notExported = logTime() + "Slice " + std::to_string(props->sliceNumber) + " not exported: ";
  // 1. The slice's mosaic over the padded region.
  uint8_t* buffer = nullptr;
  if (readImageData(file, props, buffer) < 0)
  {
    // The assembly has said why; it also refuses a padded region that is no region.
    return -1;
  }
  assembled = true;
  // 2. Wrapped as an image in microns; from here on the buffer belongs to the import filter.
  ImportFilterType::Pointer importer = ImportFilterType::New();
  initializeImportFilter(importer, buffer, info, props);
  float scale[2] = {0.0f, 0.0f};
  info->getScaleFactor(scale);
  const std::string unusable = unusableCut(options, scale);
  if (!unusable.empty())
  {
    PanoprintLog::line(notExported + unusable);
    return -1;
  }

  // 3. Resampled through the transform. The writer's request below asks the resampler
  // for the cut region alone, so the padding around it is never computed or allocated.
  ImageType::Pointer imported = importer->GetOutput();
  ResampleType::Pointer resampler = newResampler(imported, transform);
  ImageType::Pointer resampled = resampler->GetOutput();
  typedef itk::RegionOfInterestImageFilter<ImageType, ImageType> RoiType;
  RoiType::Pointer roi = RoiType::New();
  roi->SetInput(resampled);
  if (options.verbose)
  {
    float voiOrigin[2] = {0.0f, 0.0f};
    float voiSize[2] = {0.0f, 0.0f};
    props->getVoiOrigin(voiOrigin);
    props->getVoiSize(voiSize);
    PanoprintLog::line("Mosaic Origin: " + pairText(voiOrigin[0], voiOrigin[1]));
    PanoprintLog::line("Mosaic Micron Size: " + pairText(voiSize[0], voiSize[1], " x "));
  }

  // 4. The unpadded region cut out.
  int64_t startIndex[2], size[2];
  if (!placeCut(resampled, transform, props, info, options, notExported, startIndex, size))
  {
    return -1;
  }
  roi->SetRegionOfInterest(cutRegion(startIndex, size));
  roi->Update();

  // 5. Rescaled when asked and written.
  return writeCut(roi->GetOutput()->GetBufferPointer(), size, scale, props, options, notExported);
}
} // namespace

int64_t exportTurnedSlice(std::shared_ptr<IDataFile> file, TransformType::Pointer transform,
                          std::shared_ptr<VLNMosaicExportProperties> props, std::shared_ptr<VLNSliceInfo> info,
                          const CutOptions& options, bool* assembled)
{
  bool wasAssembled = false;
  int64_t result = -1;
  if (props && info)
  {
    if (!transform)
    {
      transform = TransformType::New();
    }
    // One slice's failure (out of memory, a toolkit error) must not end the run: report
    // it and go on with the next slice.
    const std::string notExported = logTime() + "Slice " + std::to_string(props->sliceNumber) + " not exported: ";
    try
    {
      result = exportTurnedSliceSteps(file, transform, props, info, options, wasAssembled);
    }
    catch (const itk::ExceptionObject& e)
    {
      PanoprintLog::line(notExported + oneLine(e.GetDescription()));
    }
    catch (const std::bad_alloc&)
    {
      PanoprintLog::line(notExported + "out of memory");
    }
    catch (const std::exception& e)
    {
      PanoprintLog::line(notExported + oneLine(e.what()));
    }
  }
  if (assembled)
  {
    *assembled = wasAssembled;
  }
  return result;
}

int exportMosaic(std::shared_ptr<VLNMosaicExportProperties> props, std::shared_ptr<VLNSliceInfo> info)
{
  if (!props || !info)
  {
    return -1;
  }
  float angle = 0.0f;
  float centre[2] = {0.0f, 0.0f};
  if (usableRotation(*info, angle, centre))
  {
    composeSliceRotation(combinedTransform, info);
  }
  CutOptions options;
  for (int k = 0; k < 2; ++k)
  {
    options.regionOrigin[k] = _mosaicOrigin[k];
    options.regionSize[k] = _mosaicMicronDims[k];
  }
  options.verbose = props->verbose != 0;
  return exportTurnedSlice(_dataFile, combinedTransform, props, info, options) > 0 ? 1 : -1;
}
} // namespace PanoprintRun
