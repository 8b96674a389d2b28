// The Swivelfit command line: registers each slice of an archive to the one
// before it by rotation and writes the rotation into the archive.
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "DVX/DVXArchiveSignal.h"
#include "DVX/DVXLogger.h"
#include "VLN/SliceModel/VLNSliceRangeCommandLine.h"
#include "VLN/Swivelfit/Swivelfit.h"
#include "VLN/ZeissMetaData/VLNLogTime.h"

int main(int argc, char* argv[])
{
  // A damaged archive that stops the HDF5 library ends the program with a line that names it.
  DVXArchiveSignal::install();
  VLNSliceRangeOptions options;
  const int parsed =
      parseSliceRangeCommandLine(argc, argv, "Location of the temporary file to initialize from.", options);
  if (parsed >= 0) { return parsed; }

  DVXLogger::Pointer logger = startSliceRangeLog(options, "Swivelfit");

  int status = 0;
  std::vector<std::string> last;
  {
    Swivelfit::Pointer engine(new Swivelfit(options.inputFile, options.recordName, options.logFile,
                                            options.numThreads, options.sliceStart, options.sliceEnd));
    if (options.verbose) { engine->setDebug(true); }
    engine->restartFile = options.restartFile;
    engine->run();
    // An archive that cannot be opened, a run without a pair table or a
    // refused restart file is a failed run; one that could not write the
    // archive or its restart file ends with 4, one that left pairs
    // unregistered with 3. The engine has logged why; with a log file the
    // terminal hears it too.
    if (engine->getRunStatus() < 0)
    {
      status = 1;
      last.push_back(engine->getRunFailure());
    }
    else
    {
      if (engine->getPairsNotRegistered() > 0)
      {
        status = 3;
        last.push_back(engine->getEndingLine() + " (see the log)");
      }
      else if (!engine->getEndingLine().empty())
      {
        last.push_back(engine->getEndingLine());
      }
      for (const std::string& line : engine->getWriteFailures())
      {
        last.push_back(line);
        status = 4;
      }
    }
  }
  if (!options.logFile.empty())
  {
    for (const std::string& line : last) { std::cout << logTime() << line << std::endl; }
  }
  return status;
}
