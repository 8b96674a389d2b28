// vln-import: command-line driver of the import engine for tests and scripted runs.
// Builds the archive model from its arguments (or from the slice folders found
// beside the settings file), runs Archiver::run with a console progress sink and
// reports failure through its exit status.
#include "VLN/Import/Archiver.h"
#include "VLN/Import/VLNImageProcessingProperties.h"
#include "VLN/Import/VLNMetaData.h"
#include "VLN/Panoprint/IVLNProgress.h"
#include "VLN/SliceModel/VLNSliceInfo.h"
#include "VLN/SliceModel/ZeissTileInfo.h"
#include "VLN/ZeissMetaData/VLNConstants.h"
#include "VLN/ZeissMetaData/VLNLogTime.h"
#include "VLN/ZeissMetaData/VLNVersion.h"

#include "DVX/DVXFileSizeLimit.h"
#include "DVX/DVXFileSystemPath.h"
#include "DVX/H5DVXRequiredMetaData.h"

#include <boost/program_options.hpp>

#include <atomic>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace po = boost::program_options;

namespace
{

const int ExitBadArguments = 1;
const int ExitEngineFailed = 2;
const int ExitPartialImport = 3;

// Prints every engine message as a stamped line and counts the messages that
// mean a slice or tile was left out, so that a partial import does not pass as
// a complete one.
class ConsoleImportProgress : public IVLNProgress
{
public:
  explicit ConsoleImportProgress(bool showFractions)
  : showFractions(showFractions)
  {
  }
  void setMessage(const std::string& message) override
  {
    std::cout << logTime() << message << std::endl;
    if (message.find("Error") != std::string::npos || message.find("NOT found") != std::string::npos)
    {
      ++problems;
    }
  }
  void cancelProcess() override { cancelled = true; }
  bool isCancelled() override { return cancelled; }
  void setProgress(float value) override
  {
    if (showFractions) { std::cout << logTime() << "Progress: " << value * 100.0f << " %" << std::endl; }
  }
  void finished() override {}
  int problemCount() const { return problems; }

private:
  bool showFractions;
  std::atomic<bool> cancelled{false};
  std::atomic<int> problems{0};
};

// What the command line asks for.
struct ImportRequest
{
  std::string vlrFile;
  std::string outputFile;
  int sliceStart = -1;
  int sliceEnd = -1;
  int tilesX = -1;
  int tilesY = -1;
  float resizeFactor = 1.0f;
  std::vector<int> insets;
  std::string creator = "vln-import";
  std::string datasetName;
  std::string description = "Imported with vln-import";
  bool grayscale = true;
  bool resize = false;
  bool crop = false;
  bool histogramMatch = false;
  bool verbose = false;
};

// readCommandLine's result when the import is to run.
const int GoOn = -1;

// Reads the command line into request, the paths in native separators: GoOn,
// or the exit status once the help was shown or a bad command line said why.
int readCommandLine(int argc, char* argv[], ImportRequest& request)
{
  std::ostringstream resizeLimit;
  resizeLimit << VLNImageProcessingProperties::MaxResizeFactor;
  const std::string resizeHelp = "Resize every tile by this factor (0.5 halves it, at most " + resizeLimit.str() +
                                 "); scale factors are divided by it";
  po::options_description required("Required Parameters");
  required.add_options()
    ("help", "Print this help listing and exit")
    ("vlrfile,f", po::value<std::string>(&request.vlrFile), "The instrument settings file (.vlr); the slice export folders lie beside it")
    ("outputfile,o", po::value<std::string>(&request.outputFile), "The archive to create (.h5/.dvx); it must not exist yet")
    ("sliceStart,s", po::value<int>(&request.sliceStart), "First slice to import (default: smallest slice folder found)")
    ("sliceEnd,e", po::value<int>(&request.sliceEnd), "Last slice to import, inclusive (default: largest slice folder found)")
    ("tilesX,x", po::value<int>(&request.tilesX), "Tiles across (default: from the first readable _meta.xml)")
    ("tilesY,y", po::value<int>(&request.tilesY), "Tiles down (default: from the first readable _meta.xml)")
    ("no-grayscale", "Keep 8-bit palette indices instead of reading the tiles as grey (grey is the default, as in the import window)")
    ("resize,z", po::value<float>(&request.resizeFactor), resizeHelp.c_str())
    ("crop,c", po::value<std::vector<int>>(&request.insets)->multitoken(), "Crop every tile: four insets in pixels, left right top bottom")
    ("histogramMatch,m", "Match each tile's histogram to the stored tile before it")
    ("creator", po::value<std::string>(&request.creator), "Required metadata: creator")
    ("datasetName", po::value<std::string>(&request.datasetName), "Required metadata: dataset name (default: the settings file prefix)")
    ("description", po::value<std::string>(&request.description), "Required metadata: description")
    ("verbose,v", "Print the fraction done after every tile");

  po::variables_map vm;
  try
  {
    po::store(po::parse_command_line(argc, argv, required), vm);
    po::notify(vm);
  }
  catch (std::exception&)
  {
    std::cout << "** Unknown Arguments. Displaying help listing instead. **" << std::endl;
    std::cout << required << std::endl;
    return ExitBadArguments;
  }
  if (vm.count("help"))
  {
    std::cout << "vln-import: imports an instrument experiment into a new archive.\n"
              << "Exit status: 0 every slice and tile imported, 1 bad command line or tile options\n"
              << "refused, 2 the engine failed (negative result), 3 the run ended but left slices\n"
              << "or tiles out.\n"
              << required << std::endl;
    return 0;
  }
  request.grayscale = vm.count("no-grayscale") == 0;
  request.resize = vm.count("resize") > 0;
  request.crop = vm.count("crop") > 0;
  request.histogramMatch = vm.count("histogramMatch") > 0;
  request.verbose = vm.count("verbose") > 0;
  if (request.vlrFile.empty() || request.outputFile.empty())
  {
    std::cout << "Both --vlrfile and --outputfile are needed." << std::endl << required << std::endl;
    return ExitBadArguments;
  }
  if (request.crop && request.insets.size() != 4)
  {
    std::cout << "--crop takes exactly four insets: left right top bottom." << std::endl;
    return ExitBadArguments;
  }
  // The import window's largest percentage: past it one slice can fill the disk.
  if (request.resize && request.resizeFactor > VLNImageProcessingProperties::MaxResizeFactor)
  {
    std::cout << "--resize takes a factor of at most " << VLNImageProcessingProperties::MaxResizeFactor << " ("
              << VLNImageProcessingProperties::MaxResizePercent << " %, as in the import window); it was "
              << request.resizeFactor << "." << std::endl;
    return ExitBadArguments;
  }
  request.vlrFile = DVXFileSystemPath::toNativeSeparators(request.vlrFile);
  request.outputFile = DVXFileSystemPath::toNativeSeparators(request.outputFile);
  return GoOn;
}

// Fills the gaps in the command line (slice range, tiles across and down) the
// way the import window fills its form, from the slice folders beside the
// settings file; false, said, when there are none.
bool fillFromSliceFolders(ImportRequest& request, const std::shared_ptr<VLNMetaData>& settings)
{
  if (request.sliceStart >= 0 && request.sliceEnd >= 0 && request.tilesX >= 0 && request.tilesY >= 0) { return true; }
  Archiver::SliceMap slices;
  Archiver::TileMap tiles;
  Archiver::findSliceInformation(request.vlrFile, slices, settings, tiles);
  if (slices.empty())
  {
    std::cout << logTime() << "No slice folders found beside " << request.vlrFile << std::endl;
    return false;
  }
  if (request.sliceStart < 0) { request.sliceStart = slices.begin()->first; }
  if (request.sliceEnd < 0) { request.sliceEnd = slices.rbegin()->first; }
  int foundX = 0, foundY = 0;
  for (const auto& entry : tiles)
  {
    slices[entry.first]->getTilesXY(foundX, foundY);
  }
  if (request.tilesX < 0) { request.tilesX = foundX; }
  if (request.tilesY < 0) { request.tilesY = foundY; }
  return true;
}

// The archive's required metadata: the default record, which carries the
// creation date stamped now, with the command line's names.
std::shared_ptr<IRequiredMetaData> requiredMetaData(const ImportRequest& request)
{
  std::shared_ptr<IRequiredMetaData> md = H5DVXRequiredMetaData::DefaultMetaData();
  md->setMetaData(request.creator, md->getDateCreated(), request.datasetName, request.description,
                  DVX::DVX_RIGHTS_UNLIMITED_VALUE, "1", DVX::DVX_PEDIGREE_ORIGINAL_VALUE, DVX::DVX_NOT_APPLICABLE_VALUE);
  return md;
}

std::shared_ptr<VLNImageProcessingProperties> tileOptions(const ImportRequest& request)
{
  auto props = std::make_shared<VLNImageProcessingProperties>();
  props->convertToGrayscale = request.grayscale;
  props->resize = request.resize;
  props->resizeFactor = request.resizeFactor;
  props->histogramMatch = request.histogramMatch;
  props->crop = request.crop;
  for (size_t i = 0; i < request.insets.size() && i < 4; ++i) { props->insets[i] = request.insets[i]; }
  return props;
}

// The exit status of an import that ran, said in a line unless it is 0.
int importStatus(int32_t result, int64_t leftOut, int problems)
{
  // Tile options the engine refused before it made the archive are a bad
  // command line: its line named the value and why.
  if (result == Archiver::BadResizeFactor || result == Archiver::BadTileOptions)
  {
    std::cout << logTime() << "vln-import: the tile options were refused; no archive was made" << std::endl;
    return ExitBadArguments;
  }
  if (result < 0)
  {
    std::cout << logTime() << "vln-import: the import failed with status " << result << std::endl;
    return ExitEngineFailed;
  }
  // The engine's own count, which its closing line gives too; any other error
  // line of the run also keeps it from passing as complete.
  if (leftOut > 0)
  {
    std::cout << logTime() << "vln-import: " << leftOut << " slice(s) or tile(s) were not imported" << std::endl;
    return ExitPartialImport;
  }
  if (problems > 0)
  {
    std::cout << logTime() << "vln-import: the run reported " << problems << " error(s)" << std::endl;
    return ExitPartialImport;
  }
  return 0;
}

} // namespace

