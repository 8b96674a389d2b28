// The Swivelfit command line: registers each slice of an archive to the one
// before it by rotation and writes the rotation into the archive.
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include <boost/program_options.hpp>

#include "DVX/DVXFileSystemPath.h"
#include "DVX/DVXLogger.h"
#include "VLN/SliceModel/VLNRecordNames.h"
#include "VLN/Swivelfit/Swivelfit.h"
#include "VLN/ZeissMetaData/VLNLogTime.h"
#include "VLN/ZeissMetaData/VLNVersion.h"

namespace po = boost::program_options;

int main(int argc, char* argv[])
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

  po::options_description desc("Required Parameters", 80);
  desc.add_options()
    ("help", "Produce help message")
    ("inputfile,i", po::value<std::string>(&inputFile), "DVX File to be used as input")
    ("recname,r", po::value<std::string>(&recordName), "Name of the Data Record to Register")
    ("sliceStart,s", po::value<int>(&sliceStart), "The value of the starting slice to fix")
    ("sliceEnd,e", po::value<int>(&sliceEnd), "The value of the ending slice to fix")
    ("numThreads,t", po::value<int>(&numThreads), "The number of threads to use when registering")
    ("logfile,l", po::value<std::string>(&logFile), "Name of the Log file to store any output into")
    ("restartfile,R", po::value<std::string>(&restartFile),
     "Location of the temporary file to initialize from.")
    ("listRecords,L", po::value<std::string>(&listRecords),
     "List the possible Data Model Records for the given DVX file")
    ("verbose,v", po::bool_switch(&verbose), "Verbose Output");

  po::variables_map vm;
  try
  {
    po::store(po::parse_command_line(argc, argv, desc), vm);
    po::notify(vm);
  }
  catch (...)
  {
    std::cout << "** Unknown Arguments. Displaying help listing instead. **" << std::endl;
    std::cout << desc << std::endl;
    return 1;
  }

  try
  {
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

  if (inputFile.empty() || recordName.empty())
  {
    std::cout << logTime()
              << "Arguments must be given for inputfile and recname. Use --help for more information"
              << std::endl;
    return 1;
  }
  // A group without a worker slot could never start a registration.
  if (numThreads < 1)
  {
    std::cout << logTime() << "numThreads must be at least 1 (given " << numThreads << ")."
              << std::endl;
    return 1;
  }

  inputFile = DVXFileSystemPath::toNativeSeparators(inputFile);
  logFile = DVXFileSystemPath::toNativeSeparators(logFile);
  restartFile = DVXFileSystemPath::toNativeSeparators(restartFile);

  DVXLogger::Pointer logger = DVXLogger::instance();
  if (!logFile.empty()) { logger->open(logFile, std::ios::trunc); }
  logger->writeLine(logTime() + "Swivelfit Version " + VLN::Version::Complete + " Starting ");

  int status = 0;
  {
    Swivelfit::Pointer engine(
        new Swivelfit(inputFile, recordName, logFile, numThreads, sliceStart, sliceEnd));
    if (verbose) { engine->setDebug(true); }
    engine->restartFile = restartFile;
    engine->run();
    // Per-pair failures are only logged; an archive that cannot be opened or
    // a run without a pair table is a failed run.
    if (engine->getRunStatus() < 0) { status = 1; }
  }
  return status;
}
