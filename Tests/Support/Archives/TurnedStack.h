// A small turned stack for the export tests of both programs and the end-to-end
// runs: the slices come out of an export turned back by rotations that are known.
#ifndef VLN_TESTS_SUPPORT_ARCHIVES_TURNEDSTACK_H
#define VLN_TESTS_SUPPORT_ARCHIVES_TURNEDSTACK_H

#include "Support/Archives/SyntheticArchive.h"

namespace VLNTest
{

// 4 slices of 3 x 2 tiles of 160 x 120 at 0.37 um/px from a stage origin no float
// holds exactly, perfect stage, each turned against the one before by 0, 0.003,
// -0.004 and 0.005 rad about its mosaic's centre, the true rotations stored as the
// rotation registration stores them.
inline SyntheticArchiveSpec turnedStack()
{
  SyntheticArchiveSpec spec;
  spec.slices = 4;
  spec.tileWidth = 160;
  spec.tileHeight = 120;
  spec.scale = 0.37f;
  spec.originX = 1234.567;
  spec.originY = 876.321;
  spec.storePlantedRotations = true;
  for (double angle : {0.003, -0.004, 0.005})
  {
    PlantedRotation turn;
    turn.angleRadians = angle;
    spec.rotations.push_back(turn);
  }
  return spec;
}

} // namespace VLNTest

#endif
