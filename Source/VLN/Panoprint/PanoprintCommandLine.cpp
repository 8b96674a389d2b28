// The Panoprint command line: parses the options and runs the help, the record listing,
// the working volume or the rotated export of a range of slices.
#include "VLN/Panoprint/PanoprintCommandLine.h"

#include <cmath>
#include <exception>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include <boost/program_options.hpp>

#include "DVX/DVXFileSystemPath.h"
#include "DVX/DVXLogger.h"
#include "DVX/H5DVXDataFile.h"
#include "DVX/IDataFile.h"
#include "DVX/IDataModel.h"
#include "DVX/IDataRecord.h"
#include "VLN/Panoprint/Panoprint.h"
#include "VLN/Panoprint/PanoprintLog.h"
#include "VLN/Panoprint/PanoprintPipeline.h"
#include "VLN/Panoprint/PanoprintWords.h"
#include "VLN/Panoprint/VLNMosaicExporter.h"
#include "VLN/Panoprint/_VLNProgress.h"
#include "VLN/SliceModel/VLNFrame.h"
#include "VLN/SliceModel/VLNRecordNames.h"
#include "VLN/ZeissMetaData/VLNLogTime.h"
#include "VLN/ZeissMetaData/VLNVersion.h"

namespace po = boost::program_options;

