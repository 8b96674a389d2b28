// The Swivelfit command line: registers each slice of an archive to the one
// before it by rotation and writes the rotation into the archive.
#include "DVX/DVXArchiveSignal.h"
#include "DVX/DVXFileSizeLimit.h"
#include "VLN/Alignment/VLNSliceRangeCommandLine.h"
#include "VLN/Swivelfit/Swivelfit.h"

int main(int argc, char* argv[])
{
  // A damaged archive that stops the HDF5 library ends the program with a line that names it.
  DVXArchiveSignal::install();
  DVXFileSizeLimit::writesFailPastTheLimit();
  VLNSliceRangeOptions options;
  const int parsed = parseSliceRangeCommandLine(
      argc, argv, "Location of the temporary file to initialize from.", options,
      "Seamweld's restart file of these slices: a slice with a tile pair it left at the stage offset is not "
      "registered (default: <archive>_SeamweldData.bin beside the archive, when it exists); with or without it, "
      "a slice whose tiles do not meet where the archive places them is not registered either");
  if (parsed >= 0) { return parsed; }

  // The engine opens the log file and writes every line of the run into it,
  // its banner included.
  return runSliceRangeEngine<Swivelfit>(
      options, [](Swivelfit& engine, const VLNSliceRangeOptions& o) { engine.tilePairsFile = o.tilePairsFile; });
}
