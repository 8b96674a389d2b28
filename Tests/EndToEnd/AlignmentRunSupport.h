// What the end-to-end tests of the alignment programs (Seamweld, Swivelfit)
// share: the time a run of a few slices is given, the record they align, their
// command line, a small archive of turned slices for both, and what a run
// leaves in an archive for the later programs.
#ifndef VLN_TESTS_ENDTOEND_ALIGNMENTRUNSUPPORT_H
#define VLN_TESTS_ENDTOEND_ALIGNMENTRUNSUPPORT_H

#include "EndToEndSupport.h"

#include "Support/Archives/SyntheticArchive.h"

#include <string>
#include <vector>

namespace E2E
{

const int kAlignTimeLimitSeconds = 300;
const char* const kAlignRecord = "Zeiss Image";

// The program over slices first to last, saving its progress in restart.
inline std::vector<std::string> alignArgs(const std::string& program, const std::string& archive, int first,
                                          int last, const std::string& restart)
{
  return {E2E::program(program), "-i", archive, "-r", kAlignRecord, "-s", std::to_string(first), "-e",
          std::to_string(last), "-R", restart};
}

// Three slices (1 to 3) of 3 x 2 tiles at 0.37 microns per pixel from a stage
// origin with fractions of a micron; stage errors for the tile alignment,
// turned slices for the rotation registration (which refuses the angles of
// mosaics whose seams disagree).
inline VLNTest::SyntheticArchiveSpec threeTurnedSlices(const std::string& program)
{
  VLNTest::SyntheticArchiveSpec spec;
  spec.slices = 3;
  spec.firstSlice = 1;
  spec.scale = 0.37f;
  spec.originX = 1000.3;
  spec.originY = 2000.7;
  spec.stageErrorPixels = program == "Seamweld" ? 2 : 0;
  spec.rotations.resize(2);
  spec.rotations[0].angleRadians = -0.003;
  spec.rotations[1].angleRadians = 0.004;
  return spec;
}

// What a run leaves in the archive that the later programs read: the aligned
// centre of each of the `tiles` tiles and the rotation of every slice from
// first to last; empty when any of it cannot be read.
inline std::vector<float> alignedState(const std::string& archive, int first, int last, int tiles)
{
  std::vector<float> out;
  for (int slice = first; slice <= last; ++slice)
  {
    std::vector<float> u, v;
    if (!readAlignedCentres(archive, slice, tiles, u, v)) { return {}; }
    out.insert(out.end(), u.begin(), u.end());
    out.insert(out.end(), v.begin(), v.end());
    float angle = 0.0f, cx = 0.0f, cy = 0.0f;
    if (!readSliceRotation(archive, slice, angle, cx, cy)) { return {}; }
    out.insert(out.end(), {angle, cx, cy});
  }
  return out;
}

} // namespace E2E

#endif