namespace PanoprintCommandLine
{
namespace
{
const char* const kUnknownArguments = "** Unknown Arguments. Displaying help listing instead. **";

struct Options
{
  std::string inputFile;
  std::string recordName;
  int sliceStart = -1;
  int sliceEnd = -1;
  std::string logFile;
  std::string listRecords;
  std::string outputPrefix;
  std::string description;
  float rescale = 100.0f;
  float originX = 0.0f;
  float originY = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
};

void declare(po::options_description& desc, Options& o)
{
  desc.add_options()
    ("help", "Produce help message")
    ("inputfile,i", po::value<std::string>(&o.inputFile), "DVX File to be used as input")
    ("recname,r", po::value<std::string>(&o.recordName), "Name of the Data Record to Export")
    ("sliceStart,s", po::value<int>(&o.sliceStart), "The value of the starting slice to export")
    ("sliceEnd,e", po::value<int>(&o.sliceEnd), "The value of the ending slice to export")
    ("logfile,l", po::value<std::string>(&o.logFile), "Path to a log file to write output messages to.")
    ("listRecords,L", po::value<std::string>(&o.listRecords),
     "List the possible Data Model Records for the given DVX file")
    ("outputPrefix,o", po::value<std::string>(&o.outputPrefix), "The path to where the image files will be written.")
    ("description,d", po::value<std::string>(&o.description),
     "Description to be used for the tiff_tag 'IMAGE_DESCRIPTION'")
    ("rescale,z", po::value<float>(&o.rescale), "Scaling Factor - 100.0 is full size. 50.0 is half the size")
    ("voiOrigin", "Use VOI Origin")
    ("originx,x", po::value<float>(&o.originX), "X Origin of the VOI")
    ("originy,y", po::value<float>(&o.originY), "Y Origin of the VOI")
    ("voiSize", "Use VOI Size")
    ("width,w", po::value<float>(&o.width), "Width (Microns) of VOI")
    ("height,h", po::value<float>(&o.height), "Height (Microns) of VOI")
    ("working_volume", "Compute the largest Volume that would encompass the maximum area from each slice.")
    ("verbose,v", "Verbose Output");
}

int unknownArguments(const po::options_description& desc)
{
  std::cout << kUnknownArguments << std::endl;
  std::cout << desc << std::endl;
  return 1;
}

// Releases the run-wide state so that a second run in the same process starts fresh.
void resetRunState()
{
  PanoprintRun::_dataFile.reset();
  PanoprintRun::_dataRecordName.clear();
  PanoprintRun::combinedTransform = nullptr;
}

// Why the volume of interest given on the command line makes no region, or "".
std::string unusableRegion(const Options& o)
{
  const float origin[2] = {o.originX, o.originY};
  const float size[2] = {o.width, o.height};
  return PanoprintWords::unusableRegion(origin, size);
}

// The line for a range without a slice, which would otherwise end as a run that did
// everything; empty when the range holds a slice.
std::string emptyRange(const Options& o)
{
  return PanoprintWords::emptyRange(o.sliceStart, o.sliceEnd);
}

// The working volume over the slices present: those left out are named as they are met,
// counted at the end and fail the run.
int runWorkingVolume(const Options& o)
{
  const std::string empty = emptyRange(o);
  if (!empty.empty())
  {
    std::cout << logTime() << empty << " No working volume." << std::endl;
    return 1;
  }
  std::shared_ptr<IVLNProgress> sink = std::make_shared<_VLNProgress>();
  WorkingVolumeReport report;
  std::shared_ptr<VLNFrame> frame = Panoprint::ComputeWorkingVolume(o.inputFile, o.sliceStart, o.sliceEnd, sink, &report);
  std::cout << logTime() << "Final Working Dimensions" << std::endl;
  if (!frame)
  {
    std::cout << logTime() << "No working volume: the archive could not be read, no slice of the range can be used "
                              "or its slices do not overlap."
              << std::endl;
    return 1;
  }
  frame->printSelf(std::cout);
  std::cout << "  Pixels:         " << report.pixels[0] << " X " << report.pixels[1] << " at " << report.scale[0]
            << ", " << report.scale[1] << " um per pixel" << std::endl;
  std::cout << std::endl;
  if (!report.slicesLeftOut.empty())
  {
    std::ostringstream os;
    os << logTime() << report.slicesLeftOut.size() << " of " << report.slicesVisited
       << " slices were left out of the working volume:";
    for (int slice : report.slicesLeftOut)
    {
      os << " " << slice;
    }
    std::cout << os.str() << std::endl;
    return 1;
  }
  return 0;
}

// The run's own paths, in the form of this system.
struct RunPaths
{
  std::string inputFile;
  std::string logFile;
  std::string outputPrefix;
};

RunPaths runPaths(const Options& o)
{
  return {DVXFileSystemPath::toNativeSeparators(o.inputFile), DVXFileSystemPath::toNativeSeparators(o.logFile),
          DVXFileSystemPath::toNativeSeparators(o.outputPrefix)};
}

// A log file that is the archive or an image of the run would be truncated by its
// own open, before any check; the reason goes to the terminal. False when refused.
bool openRunLog(const Options& o, const po::variables_map& vm, const RunPaths& paths)
{
  std::string logRefusal;
  if (vm.count("logfile") > 0 &&
      !PanoprintLog::openLogFile(paths.logFile,
                                 VLNMosaicExporter::runFiles(paths.inputFile, paths.outputPrefix, o.sliceStart,
                                                             o.sliceEnd, paths.logFile),
                                 logRefusal))
  {
    PanoprintLog::line(logTime() + logRefusal + ". Nothing exported.");
    return false;
  }
  return true;
}

// A run that cannot start says why on the terminal too when its lines go to a file.
int cannotStart(const po::variables_map& vm, const std::string& why)
{
  const std::string msg = logTime() + why + " Nothing exported.";
  PanoprintLog::line(msg);
  if (vm.count("logfile") > 0)
  {
    std::cerr << msg << std::endl;
  }
  PanoprintLog::closeLogFile();
  return 1;
}

// Why the command line asks for no export that can start, or "": the volume of
// interest's two halves, then the range, then the region itself.
std::string unusableRequest(const Options& o, bool useOrigin, bool useSize)
{
  if (useOrigin != useSize)
  {
    // A volume of interest needs both its origin and its size.
    return std::string("A volume of interest needs both --voiOrigin and --voiSize; only ") +
           (useOrigin ? "--voiOrigin" : "--voiSize") + " was given.";
  }
  const std::string empty = emptyRange(o);
  if (!empty.empty())
  {
    return empty;
  }
  if (useOrigin && useSize)
  {
    return unusableRegion(o);
  }
  return std::string();
}

// The record named on the command line, else the first of the archive's model; false,
// with the run ended, when the model holds none.
bool chooseRecord(const Options& o, const po::variables_map& vm)
{
  using namespace PanoprintRun;
  if (vm.count("recname") > 0)
  {
    _dataRecordName = o.recordName;
    return true;
  }
  IDataModel::Pointer model = _dataFile->getDataModel();
  IDataRecord::Container records;
  if (model)
  {
    records = model->getDataRecords();
  }
  if (records.empty() || !records.front())
  {
    PanoprintLog::ending(logTime() + "The archive's model holds no data record and no record name was given: "
                                   "no data record to export.");
    _dataFile->closeFile(false);
    resetRunState();
    PanoprintLog::closeLogFile();
    return false;
  }
  _dataRecordName = records.front()->getDataName();
  return true;
}

VLNMosaicExporter::Settings exportSettings(const Options& o, const RunPaths& paths, bool useRegion, bool verbose)
{
  VLNMosaicExporter::Settings settings;
  settings.recordName = PanoprintRun::_dataRecordName;
  settings.outputPrefix = paths.outputPrefix;
  settings.description = o.description;
  settings.useRegion = useRegion;
  settings.regionOrigin[0] = o.originX;
  settings.regionOrigin[1] = o.originY;
  settings.regionSize[0] = o.width;
  settings.regionSize[1] = o.height;
  settings.padding = 0.4f;
  settings.verbose = verbose;
  return settings;
}

// The ending's count lines over the slices attempted. The slices that could be
// exported are; a slice left out, or turned without the turn of a slice before it,
// still fails the run.
int endingStatus(const Options& o, const VLNMosaicExporter& exporter, int attempted)
{
  const size_t failed = exporter.slicesNotExported().size();
  const size_t withoutTurn = exporter.slicesWithoutTurn().size();
  if (failed > 0)
  {
    PanoprintLog::ending(logTime() + PanoprintWords::notExportedCount(failed, attempted));
  }
  if (withoutTurn > 0)
  {
    PanoprintLog::ending(logTime() + PanoprintWords::withoutTurnCount(withoutTurn, attempted));
  }
  if (failed == 0 && withoutTurn == 0)
  {
    PanoprintLog::ending(logTime() + PanoprintWords::allExportedCount(attempted, o.sliceStart, o.sliceEnd));
  }
  return failed > 0 || withoutTurn > 0 ? 1 : 0;
}

int runExport(const Options& o, const po::variables_map& vm)
{
  using namespace PanoprintRun;
  const bool verbose = vm.count("verbose") > 0;
  const RunPaths paths = runPaths(o);
  if (!openRunLog(o, vm, paths))
  {
    return 1;
  }
  PanoprintLog::line(logTime() + "Panoprint Version " + VLN::Version::Complete + " Starting ");

  const bool useOrigin = vm.count("voiOrigin") > 0;
  const bool useSize = vm.count("voiSize") > 0;
  const std::string unusable = unusableRequest(o, useOrigin, useSize);
  if (!unusable.empty())
  {
    return cannotStart(vm, unusable);
  }

  resetRunState();
  std::string whyNot;
  _dataFile = H5DVXDataFile::OpenFile(paths.inputFile, true, whyNot);
  if (!_dataFile)
  {
    return cannotStart(vm, "Error Opening DVX Data File: '" + paths.inputFile + "' (" + whyNot + ").");
  }
  if (!chooseRecord(o, vm))
  {
    return 1;
  }

  VLNMosaicExporter exporter(_dataFile, exportSettings(o, paths, useOrigin && useSize, verbose));
  const std::string noFolder = exporter.cannotStart();
  if (!noFolder.empty())
  {
    _dataFile->closeFile(false);
    resetRunState();
    return cannotStart(vm, noFolder + ".");
  }

  int attempted = 0;
  for (long long i = o.sliceStart; i <= o.sliceEnd; ++i)
  {
    ++attempted;
    exporter.exportSlice(static_cast<int>(i));
  }

  _dataFile->closeFile(false);
  const int status = endingStatus(o, exporter, attempted);
  if (verbose)
  {
    PanoprintLog::line(logTime() + "Finished Mosaic Export");
  }
  resetRunState();
  PanoprintLog::closeLogFile();
  return status;
}
} // namespace

int run(int argc, char* argv[])
{
  Options o;
  po::options_description desc("Required Parameters");
  declare(desc, o);
  po::variables_map vm;
  try
  {
    po::store(po::parse_command_line(argc, argv, desc), vm);
    po::notify(vm);
  }
  catch (const std::exception&)
  {
    return unknownArguments(desc);
  }

  try
  {
    if (vm.count("help") > 0 || argc <= 1)
    {
      std::cout << desc << std::endl;
      return 0;
    }
    if (vm.count("listRecords") > 0)
    {
      listRecordNames(DVXFileSystemPath::toNativeSeparators(o.listRecords));
      return 0;
    }
    if (vm.count("working_volume") > 0 && vm.count("inputfile") > 0)
    {
      return runWorkingVolume(o);
    }
  }
  catch (const std::exception&)
  {
    return unknownArguments(desc);
  }
  return runExport(o, vm);
}
} // namespace PanoprintCommandLine
