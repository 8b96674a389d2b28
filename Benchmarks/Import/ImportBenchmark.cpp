// Import benchmark: tiles per second of the plain import and of the import with
// crop, resize and histogram matching, compared with a bare loop that reads the
// same BMP files and writes each as an 8-bit image dataset; peak memory for two
// slice counts shows whether it grows with the number of slices.
#include "Common/BenchUtil.h"

#include "Support/Experiment/SampleExperiment.h"
#include "VLN/Import/Archiver.h"
#include "VLN/Import/VLNImageProcessingProperties.h"

#include "DVX/DVXBmpIO.h"
#include "DVX/H5DVXRequiredMetaData.h"
#include "DVX/H5Image.h"
#include "DVX/H5Utilities.h"

#include <hdf5.h>

#include <ftw.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace
{

// Builds a synthetic tile experiment in a temporary directory and times three ways of storing it
// in HDF5: a bare read-and-write loop, the plain import and the import with processing. One Setup,
// filled in main, describes the tiles to the experiment plan, the loop and the import alike, so
// their tile rates can be compared. The experiment has to be on disk first, since loop and import
// both read from its folder, and they all write to the same output path. Timing comes first, then
// peak memory in forked children, then the report; the tree is deleted last, contents before
// directories.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

// The defaults give 5 slices x 4 x 4 = 80 tiles. With VLN_BENCH_QUICK set, main cuts this to 2 x 2
// x 2 = 8 but keeps the tile size.
struct Setup
{
  std::string folder;
  int slices = 5;
  int tilesX = 4, tilesY = 4;
  int width = 1388, height = 1040;
};

// The bare loop: read every tile BMP and write it with the image API, nothing else.
void bareLoop(const Setup& s, const std::string& out)
{
  // Truncating lets every repeat start from an empty file, although the path is reused.
  const hid_t fid = H5Fcreate(out.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  std::vector<uint8_t> pixels;
  const int count = s.tilesX * s.tilesY;
  // Width of the tile number in the file names, taken from the highest index: 16 tiles end at 15,
  // so two digits and tile 3 is "03"; 4 tiles end at 3, so one digit.
  const int digits = (count - 1 >= 10) ? ((count - 1 >= 100) ? 3 : 2) : 1;
  for (int n = 1; n <= s.slices; ++n)
  {
    for (int t = 0; t < s.tilesX * s.tilesY; ++t)
    {
      std::string number = std::to_string(t);
      // The comparison keeps the unsigned subtraction from wrapping when the number is already
      // wide enough.
      number.insert(0, size_t(digits) > number.size() ? size_t(digits) - number.size() : 0, '0');
      const std::string name = "/Bench_" + std::to_string(n) + "-Raw.bmp_Files/Bench_" + std::to_string(n) +
                               "-Raw_p" + number + ".bmp";
      DVXBmpIO bmp;
      // A tile that cannot be read ends the program, because a loop that skipped work would give
      // too short a baseline.
      if (bmp.loadBMPData((s.folder + name).c_str(), true) != 0) { std::abort(); }
      pixels.resize(size_t(bmp.getWidth()) * size_t(bmp.getHeight()));
      bmp.copyImageData(pixels.data());
      const std::string group = "/Data/" + std::to_string(n) + "/" + std::to_string(t);
      H5Utilities::createGroupsFromPath(group, fid);
      if (H5Image::H5IMmake_image_8bit(fid, group + "/Zeiss Image", hsize_t(bmp.getWidth()), hsize_t(bmp.getHeight()),
                                       "UL", pixels.data()) < 0)
      {
        std::abort();
      }
    }
  }
  H5Fclose(fid);
}

// Imports the given number of slices, which may be fewer than the experiment holds: main passes 1
// for the memory comparison. A negative return is treated as failure by the timed runs.
int importRun(const Setup& s, int slices, bool processing, const std::string& out)
{
  auto engine = std::make_shared<Archiver>();
  engine->vlrFile = s.folder + "/experiment.vlr";
  engine->outputFile = out;
  engine->dataModel = Archiver::createDataModel(1, slices, s.tilesX, s.tilesY, H5DVXRequiredMetaData::DefaultMetaData());
  auto props = std::make_shared<VLNImageProcessingProperties>();
  props->convertToGrayscale = true;
  if (processing)
  {
    props->crop = true;
    for (int& i : props->insets) { i = 10; }
    props->resize = true;
    props->resizeFactor = 0.5;
    props->histogramMatch = true;
  }
  engine->properties = props;
  return engine->run();
}

} // namespace

int main()
{
  const bool quick = std::getenv("VLN_BENCH_QUICK") != nullptr;
  Setup s;
  if (quick)
  {
    s.slices = 2;
    s.tilesX = s.tilesY = 2;
  }
  // mkdtemp writes the final name into this buffer, so it must be a writable array and not a
  // string literal.
  char tmpl[] = "/tmp/bench_import_XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) { return 1; }
  const std::string root = tmpl;
  s.folder = root + "/exp";

  VLNTestExperiment::ExperimentPlan plan;
  plan.folder = s.folder;
  plan.filePrefix = "Bench";
  plan.slices.clear();
  for (int n = 1; n <= s.slices; ++n) { plan.slices.push_back(n); }
  plan.tilesX = s.tilesX;
  plan.tilesY = s.tilesY;
  plan.tileWidth = s.width;
  plan.tileHeight = s.height;
  plan.overlapX = s.width / 10;
  plan.overlapY = s.height / 10;
  if (VLNTestExperiment::makeExperiment(plan) != 0) { return 1; }

  const int tiles = s.slices * s.tilesX * s.tilesY;
  const std::string out = root + "/out.h5";
  // bestOf adds an untimed warm-up, so a full benchmark runs each way four times and a quick one
  // twice.
  const int repeats = quick ? 1 : 3;
  const double bare = VLNBench::bestOf(repeats, [&]() { bareLoop(s, out); });
  const double plain = VLNBench::bestOf(repeats, [&]() {
    if (importRun(s, s.slices, false, out) < 0) { std::abort(); }
  });
  const double full = VLNBench::bestOf(repeats, [&]() {
    if (importRun(s, s.slices, true, out) < 0) { std::abort(); }
  });
  // Each run gets its own child, so the peak of one does not hide that of the next.
  const double rssAll = VLNBench::childPeakRssMiB([&]() { importRun(s, s.slices, false, out); });
  const double rssOne = VLNBench::childPeakRssMiB([&]() { importRun(s, 1, false, out); });
  const double rssBare = VLNBench::childPeakRssMiB([&]() { bareLoop(s, out); });

  const std::string sizeText = std::to_string(s.slices) + " slices x " + std::to_string(s.tilesX) + "x" +
                               std::to_string(s.tilesY) + " tiles of " + std::to_string(s.width) + "x" +
                               std::to_string(s.height);
  std::cout << "Import benchmark: " << sizeText << std::endl;
  VLNBench::report("import bare BMP read + H5IMmake_image_8bit loop (tiles/s)", VLNBench::fmt(tiles / bare, 1), "-", "-");
  VLNBench::report("import plain (tiles/s)", VLNBench::fmt(tiles / plain, 1), "-", "-");
  VLNBench::report("import crop+resize+histogram match (tiles/s)", VLNBench::fmt(tiles / full, 1), "-", "-");
  const double ratio = plain / bare;
  VLNBench::report("import plain time / bare loop time", VLNBench::fmt(ratio, 2), "<= 1.30", ratio <= 1.3 ? "met" : "not met");
  VLNBench::report("import peak RSS, " + std::to_string(s.slices) + " slices (MiB)", VLNBench::fmt(rssAll, 1), "-", "-");
  VLNBench::report("import peak RSS, 1 slice (MiB)", VLNBench::fmt(rssOne, 1), "-", "-");
  VLNBench::report("bare loop peak RSS (MiB)", VLNBench::fmt(rssBare, 1), "-", "-");
  // The limit is 10 % plus 5 MiB over the one-slice peak: with 100 MiB for one slice, up to 115
  // MiB for all slices still counts as flat.
  const bool flat = rssAll <= rssOne * 1.1 + 5.0;
  VLNBench::report("import peak RSS growth with slices (MiB)", VLNBench::fmt(rssAll - rssOne, 1), "~0 (<= 10% + 5 MiB)",
                   flat ? "met" : "not met");

  ::nftw(root.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  return 0;
}
