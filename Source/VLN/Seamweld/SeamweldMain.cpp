// Seamweld: command line of the tile alignment. Parses the options, answers
// a help request or a record listing, or aligns the tiles of a range of
// slices of an archive with the engine on the main thread.
#include "VLN/Seamweld/Seamweld.h"
#include "DVX/DVXArchiveSignal.h"
#include "VLN/SliceModel/VLNSliceRangeCommandLine.h"
#include "VLN/ZeissMetaData/VLNLogTime.h"

#include <iostream>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
  // A damaged archive that stops the HDF5 library ends the program with a line that names it.
  DVXArchiveSignal::install();
  VLNSliceRangeOptions options;
  const int parsed =
    parseSliceRangeCommandLine(argc, argv, "Location of the restartfile file to initialize from.", options);
  if (parsed >= 0) { return parsed; }

  // The engine opens the log file and writes every line of the run into it,
  // its banner included, as it does for the window.
  std::shared_ptr<const SeamweldOutcome> outcome;
  {
    std::shared_ptr<Seamweld> engine(new Seamweld(options.inputFile, options.recordName, options.logFile,
                                                  options.numThreads, options.sliceStart, options.sliceEnd));
    engine->setDebug(options.verbose);
    engine->restartFile = options.restartFile;
    engine->run();
    outcome = engine->getOutcome();
  }

  // A run that could not start fails; one that could not write the archive or
  // its restart file ends with 4, one that left pairs unregistered or slices
  // out with 3. The engine has logged the reason or the counts; with a log
  // file the terminal hears them too.
  std::vector<std::string> last;
  int status = 0;
  if (outcome->end == SeamweldOutcome::End::NotStarted)
  {
    last.push_back(outcome->reason);
    status = 1;
  }
  else
  {
    last = outcome->workLeftUndone(true);
    if (!last.empty()) { status = 3; }
    const std::string done = outcome->allDone();
    if (!done.empty()) { last.push_back(done); }
    for (const std::string& line : outcome->writeFailures())
    {
      last.push_back(line);
      status = 4;
    }
  }
  if (!options.logFile.empty())
  {
    for (const std::string& line : last) { std::cout << logTime() << line << std::endl; }
  }
  return status;
}
