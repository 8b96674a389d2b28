// Helpers of the end-to-end tests on generated experiments: the experiment written
// and imported, the command lines of the alignment and the export, the aligned tiles
// against the planted truth, and grey images against what a perfect road gives.
#ifndef VLN_TESTS_ENDTOEND_ENDTOENDEXPERIMENT_H
#define VLN_TESTS_ENDTOEND_ENDTOENDEXPERIMENT_H

#include "EndToEndSupport.h"

#include "Support/Experiment/SampleExperiment.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace E2E
{

// A generated experiment as vln-import took it.
struct ImportedExperiment
{
  VLNTestExperiment::ExperimentTruth truth;
  RunResult importRun;
  // Empty when the experiment was written and imported with status 0, else "the
  // generator failed" or "vln-import failed:" and the import's output.
  std::string failure;
};

// Writes the planned experiment into plan.folder and imports it into the archive with
// vln-import, the import options added; beforeImport, when given, runs between the two.
// False, with out.failure said, when either failed.
bool generateAndImport(const VLNTestExperiment::ExperimentPlan& plan, const std::string& archive,
                       int timeLimitSeconds, ImportedExperiment& out,
                       const std::vector<std::string>& importOptions = {},
                       const std::function<void()>& beforeImport = {});

// Seamweld's or Swivelfit's command line over slices first..last of the archive's
// "Zeiss Image" tiles with its restart file; threads 0 leaves the program's own count.
std::vector<std::string> alignCommand(const std::string& name, const std::string& archive, int first, int last,
                                      const std::string& restart, int threads = 0);

// Panoprint's command line exporting slices first..last of the archive's "Zeiss Image"
// tiles to prefix<slice>.tif over the volume of interest of w x h microns from (x, y).
std::vector<std::string> exportCommand(const std::string& archive, int first, int last, const std::string& prefix,
                                       double x, double y, double w, double h);

// Largest per-axis distance, in pixels of that axis, of an aligned tile (relative to
// tile 0, which fixes the slice frame) from its planted place, with each tile's in
// detail; -1 when the archive does not read.
double worstTileError(const std::string& archive, const VLNTestExperiment::ExperimentTruth& truth, int slice,
                      std::string& detail);

// Each of slices first..last has every aligned tile within tolerance pixels of its
// planted place (a failure when a slice does not read); prints a figure line per
// slice, what first.
void expectTilesPlacedWithin(const std::string& archive, const VLNTestExperiment::ExperimentTruth& truth, int first,
                             int last, double tolerance, const std::string& what);

// Bilinear sample of a grey image of w x h pixels at pixel position (x, y); 0 outside.
double bilinearSample(const std::vector<uint8_t>& image, int w, int h, double x, double y);

// The export of a slice, prefix<slice>.tif, into pixels: a failure (with the export's
// output) unless it reads as a grey image of w x h pixels.
void readExport(const std::string& prefix, int slice, int w, int h, const std::string& output,
                std::vector<uint8_t>& pixels);

// What a perfect road exports for a slice over the volume of interest of w x h mosaic
// pixels from pixel (x0, y0): the slice's true image turned back by the accumulated
// angle about its true centre, in microns (each axis by its own pixel size), sampled
// bilinearly as the exporter does.
std::vector<uint8_t> idealExport(const VLNTestExperiment::ExperimentPlan& plan,
                                 const VLNTestExperiment::ExperimentTruth& truth, int slice, double accumulated, int x0,
                                 int y0, int w, int h);

// How far one grey image lies from another of the same size.
struct GreyDifference
{
  double meanAbs = 0.0;
  double within2 = 0.0; // fraction of pixels within 2 grey levels
  int maxAbs = 0;
};
GreyDifference compareGrey(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

} // namespace E2E

#endif
