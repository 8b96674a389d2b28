// The Swivelfit command line: registers each slice of an archive to the one
// before it by rotation and writes the rotation into the archive.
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

  return runSliceRangeEngine<Swivelfit>(options);
}
