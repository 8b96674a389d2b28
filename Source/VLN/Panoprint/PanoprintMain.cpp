// Panoprint: exports the aligned slices of an archive as one rotated TIFF image per slice.
#include "VLN/Panoprint/PanoprintCommandLine.h"
#include "DVX/DVXArchiveSignal.h"
#include "DVX/DVXFileSizeLimit.h"

int main(int argc, char* argv[])
{
  // A damaged archive that stops the HDF5 library ends the program with a line that names it.
  DVXArchiveSignal::install();
  DVXFileSizeLimit::writesFailPastTheLimit();
  return PanoprintCommandLine::run(argc, argv);
}
