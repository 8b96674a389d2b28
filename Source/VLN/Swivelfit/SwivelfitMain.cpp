// The Swivelfit command line: registers each slice of an archive to the one
// before it by rotation and writes the rotation into the archive.
#include <string>

#include "DVX/DVXLogger.h"
#include "VLN/SliceModel/VLNSliceRangeCommandLine.h"
#include "VLN/Swivelfit/Swivelfit.h"

int main(int argc, char* argv[])
{
  VLNSliceRangeOptions options;
  const int parsed =
      parseSliceRangeCommandLine(argc, argv, "Location of the temporary file to initialize from.", options);
  if (parsed >= 0) { return parsed; }

  DVXLogger::Pointer logger = startSliceRangeLog(options, "Swivelfit");

  int status = 0;
  {
    Swivelfit::Pointer engine(new Swivelfit(options.inputFile, options.recordName, options.logFile,
                                            options.numThreads, options.sliceStart, options.sliceEnd));
    if (options.verbose) { engine->setDebug(true); }
    engine->restartFile = options.restartFile;
    engine->run();
    // Per-pair failures are only logged; an archive that cannot be opened or
    // a run without a pair table is a failed run.
    if (engine->getRunStatus() < 0) { status = 1; }
  }
  return status;
}
