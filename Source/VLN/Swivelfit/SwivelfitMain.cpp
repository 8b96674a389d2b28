// The Swivelfit command line: registers each slice of an archive to the one
// before it by rotation and writes the rotation into the archive.
#include <iostream>
#include <sstream>
#include <string>

#include "DVX/DVXLogger.h"
#include "VLN/SliceModel/VLNSliceRangeCommandLine.h"
#include "VLN/Swivelfit/Swivelfit.h"
#include "VLN/ZeissMetaData/VLNLogTime.h"

int main(int argc, char* argv[])
{
  VLNSliceRangeOptions options;
  const int parsed =
      parseSliceRangeCommandLine(argc, argv, "Location of the temporary file to initialize from.", options);
  if (parsed >= 0) { return parsed; }

  DVXLogger::Pointer logger = startSliceRangeLog(options, "Swivelfit");

  int status = 0;
  std::string left;
  {
    Swivelfit::Pointer engine(new Swivelfit(options.inputFile, options.recordName, options.logFile,
                                            options.numThreads, options.sliceStart, options.sliceEnd));
    if (options.verbose) { engine->setDebug(true); }
    engine->restartFile = options.restartFile;
    engine->run();
    // An archive that cannot be opened, a run without a pair table or a
    // refused restart file is a failed run; one that left pairs unregistered
    // ends with 3. The engine has logged why; with a log file the terminal
    // hears it too.
    if (engine->getRunStatus() < 0)
    {
      status = 1;
      left = engine->getRunFailure();
    }
    else if (engine->getPairsNotRegistered() > 0)
    {
      status = 3;
      std::ostringstream s;
      s << engine->getPairsNotRegistered() << " of " << engine->getPairsInRun()
        << " slice pairs were not aligned (see the log)";
      left = s.str();
    }
    else
    {
      std::ostringstream s;
      s << engine->getPairsInRun() << " of " << engine->getPairsInRun() << " slice pairs of slices "
        << options.sliceStart << " to " << options.sliceEnd << " were aligned";
      left = s.str();
    }
  }
  if (!left.empty() && !options.logFile.empty()) { std::cout << logTime() << left << std::endl; }
  return status;
}
