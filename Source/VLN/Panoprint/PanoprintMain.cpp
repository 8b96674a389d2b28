// Panoprint: exports the aligned slices of an archive as one rotated TIFF image per slice.
#include "VLN/Panoprint/PanoprintCommandLine.h"

int main(int argc, char* argv[])
{
  return PanoprintCommandLine::run(argc, argv);
}
