// Archives for the Seamdesk tests; see SeamdeskTestSupport.h.
#include "SeamdeskTestSupport.h"

#include "Support/Archives/SyntheticArchive.h"

#include <stdexcept>

namespace SeamdeskTest
{
std::string writeArchive(const std::string& path, int firstSlice, int count, int tileWidth,
                         int tileHeight, const std::string& recordName, std::string& error)
{
  VLNTest::SyntheticArchiveSpec spec;
  spec.firstSlice = firstSlice;
  spec.slices = count;
  // Six tiles a slice: the sub-range test reads tiles 0 to 5, and the window test expects 5 pairs
  // a slice, 20 for four slices, so both depend on this grid.
  spec.nx = 3;
  spec.ny = 2;
  spec.tileWidth = tileWidth;
  spec.tileHeight = tileHeight;
  spec.stageErrorPixels = 2;
  spec.recordName = recordName;
  try
  {
    VLNTest::writeSyntheticArchive(path, spec);
  }
  catch(const std::exception& e)
  {
    // Only exceptions derived from std::exception become an empty result; on success error keeps
    // whatever it held.
    error = e.what();
    return std::string();
  }
  return path;
}
} // namespace SeamdeskTest
