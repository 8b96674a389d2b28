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

} // namespace

int main(int argc, char* argv[])
{
  DVXFileSizeLimit::writesFailPastTheLimit();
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

  std::ostringstream resizeLimit;
  resizeLimit << VLNImageProcessingProperties::MaxResizeFactor;
  const std::string resizeHelp = "Resize every tile by this factor (0.5 halves it, at most " + resizeLimit.str() +
                                 "); scale factors are divided by it";
  po::options_description required("Required Parameters");
  required.add_options()
    ("help", "Print this help listing and exit")
    ("vlrfile,f", po::value<std::string>(&vlrFile), "The instrument settings file (.vlr); the slice export folders lie beside it")
    ("outputfile,o", po::value<std::string>(&outputFile), "The archive to create (.h5/.dvx); it must not exist yet")
    ("sliceStart,s", po::value<int>(&sliceStart), "First slice to import (default: smallest slice folder found)")
    ("sliceEnd,e", po::value<int>(&sliceEnd), "Last slice to import, inclusive (default: largest slice folder found)")
    ("tilesX,x", po::value<int>(&tilesX), "Tiles across (default: from the first readable _meta.xml)")
    ("tilesY,y", po::value<int>(&tilesY), "Tiles down (default: from the first readable _meta.xml)")
    ("no-grayscale", "Keep 8-bit palette indices instead of reading the tiles as grey (grey is the default, as in the import window)")
    ("resize,z", po::value<float>(&resizeFactor), resizeHelp.c_str())
    ("crop,c", po::value<std::vector<int>>(&insets)->multitoken(), "Crop every tile: four insets in pixels, left right top bottom")
    ("histogramMatch,m", "Match each tile's histogram to the stored tile before it")
    ("creator", po::value<std::string>(&creator), "Required metadata: creator")
    ("datasetName", po::value<std::string>(&datasetName), "Required metadata: dataset name (default: the settings file prefix)")
    ("description", po::value<std::string>(&description), "Required metadata: description")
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
  if (vlrFile.empty() || outputFile.empty())
  {
    std::cout << "Both --vlrfile and --outputfile are needed." << std::endl << required << std::endl;
    return ExitBadArguments;
  }
  if (vm.count("crop") && insets.size() != 4)
  {
    std::cout << "--crop takes exactly four insets: left right top bottom." << std::endl;
    return ExitBadArguments;
  }
  // The import window's largest percentage: past it one slice can fill the disk.
  if (vm.count("resize") && resizeFactor > VLNImageProcessingProperties::MaxResizeFactor)
  {
    std::cout << "--resize takes a factor of at most " << VLNImageProcessingProperties::MaxResizeFactor << " ("
              << VLNImageProcessingProperties::MaxResizePercent << " %, as in the import window); it was "
              << resizeFactor << "." << std::endl;
    return ExitBadArguments;
  }
  vlrFile = DVXFileSystemPath::toNativeSeparators(vlrFile);
  outputFile = DVXFileSystemPath::toNativeSeparators(outputFile);

  std::cout << logTime() << "vln-import Version " << VLN::Version::Complete << " Starting " << std::endl;

  auto settings = std::make_shared<VLNMetaData>();
  if (settings->readVLRFile(vlrFile) < 0) { return ExitEngineFailed; }
  if (datasetName.empty()) { datasetName = settings->getFilePrefix(); }

  // Fill the gaps in the command line the way the import window fills its form.
  if (sliceStart < 0 || sliceEnd < 0 || tilesX < 0 || tilesY < 0)
  {
    Archiver::SliceMap slices;
    Archiver::TileMap tiles;
    Archiver::findSliceInformation(vlrFile, slices, settings, tiles);
    if (slices.empty())
    {
      std::cout << logTime() << "No slice folders found beside " << vlrFile << std::endl;
      return ExitEngineFailed;
    }
    if (sliceStart < 0) { sliceStart = slices.begin()->first; }
    if (sliceEnd < 0) { sliceEnd = slices.rbegin()->first; }
    int foundX = 0, foundY = 0;
    for (const auto& entry : tiles)
    {
      slices[entry.first]->getTilesXY(foundX, foundY);
    }
    if (tilesX < 0) { tilesX = foundX; }
    if (tilesY < 0) { tilesY = foundY; }
  }

  const std::string wideRange = Archiver::sliceRangeProblem(sliceStart, sliceEnd);
  if (!wideRange.empty())
  {
    std::cout << logTime() << wideRange << std::endl;
    return ExitBadArguments;
  }

  // The default record carries the creation date, stamped now.
  std::shared_ptr<IRequiredMetaData> md = H5DVXRequiredMetaData::DefaultMetaData();
  md->setMetaData(creator, md->getDateCreated(), datasetName, description, DVX::DVX_RIGHTS_UNLIMITED_VALUE, "1",
                  DVX::DVX_PEDIGREE_ORIGINAL_VALUE, DVX::DVX_NOT_APPLICABLE_VALUE);

  auto props = std::make_shared<VLNImageProcessingProperties>();
  props->convertToGrayscale = vm.count("no-grayscale") == 0;
  props->resize = vm.count("resize") > 0;
  props->resizeFactor = resizeFactor;
  props->histogramMatch = vm.count("histogramMatch") > 0;
  props->crop = vm.count("crop") > 0;
  for (size_t i = 0; i < insets.size() && i < 4; ++i) { props->insets[i] = insets[i]; }

  // Creating the archive truncates the file, so an import (which may fail part-way on
  // bad input) never runs over an archive that is already there.
  if (DVXFileSystemPath::exists(outputFile))
  {
    std::cout << "The archive '" << outputFile
              << "' exists already; remove it or name another archive." << std::endl;
    return ExitBadArguments;
  }

  auto sink = std::make_shared<ConsoleImportProgress>(vm.count("verbose") > 0);
  auto engine = std::make_shared<Archiver>();
  engine->vlrFile = vlrFile;
  engine->outputFile = outputFile;
  engine->dataModel = Archiver::createDataModel(sliceStart, sliceEnd, tilesX, tilesY, md);
  engine->properties = props;
  engine->progress = sink;
  const int32_t result = engine->run();
  const int64_t leftOut = engine->notImportedCount();
  engine.reset();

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
  if (sink->problemCount() > 0)
  {
    std::cout << logTime() << "vln-import: the run reported " << sink->problemCount() << " error(s)" << std::endl;
    return ExitPartialImport;
  }
  return 0;
}
