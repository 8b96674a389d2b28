// Export of one slice of 4 x 4 tiles of 1388 x 1040 pixels: wall time per slice, output
// megapixels per second and peak memory, against a bare ITK resample of the same padded
// mosaic (same size, spacing, rotation and interpolator) in the same run.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include <itkImage.h>
#include <itkLinearInterpolateImageFunction.h>
#include <itkResampleImageFilter.h>

#include "Common/BenchUtil.h"
#include "DVX/H5DVXDataFile.h"
#include "DVX/IDataFile.h"
#include "Support/Archives/SyntheticArchive.h"
#include "VLN/Panoprint/PanoprintPipeline.h"
#include "VLN/SliceModel/VLNSliceInfo.h"
#include "VLN/ZeissMetaData/H5LiteScalar.h"

using namespace PanoprintRun;

namespace
{
// Times the export of one slice from a synthetic archive and sets it against a plain ITK resample
// of an image as large as the padded mosaic. main writes the archive, stores this rotation (in
// radians, about 0.57 degrees) and its centre as slice attributes, and then runs exportOnce;
// bareResample applies the same angle about the same centre. The export works through the globals
// of PanoprintRun, which exportOnce sets anew for each run. Peak memory is measured last, in
// forked children, once the resample's input has been released.
const float kAngle = 0.01f;

// Sends standard output (the export's console lines) to /dev/null while alive.
class QuietStdout
{
public:
  QuietStdout()
  {
    // Both buffers are emptied before descriptor 1 is redirected; text still waiting in them would
    // otherwise end up in /dev/null.
    std::cout.flush();
    std::fflush(stdout);
    m_Saved = dup(1);
    const int nul = open("/dev/null", O_WRONLY);
    dup2(nul, 1);
    close(nul);
  }
  ~QuietStdout()
  {
    // Flushed while descriptor 1 still points to /dev/null, so that the export's buffered lines do
    // not appear after the restore.
    std::cout.flush();
    std::fflush(stdout);
    dup2(m_Saved, 1);
    close(m_Saved);
  }
  // The object owns the saved descriptor; a copy would restore and close it a second time.
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

private:
  int m_Saved = -1;
};

// The command line's per-slice steps for slice 1 with the slice frame as volume of interest.
int exportOnce(const std::string& archive, const std::string& output)
{
  // These globals outlive the call, so they are set before prepareSliceExport, and the transform
  // is a new one for each repeat.
  _dataFile = H5DVXDataFile::OpenFile(archive, true);
  _dataRecordName = "Zeiss Image";
  combinedTransform = TransformType::New();
  // Has to agree with the factors 1.4 and 0.2 in main, which size and place the bare resample's
  // input.
  _padding = 0.4f;
  auto props = std::make_shared<VLNMosaicExportProperties>();
  props->inputFile = archive;
  props->dataRecordName = _dataRecordName;
  props->sliceNumber = 1;
  props->outputFile = output;
  auto info = prepareSliceExport(props, true);
  const int rc = exportMosaic(props, info);
  _dataFile->closeFile(false);
  _dataFile.reset();
  return rc;
}

// Makes a w x h image with square pixels of the given scale, its origin in the same physical units
// as the scale.
ImageType::Pointer makeImage(int w, int h, float scale, const float origin[2])
{
  ImageType::Pointer img = ImageType::New();
  ImageType::RegionType region;
  ImageType::SizeType size;
  size[0] = w;
  size[1] = h;
  region.SetSize(size);
  img->SetRegions(region);
  double sp[2] = {scale, scale};
  double org[2] = {origin[0], origin[1]};
  img->SetSpacing(sp);
  img->SetOrigin(org);
  img->Allocate();
  uint8_t* p = img->GetBufferPointer();
  // Allocate leaves the pixels unset, so each is written here with bits 24 to 31 of the product:
  // index 0 gives 0, 1 gives 158 and 2 gives 60.
  for (size_t i = 0; i < size_t(w) * h; ++i)
    p[i] = uint8_t((i * 2654435761u) >> 24);
  return img;
}

// Resamples onto the input's own grid, so output and input have the same size; points that the
// rotation takes from outside the input become 0. Nothing is computed before Update, and the
// result is dropped.
void bareResample(ImageType::Pointer input, double cx, double cy)
{
  TransformType::Pointer t = TransformType::New();
  TransformType::InputPointType c;
  c[0] = cx;
  c[1] = cy;
  t->SetCenter(c);
  t->SetAngle(kAngle);
  typedef itk::ResampleImageFilter<ImageType, ImageType, double> ResampleType;
  ResampleType::Pointer r = ResampleType::New();
  r->SetInterpolator(itk::LinearInterpolateImageFunction<ImageType, double>::New());
  r->SetDefaultPixelValue(0);
  r->SetOutputOrigin(input->GetOrigin());
  r->SetOutputSpacing(input->GetSpacing());
  r->SetSize(input->GetLargestPossibleRegion().GetSize());
  r->SetInput(input);
  r->SetTransform(t);
  r->Update();
}
} // namespace

