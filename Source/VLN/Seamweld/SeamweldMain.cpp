// Seamweld: command line of the tile alignment. Parses the options, answers
// a help request or a record listing, or aligns the tiles of a range of
// slices of an archive with the engine on the main thread.
#include "VLN/Seamweld/Seamweld.h"
#include "DVX/DVXArchiveSignal.h"
#include "DVX/DVXFileSizeLimit.h"
#include "VLN/Alignment/VLNSliceRangeCommandLine.h"

int main(int argc, char** argv)
{
  // A damaged archive that stops the HDF5 library ends the program with a line that names it.
  DVXArchiveSignal::install();
  DVXFileSizeLimit::writesFailPastTheLimit();
  VLNSliceRangeOptions options;
  const int parsed =
    parseSliceRangeCommandLine(argc, argv, "Location of the restartfile file to initialize from.", options);
  if (parsed >= 0) { return parsed; }

  // The engine opens the log file and writes every line of the run into it,
  // its banner included, as it does for the window.
  return runSliceRangeEngine<Seamweld>(options);
}
