// Seamweld: command line of the tile alignment. Parses the options, answers
// a help request or a record listing, or aligns the tiles of a range of
// slices of an archive with the engine on the main thread.
#include "DVX/DVXFileSystemPath.h"
#include "DVX/DVXLogger.h"
#include "VLN/Seamweld/Seamweld.h"
#include "VLN/SliceModel/VLNRecordNames.h"
#include "VLN/ZeissMetaData/VLNLogTime.h"
#include "VLN/ZeissMetaData/VLNVersion.h"

#include <boost/program_options.hpp>

#include <iostream>
#include <memory>
#include <string>

namespace po = boost::program_options;

int main(int argc, char** argv)
{
  std::string inputFile;
  std::string recName;
  int sliceStart = -1;
  int sliceEnd = -1;
  int numThreads = 1;
  std::string logFile;
  std::string restartFile;
  std::string listRecords;
  bool verbose = false;

  po::options_description desc("Required Parameters", 80);
  desc.add_options()
    ("help", "Produce help message")
    ("inputfile,i", po::value<std::string>(&inputFile), "DVX File to be used as input")
    ("recname,r", po::value<std::string>(&recName), "Name of the Data Record to Register")
    ("sliceStart,s", po::value<int>(&sliceStart), "The value of the starting slice to fix")
    ("sliceEnd,e", po::value<int>(&sliceEnd), "The value of the ending slice to fix")
    ("numThreads,t", po::value<int>(&numThreads), "The number of threads to use when registering")
    ("logfile,l", po::value<std::string>(&logFile), "Name of the Log file to store any output into")
    ("restartfile,R", po::value<std::string>(&restartFile),
     "Location of the restartfile file to initialize from.")
    ("listRecords,L", po::value<std::string>(&listRecords),
     "List the possible Data Model Records for the given DVX file")
    ("verbose,v", po::bool_switch(&verbose), "Verbose Output");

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
      listRecordNames(DVXFileSystemPath::toNativeSeparators(listRecords));
      return 0;
    }
  }
  catch (...)
  {
    std::cout << "** Unknown Arguments. Displaying help listing instead. **" << std::endl;
    std::cout << desc << std::endl;
    return 1;
  }

  if (inputFile.empty() || recName.empty())
  {
    std::cout << logTime()
              << "Arguments must be given for inputfile and recname. Use --help for more information"
              << std::endl;
    return 1;
  }
  // A pool without a slot could never start a worker.
  if (numThreads < 1)
  {
    std::cout << logTime() << "The number of threads must be at least 1 (numThreads was "
              << numThreads << ")." << std::endl;
    return 1;
  }

  inputFile = DVXFileSystemPath::toNativeSeparators(inputFile);
  logFile = DVXFileSystemPath::toNativeSeparators(logFile);
  restartFile = DVXFileSystemPath::toNativeSeparators(restartFile);

  std::shared_ptr<DVXLogger> logger = DVXLogger::instance();
  if (!logFile.empty()) { logger->open(logFile, std::ios::out | std::ios::trunc); }
  logger->writeLine(logTime() + "Seamweld Version " + VLN::Version::Complete + " Starting ");

  bool failed = false;
  {
    std::shared_ptr<Seamweld> engine(
      new Seamweld(inputFile, recName, logFile, numThreads, sliceStart, sliceEnd));
    engine->setDebug(verbose);
    engine->restartFile = restartFile;
    engine->run();
    // An archive that cannot be opened or a pair table that cannot be built
    // is a failed run; failures of single pairs are not.
    failed = !engine->getTable();
  }
  logger.reset();
  return failed ? 1 : 0;
}
