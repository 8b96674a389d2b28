// Seamweld: command line of the tile alignment. Parses the options, answers
// a help request or a record listing, or aligns the tiles of a range of
// slices of an archive with the engine on the main thread.
#include "DVX/DVXLogger.h"
#include "VLN/Seamweld/Seamweld.h"
#include "VLN/SliceModel/VLNSliceRangeCommandLine.h"
#include "VLN/ZeissMetaData/VLNLogTime.h"

#include <iostream>
#include <memory>
#include <sstream>
#include <string>

int main(int argc, char** argv)
{
  VLNSliceRangeOptions options;
  const int parsed =
    parseSliceRangeCommandLine(argc, argv, "Location of the restartfile file to initialize from.", options);
  if (parsed >= 0) { return parsed; }

  std::shared_ptr<DVXLogger> logger = startSliceRangeLog(options, "Seamweld");

  std::shared_ptr<const SeamweldOutcome> outcome;
  {
    std::shared_ptr<Seamweld> engine(new Seamweld(options.inputFile, options.recordName, options.logFile,
                                                  options.numThreads, options.sliceStart, options.sliceEnd));
    engine->setDebug(options.verbose);
    engine->restartFile = options.restartFile;
    engine->run();
    outcome = engine->getOutcome();
  }
  logger.reset();

  // A run that could not start fails; one that left pairs unregistered ends
  // with 3. The engine has logged the reason or the count; with a log file the
  // terminal hears it too.
  std::string last;
  int status = 0;
  if (outcome->end == SeamweldOutcome::End::NotStarted)
  {
    last = outcome->reason;
    status = 1;
  }
  else if (outcome->notAligned > 0)
  {
    std::ostringstream s;
    s << outcome->notAligned << " of " << outcome->pairs << " tile pairs were not aligned (see the log)";
    last = s.str();
    status = 3;
  }
  if (!last.empty() && !options.logFile.empty()) { std::cout << logTime() << last << std::endl; }
  return status;
}
