// Entry point of the Segmora phase-segmentation program.
#include "VLN/Segmora/SegmoraCommandLine.h"
#include "DVX/DVXFileSizeLimit.h"

int main(int argc, char* argv[])
{
  DVXFileSizeLimit::writesFailPastTheLimit();
  return segmoraMain(argc, argv);
}