int main(int argc, char* argv[])
{
  DVXFileSizeLimit::writesFailPastTheLimit();
  ImportRequest request;
  const int refused = readCommandLine(argc, argv, request);
  if (refused != GoOn) { return refused; }

  std::cout << logTime() << "vln-import Version " << VLN::Version::Complete << " Starting " << std::endl;

  auto settings = std::make_shared<VLNMetaData>();
  if (settings->readVLRFile(request.vlrFile) < 0) { return ExitEngineFailed; }
  if (request.datasetName.empty()) { request.datasetName = settings->getFilePrefix(); }
  if (!fillFromSliceFolders(request, settings)) { return ExitEngineFailed; }

  const std::string wideRange = Archiver::sliceRangeProblem(request.sliceStart, request.sliceEnd);
  if (!wideRange.empty())
  {
    std::cout << logTime() << wideRange << std::endl;
    return ExitBadArguments;
  }
  std::shared_ptr<IRequiredMetaData> md = requiredMetaData(request);
  std::shared_ptr<VLNImageProcessingProperties> props = tileOptions(request);

  // Creating the archive truncates the file, so an import (which may fail part-way on
  // bad input) never runs over an archive that is already there.
  if (DVXFileSystemPath::exists(request.outputFile))
  {
    std::cout << "The archive '" << request.outputFile
              << "' exists already; remove it or name another archive." << std::endl;
    return ExitBadArguments;
  }

  auto sink = std::make_shared<ConsoleImportProgress>(request.verbose);
  auto engine = std::make_shared<Archiver>();
  engine->vlrFile = request.vlrFile;
  engine->outputFile = request.outputFile;
  engine->dataModel =
    Archiver::createDataModel(request.sliceStart, request.sliceEnd, request.tilesX, request.tilesY, md);
  engine->properties = props;
  engine->progress = sink;
  const int32_t result = engine->run();
  const int64_t leftOut = engine->notImportedCount();
  engine.reset();
  return importStatus(result, leftOut, sink->problemCount());
}