int main()
{
  VLNTest::TempDir dir;
  VLNTest::SyntheticArchiveSpec layout;
  layout.slices = 1;
  layout.nx = 4;
  layout.ny = 4;
  layout.tileWidth = 1388;
  layout.tileHeight = 1040;
  layout.overlap = 0.1;
  layout.texture.octaves = 2;
  const std::string archive = dir.file("bench.h5");
  const VLNTest::SyntheticArchiveTruth truth = VLNTest::writeSyntheticArchive(archive, layout);
  {
    // A rotation, as after registration, so the resample does real work.
    IDataFile::Pointer f = H5DVXDataFile::OpenFile(archive, false);
    H5Lite::writeScalarAttribute<float>(f->getFileId(), "/Data/1", "RotationAngleRadians", kAngle);
    H5Lite::writeScalarAttribute<float>(f->getFileId(), "/Data/1", "CenterOfRotationX", truth.sliceCentreU);
    H5Lite::writeScalarAttribute<float>(f->getFileId(), "/Data/1", "CenterOfRotationY", truth.sliceCentreV);
    f->closeFile(false);
  }
  const std::string output = dir.file("s1.tif");

  // Padded mosaic as the export assembles it.
  const float padded[2] = {truth.sliceMicronWidth * 1.4f, truth.sliceMicronHeight * 1.4f};
  // The padding enlarges each side by 1.4 and the cast drops any fraction: 1000 microns at 0.5
  // microns per pixel give 2800 pixels instead of 2000.
  const int pw = int(padded[0] / truth.scaleX);
  const int ph = int(padded[1] / truth.scaleY);
  const double paddedBytes = double(pw) * ph;
  const double outPixels = double(truth.mosaicWidth) * truth.mosaicHeight;
  std::printf("slice mosaic %d x %d, padded %d x %d\n", truth.mosaicWidth, truth.mosaicHeight, pw, ph);

  int rc = 0;
  double tExport = 0.0;
  {
    QuietStdout quiet;
    tExport = VLNBench::bestOf(3, [&] { rc = exportOnce(archive, output); });
  }
  // exportOnce reports success as 1. After a failure the figures are still printed, but main
  // returns 1.
  if (rc != 1)
  {
    std::fprintf(stderr, "export failed\n");
  }

  // Half of the 0.4 padding lies on each side, which keeps the slice centred: a 1000 micron slice
  // starting at 0 is padded from -200 to 1200.
  const float origin[2] = {truth.originX - 0.2f * truth.sliceMicronWidth,
                           truth.originY - 0.2f * truth.sliceMicronHeight};
  ImageType::Pointer input = makeImage(pw, ph, truth.scaleX, origin);
  const double tResample = VLNBench::bestOf(3, [&] { bareResample(input, truth.sliceCentreU, truth.sliceCentreV); });
  // Frees the padded image before the forks, so that the children do not inherit its memory.
  input = nullptr;

  // An empty child shows what a fork occupies by itself; this is subtracted from the export's
  // peak.
  const double idle = VLNBench::childPeakRssMiB([] {});
  const double peak = VLNBench::childPeakRssMiB([&] {
    QuietStdout quiet;
    exportOnce(archive, output);
  });
  const double paddedMiB = paddedBytes / (1024.0 * 1024.0);
  const double ratio = tExport / tResample;
  // With a peak of 260 MiB, 60 MiB idle and a 50 MiB mosaic the ratio is 4.00, within the limit of
  // 5.
  const double memRatio = (peak - idle) / paddedMiB;

  VLNBench::report("panoprint: wall time per slice (s)", VLNBench::fmt(tExport), "-", "-");
  VLNBench::report("panoprint: output MP/s", VLNBench::fmt(outPixels / tExport / 1e6, 1), "-", "-");
  VLNBench::report("panoprint: bare ITK resample of the padded mosaic (s)", VLNBench::fmt(tResample), "-", "-");
  VLNBench::report("panoprint: export / bare resample", VLNBench::fmt(ratio, 2), "<= 1.5",
                   ratio <= 1.5 ? "met" : "not met");
  VLNBench::report("panoprint: peak RSS of one export (MiB)", VLNBench::fmt(peak, 1), "-", "-");
  VLNBench::report("panoprint: (peak - idle RSS) / padded mosaic bytes", VLNBench::fmt(memRatio, 2), "<= 5",
                   memRatio <= 5.0 ? "met" : "not met");
  return rc == 1 ? 0 : 1;
}
