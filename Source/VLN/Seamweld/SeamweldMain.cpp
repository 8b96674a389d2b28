// Seamweld: command line of the tile alignment. Parses the options, answers
// a help request or a record listing, or aligns the tiles of a range of
// slices of an archive with the engine on the main thread.
#include "DVX/DVXLogger.h"
#include "VLN/Seamweld/Seamweld.h"
#include "VLN/SliceModel/VLNSliceRangeCommandLine.h"

#include <memory>
#include <string>

int main(int argc, char** argv)
{
  VLNSliceRangeOptions options;
  const int parsed =
    parseSliceRangeCommandLine(argc, argv, "Location of the restartfile file to initialize from.", options);
  if (parsed >= 0) { return parsed; }

  std::shared_ptr<DVXLogger> logger = startSliceRangeLog(options, "Seamweld");

  bool failed = false;
  {
    std::shared_ptr<Seamweld> engine(new Seamweld(options.inputFile, options.recordName, options.logFile,
                                                  options.numThreads, options.sliceStart, options.sliceEnd));
    engine->setDebug(options.verbose);
    engine->restartFile = options.restartFile;
    engine->run();
    // An archive that cannot be opened or a pair table that cannot be built
    // is a failed run; failures of single pairs are not.
    failed = !engine->getTable();
  }
  logger.reset();
  return failed ? 1 : 0;
}
