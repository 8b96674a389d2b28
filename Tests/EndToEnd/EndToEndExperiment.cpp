// Helpers of the end-to-end tests on generated experiments (see EndToEndExperiment.h).
#include "EndToEndExperiment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>

namespace E2E
{

// The truth is filled by the generator, before beforeImport runs, so it describes the experiment
// as planned even when the callback then alters the files.
bool generateAndImport(const VLNTestExperiment::ExperimentPlan& plan, const std::string& archive,
                       int timeLimitSeconds, ImportedExperiment& out, const std::vector<std::string>& importOptions,
                       const std::function<void()>& beforeImport)
{
  if (VLNTestExperiment::makeExperiment(plan, &out.truth) != 0)
  {
    // The import is not run in this case, so out.importRun keeps what the caller had in it.
    out.failure = "the generator failed";
    return false;
  }
  // Calling an empty std::function throws, hence the test.
  if (beforeImport) { beforeImport(); }
  std::vector<std::string> args = {program("vln-import"), "-f", plan.folder + "/" + plan.vlrName, "-o", archive};
  args.insert(args.end(), importOptions.begin(), importOptions.end());
  out.importRun = run(args, timeLimitSeconds);
  if (out.importRun.exitCode != 0)
  {
    out.failure = "vln-import failed:\n" + out.importRun.output;
    return false;
  }
  // Removes the message of an earlier failed call when the caller uses the same out again.
  out.failure.clear();
  return true;
}

std::vector<std::string> alignCommand(const std::string& name, const std::string& archive, int first, int last,
                                      const std::string& restart, int threads)
{
  std::vector<std::string> args = {program(name), "-i", archive, "-r", "Zeiss Image", "-s", std::to_string(first),
                                   "-e", std::to_string(last), "-R", restart};
  // Zero or less leaves out -t altogether.
  if (threads > 0)
  {
    args.push_back("-t");
    args.push_back(std::to_string(threads));
  }
  return args;
}

std::vector<std::string> exportCommand(const std::string& archive, int first, int last, const std::string& prefix,
                                       double x, double y, double w, double h)
{
  // Ten significant digits, since a stream's default of six would turn 12345.678 into 12345.7 and
  // shift the exported region.
  auto text = [](double v) {
    std::ostringstream s;
    s.precision(10);
    s << v;
    return s.str();
  };
  return {program("Panoprint"), "-i", archive, "-r", "Zeiss Image", "-s", std::to_string(first), "-e",
          std::to_string(last), "-o", prefix, "--voiOrigin", "-x", text(x), "-y", text(y), "--voiSize", "-w",
          text(w), "-h", text(h)};
}

double worstTileError(const std::string& archive, const VLNTestExperiment::ExperimentTruth& truth, int slice,
                      std::string& detail)
{
  const int count = truth.tilesX * truth.tilesY;
  std::vector<float> u, v;
  // A real result is a largest absolute value and so at least 0, which leaves -1 free to mean
  // failure; detail then holds the reader's message.
  if (!readAlignedCentres(archive, slice, count, u, v, &detail)) { return -1.0; }
  const VLNTestExperiment::TileTruth* t0 = truth.tile(slice, 0);
  double worst = 0.0;
  std::ostringstream s;
  s.precision(3);
  // Tile 0 is the reference, so its own error is 0 by definition. A slice of one tile gives 0 and
  // an empty detail.
  for (int t = 1; t < count; ++t)
  {
    const VLNTestExperiment::TileTruth* tt = truth.tile(slice, t);
    // The stored centres are in microns: 100 microns from tile 0 at 0.5 microns per pixel is 200
    // pixels, and with 199 planted the error is 1.
    const double ex = (double(u[size_t(t)]) - double(u[0])) / truth.scaleX - (tt->pixelX - t0->pixelX);
    const double ey = (double(v[size_t(t)]) - double(v[0])) / truth.scaleY - (tt->pixelY - t0->pixelY);
    s << " " << t << ":(" << ex << "," << ey << ")";
    worst = std::max(worst, std::max(std::fabs(ex), std::fabs(ey)));
  }
  detail = s.str();
  return worst;
}

void expectTilesPlacedWithin(const std::string& archive, const VLNTestExperiment::ExperimentTruth& truth, int first,
                             int last, double tolerance, const std::string& what)
{
  for (int slice = first; slice <= last; ++slice)
  {
    std::string detail;
    const double err = worstTileError(archive, truth, slice, detail);
    std::cout << "[ figure ] " << what << "slice " << slice << " largest tile error " << err << " px;" << detail
              << std::endl;
    // Ends the whole check at a slice that does not read, leaving later slices unmeasured, and
    // returns to the caller, which goes on. A slice merely out of tolerance lets the loop
    // continue.
    ASSERT_GE(err, 0.0) << detail;
    EXPECT_LE(err, tolerance) << what << "slice " << slice << detail;
  }
}

double bilinearSample(const std::vector<uint8_t>& image, int w, int h, double x, double y)
{
  if (x < 0.0 || y < 0.0 || x > w - 1 || y > h - 1) { return 0.0; }
  // Capped at w - 2 so that x0 + 1 stays inside the image. With w = 4 and x = 3, x0 is 2 and fx is
  // 1, which gives the last column its full weight. Needs w and h of at least 2.
  const int x0 = std::min(int(x), w - 2), y0 = std::min(int(y), h - 2);
  const double fx = x - x0, fy = y - y0;
  auto at = [&](int xx, int yy) { return double(image[size_t(yy) * w + xx]); };
  return (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) +
         fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
}

void readExport(const std::string& prefix, int slice, int w, int h, const std::string& output,
                std::vector<uint8_t>& pixels)
{
  int width = 0, height = 0;
  const std::string path = prefix + std::to_string(slice) + ".tif";
  ASSERT_TRUE(readGreyTiff(path, width, height, pixels)) << path << "\n" << output;
  ASSERT_EQ(width, w);
  ASSERT_EQ(height, h);
}

std::vector<uint8_t> idealExport(const VLNTestExperiment::ExperimentPlan& plan,
                                 const VLNTestExperiment::ExperimentTruth& truth, int slice, double accumulated, int x0,
                                 int y0, int w, int h)
{
  const int W = VLNTestExperiment::mosaicWidth(plan), H = VLNTestExperiment::mosaicHeight(plan);
  const std::vector<uint8_t> truthImage = VLNTestExperiment::sliceImage(plan, slice);
  const double sx = plan.scaleX, sy = plan.scaleY;
  // Turns the true centre from microns into mosaic pixels, the units of x0 and y0.
  const double cx = (truth.slice(slice)->centreU - plan.originX) / sx;
  const double cy = (truth.slice(slice)->centreV - plan.originY) / sy;
  const double ca = std::cos(accumulated), sa = std::sin(accumulated);
  std::vector<uint8_t> ideal(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y)
  {
    for (int x = 0; x < w; ++x)
    {
      const double dx = (x0 + x - cx) * sx, dy = (y0 + y - cy) * sy;
      // The turn is done on offsets in microns and each axis is then divided by its own pixel
      // size, so it stays a pure rotation when sx and sy differ. With an accumulated angle of 0
      // the position is (x0 + x, y0 + y), a plain crop.
      const double v = bilinearSample(truthImage, W, H, cx + (ca * dx - sa * dy) / sx, cy + (sa * dx + ca * dy) / sy);
      // Limited to 0..255 before the cast and rounded, since a cast alone would cut 99.9 to 99.
      ideal[size_t(y) * size_t(w) + size_t(x)] = uint8_t(std::lround(std::min(255.0, std::max(0.0, v))));
    }
  }
  return ideal;
}

GreyDifference compareGrey(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
  GreyDifference e;
  double sum = 0.0;
  size_t close = 0;
  // Stops at the end of the shorter image, while the figures below divide by the size of a; they
  // are true means only for images of equal size.
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
  {
    const int d = std::abs(int(a[i]) - int(b[i]));
    sum += d;
    // For {10, 20, 30} against {10, 23, 32} the differences are 0, 3 and 2: meanAbs is 5/3,
    // within2 is 2/3 and maxAbs is 3.
    close += d <= 2 ? 1 : 0;
    e.maxAbs = std::max(e.maxAbs, d);
  }
  e.meanAbs = a.empty() ? 0.0 : sum / double(a.size());
  // An empty a gives 0 here, not 1, so a lower limit on within2 fails for an empty image although
  // its meanAbs is 0.
  e.within2 = a.empty() ? 0.0 : double(close) / double(a.size());
  return e;
}

} // namespace E2E
