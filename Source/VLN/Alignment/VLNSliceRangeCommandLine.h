/* Start-up and ending shared by the command lines that work on a range of
 * slices of an archive with a pool of workers (tile alignment and rotation
 * registration): their common options, the help and record-listing answers,
 * the check of the required arguments, the log file with its banner, and the
 * run of the engine with the lines and exit status it ends with. Header only,
 * so that the option parser stays out of VLNCore and is linked by the programs
 * alone. */
#ifndef VLN_ALIGNMENT_VLNSLICERANGECOMMANDLINE_H
#define VLN_ALIGNMENT_VLNSLICERANGECOMMANDLINE_H

#include <iostream>
#include <memory>
#include <string>

#include <boost/program_options.hpp>

#include "DVX/DVXFileSystemPath.h"
#include "DVX/DVXLogger.h"
#include "VLN/SliceModel/VLNRecordNames.h"
#include "VLN/Alignment/VLNRunOutcome.h"
#include "VLN/ZeissMetaData/VLNLogTime.h"
#include "VLN/ZeissMetaData/VLNVersion.h"

struct VLNSliceRangeOptions
{
  std::string inputFile;
  std::string recordName;
  int sliceStart = -1;
  int sliceEnd = -1;
  int numThreads = 1;
  std::string logFile;
  std::string restartFile;
  std::string listRecords;
  bool verbose = false;
  // Swivelfit's: the tile alignment's restart file (--tilePairs).
  std::string tilePairsFile;
};

// Parses the shared options; restartFileHelp is the program's own text for
// "restartfile". Returns -1 when the program should go on to its run (the paths
// then carry native separators), else its exit status: 0 after the help text or
// a record listing, 1 for arguments that cannot be parsed (the help is shown), a
// missing input file or record name, or fewer than one thread. With
// tilePairsHelp, the option --tilePairs (-p) is offered with that text.
inline int parseSliceRangeCommandLine(int argc, char** argv, const char* restartFileHelp,
                                      VLNSliceRangeOptions& options, const char* tilePairsHelp = nullptr)
{
  namespace po = boost::program_options;
  po::options_description desc("Required Parameters", 80);
  desc.add_options()
    ("help", "Produce help message")
    ("inputfile,i", po::value<std::string>(&options.inputFile), "DVX File to be used as input")
    ("recname,r", po::value<std::string>(&options.recordName), "Name of the Data Record to Register")
    ("sliceStart,s", po::value<int>(&options.sliceStart), "The value of the starting slice to fix")
    ("sliceEnd,e", po::value<int>(&options.sliceEnd), "The value of the ending slice to fix")
    ("numThreads,t", po::value<int>(&options.numThreads), "The number of threads to use when registering")
    ("logfile,l", po::value<std::string>(&options.logFile), "Name of the Log file to store any output into")
    ("restartfile,R", po::value<std::string>(&options.restartFile), restartFileHelp)
    ("listRecords,L", po::value<std::string>(&options.listRecords),
     "List the possible Data Model Records for the given DVX file")
    ("verbose,v", po::bool_switch(&options.verbose), "Verbose Output");
  if (tilePairsHelp) { desc.add_options()("tilePairs,p", po::value<std::string>(&options.tilePairsFile), tilePairsHelp); }

  po::variables_map vm;
  try
  {
    po::store(po::parse_command_line(argc, argv, desc), vm);
    po::notify(vm);

    if (vm.count("help") || argc < 2)
    {
      std::cout << desc << std::endl;
      return 0;
    }
    if (vm.count("listRecords"))
    {
      listRecordNames(DVXFileSystemPath::toNativeSeparators(options.listRecords));
      return 0;
    }
  }
  catch (...)
  {
    std::cout << "** Unknown Arguments. Displaying help listing instead. **" << std::endl;
    std::cout << desc << std::endl;
    return 1;
  }

  if (options.inputFile.empty() || options.recordName.empty())
  {
    std::cout << logTime()
              << "Arguments must be given for inputfile and recname. Use --help for more information"
              << std::endl;
    return 1;
  }
  // A pool without a slot could never start a worker.
  if (options.numThreads < 1)
  {
    std::cout << logTime() << "The number of threads must be at least 1 (numThreads was " << options.numThreads
              << ")." << std::endl;
    return 1;
  }

  options.inputFile = DVXFileSystemPath::toNativeSeparators(options.inputFile);
  options.logFile = DVXFileSystemPath::toNativeSeparators(options.logFile);
  options.restartFile = DVXFileSystemPath::toNativeSeparators(options.restartFile);
  options.tilePairsFile = DVXFileSystemPath::toNativeSeparators(options.tilePairsFile);
  return -1;
}

// Runs an alignment engine (constructed from the options, with setDebug,
// restartFile, run() and getOutcome()) on this thread, and ends as both
// command lines end: a run that could not start fails; one that could not
// write the archive or its restart file ends with 4, one that left work
// undone with 3. The engine has logged the reason or the counts; with a log
// file the terminal hears them too. The engine refuses a log file that is one
// of the run's files, or cannot be written, before it opens anything.
template <class Engine>
int runSliceRangeEngine(const VLNSliceRangeOptions& options, void (*configure)(Engine&, const VLNSliceRangeOptions&) = nullptr)
{
  std::shared_ptr<const VLNRunOutcome> outcome;
  bool logged = false;
  {
    // Released before the ending: its destructor closes the log file.
    std::shared_ptr<Engine> engine(new Engine(options.inputFile, options.recordName, options.logFile,
                                              options.numThreads, options.sliceStart, options.sliceEnd));
    engine->setDebug(options.verbose);
    engine->restartFile = options.restartFile;
    if (configure) { configure(*engine, options); }
    engine->run();
    outcome = engine->getOutcome();
    logged = engine->wroteLogFile();
  }
  // A log file the run refused was never opened: its reason went to the terminal.
  if (logged)
  {
    for (const std::string& line : outcome->closingLines(true)) { std::cout << logTime() << line << std::endl; }
  }
  return outcome->exitStatus();
}

#endif
