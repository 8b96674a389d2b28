// Entry point of the Segmora phase-segmentation program.
#include "VLN/Segmora/SegmoraCommandLine.h"

int main(int argc, char* argv[])
{
  return segmoraMain(argc, argv);
}
