// The Seamweld program end to end: it recovers the true tile positions of a
// synthetic archive with planted stage errors, keeps a restart file that a
// rerun resumes from, and answers the help, listing and error roads.
#include "Support/Archives/ArchiveSurgery.h"
#include "Support/Archives/SyntheticArchive.h"
#include "Support/Process.h"
#include "VLN/ZeissMetaData/H5LiteScalar.h"

#include <gtest/gtest.h>

#include <hdf5.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using Result = VLNTest::ProcessResult;
using VLNTest::readFile;
using VLNTest::shellQuote;

// The arguments go to the shell as they stand, so callers must quote paths and names with spaces
// themselves. The redirection at the end puts the error stream into the same output, which lets a
// test search one string for messages from either stream.
Result runSeamweld(const std::string& args)
{
  return VLNTest::runCommand(shellQuote(VLNTest::programPath("Seamweld")) + " " + args + " 2>&1");
}

struct Positions
{
  // Parallel lists, one entry per tile in the order of the slice's tiles, so index 0 is tile 0 in
  // both.
  std::vector<float> u, v;
};

// Reads the centres back from the tile datasets themselves. It opens the archive read-only, and
// the tests call it once the program has exited.
Positions alignedPositions(const std::string& path, const VLNTest::SyntheticSlice& slice)
{
  Positions p;
  // Stops HDF5 from printing its error stack, so a failed read shows up as a failed comparison
  // instead of terminal noise.
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  const hid_t f = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  for (const auto& t : slice.tiles)
  {
    // NaN equals nothing, itself included, so a coordinate that is never filled in fails both the
    // exact and the tolerance checks.
    float u = std::nanf(""), v = std::nanf("");
    H5Lite::readScalarAttribute(f, t.datasetPath, "ImageCoordinateU", u);
    H5Lite::readScalarAttribute(f, t.datasetPath, "ImageCoordinateV", v);
    p.u.push_back(u);
    p.v.push_back(v);
  }
  H5Fclose(f);
  return p;
}

} // namespace

TEST(SeamweldCommandLine, RecoversTrueTilePositionsAndResumes)
{
  VLNTest::TempDir tmp;
  VLNTest::SyntheticArchiveSpec layout;
  layout.slices = 3;
  layout.firstSlice = 0;
  // Nine tiles form a chain of eight pairs per slice. Three slices give 24 records of 92 bytes
  // after a 4-byte tag, so the restart file must hold 2212 bytes.
  layout.nx = 3;
  layout.ny = 3;
  layout.tileWidth = 256;
  layout.tileHeight = 192;
  layout.overlap = 0.2;
  layout.scale = 0.5f;
  layout.stageErrorPixels = 3;
  const std::string archive = tmp.file("fix.h5");
  const auto truth = VLNTest::writeSyntheticArchive(archive, layout);
  const std::string restart = tmp.file("t.bin");
  const std::string log = tmp.file("t.log");
  // Both runs use this same string: the second one resumes because it is given the restart file
  // that the first one left.
  const std::string args = "-i " + shellQuote(archive) + " -r 'Zeiss Image' -s 0 -e 2 -t 2 -R " +
                           shellQuote(restart) + " -v -l " + shellQuote(log);

  Result r = runSeamweld(args);
  ASSERT_EQ(r.status, 0) << r.output;
  // 8 pairs in each of 3 slices.
  EXPECT_EQ(readFile(restart).size(), 4u + 92u * 24u);
  const std::string text = readFile(log);
  const std::string first = text.substr(0, text.find('\n'));
  // "[YYYY:MM:DD hh:mm:ss] " and the banner text.
  ASSERT_GE(first.size(), 22u) << first;
  // The stamp's 19 characters fill indexes 1 to 19, which puts the closing bracket at 20 and the
  // text, with its leading space, at 21. The size check before this keeps the indexes in range.
  EXPECT_EQ(first[0], '[');
  EXPECT_EQ(first[20], ']');
  EXPECT_EQ(first.substr(21), " Seamweld Version 2009.09.08 Starting ") << first;

  // A quarter of a pixel: 0.25 * 0.5 = 0.125, against 3 * 0.5 = 1.5 for a stage error of three
  // pixels.
  const float tol = 0.25f * layout.scale;
  bool someTileMoved = false;
  std::vector<Positions> after;
  for (const auto& slice : truth.slices)
  {
    const Positions p = alignedPositions(archive, slice);
    after.push_back(p);
    // Tile 0 is never moved.
    EXPECT_EQ(p.u[0], slice.tiles[0].storedCentreU);
    EXPECT_EQ(p.v[0], slice.tiles[0].storedCentreV);
    for (size_t t = 1; t < slice.tiles.size(); ++t)
    {
      const auto& tile = slice.tiles[t];
      SCOPED_TRACE(::testing::Message() << "slice " << slice.sliceNumber << " tile " << t);
      // Offsets from tile 0 are compared, not absolute centres: tile 0 stays at its stored
      // position, so the whole slice keeps whatever error that position has.
      EXPECT_NEAR(p.u[t] - p.u[0], tile.trueCentreU - slice.tiles[0].trueCentreU, tol);
      EXPECT_NEAR(p.v[t] - p.v[0], tile.trueCentreV - slice.tiles[0].trueCentreV, tol);
      // Set when a stored centre differs from the true one. Without such a tile, a run that did
      // nothing would pass the checks above.
      if (tile.storedCentreU != tile.trueCentreU || tile.storedCentreV != tile.trueCentreV)
      {
        someTileMoved = true;
      }
    }
  }
  EXPECT_TRUE(someTileMoved) << "the archive should carry planted stage errors";

  // Every pair is complete by now, so the rerun must leave the restart file identical byte for
  // byte and the positions exactly equal, with no tolerance.
  const std::string bytesBefore = readFile(restart);
  r = runSeamweld(args);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(readFile(log).find(" Skipping Slice-Tile 0-1 Already Complete"), std::string::npos);
  EXPECT_EQ(readFile(restart), bytesBefore);
  for (size_t k = 0; k < truth.slices.size(); ++k)
  {
    const Positions p = alignedPositions(archive, truth.slices[k]);
    EXPECT_EQ(p.u, after[k].u);
    EXPECT_EQ(p.v, after[k].v);
  }
}

// Each case is a process of its own, but the cases share two archives. A run that aligns pairs
// writes to its archive, so a new case must not count on the positions as generated.
TEST(SeamweldCommandLine, HelpListingAndArgumentErrors)
{
  VLNTest::TempDir tmp;
  VLNTest::SyntheticArchiveSpec layout;
  layout.slices = 1;
  layout.firstSlice = 0;
  layout.nx = 2;
  layout.ny = 1;
  const std::string archive = tmp.file("fix.h5");
  const auto truth = VLNTest::writeSyntheticArchive(archive, layout);
  // A copy whose tile 1 cannot be read: its image is stored in three planes.
  const std::string damaged = tmp.file("damaged.h5");
  VLNTest::writeSyntheticArchive(damaged, layout);
  {
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    VLNTest::ArchiveSurgery surgery(damaged);
    const std::vector<uint8_t> colour(size_t(layout.tileWidth * layout.tileHeight * 3), 90);
    // The dataset path comes from the other archive's truth, which holds here because both were
    // written from the same layout.
    ASSERT_TRUE(surgery.replaceImage(truth.slices[0].tiles[1].datasetPath, hsize_t(layout.tileWidth),
                                     hsize_t(layout.tileHeight), 3, colour.data()));
  }

  struct Case
  {
    // Expected strings are matched anywhere in the combined output. Status 0 stands for help, a
    // listing or a finished run, 1 for refused arguments or a run that could not begin, and 3 for
    // a run that left pairs unaligned.
    std::string args;
    int status;
    std::vector<std::string> contains;
    std::vector<std::string> absent;
  };
  const std::string listing = "Required Parameters";
  const std::vector<Case> cases = {
    {"", 0, {listing, "--inputfile", "Produce help message"}, {}},
    {"--help -i x -r y", 0, {listing}, {"Starting"}},
    {"--frobnicate", 1, {"** Unknown Arguments. Displaying help listing instead. **", listing}, {}},
    {"-i x -t notanumber -r y", 1, {"** Unknown Arguments."}, {}},
    {"-i x", 1,
     {"Arguments must be given for inputfile and recname. Use --help for more information"}, {}},
    {"-L " + shellQuote(archive), 0,
     {"Listing Data Records for '" + archive + "'", "Data Records in File:", "  Zeiss Image"},
     {"Starting"}},
    {"-L " + shellQuote(archive) + " -i " + shellQuote(archive) + " -r 'Zeiss Image'", 0,
     {"Data Records in File:"}, {"Seamweld Version"}},
    {"-i " + shellQuote(archive) + " -r 'Zeiss Image' -t 0", 1,
     {"The number of threads must be at least 1 (numThreads was 0)."}, {"Starting"}},
    {"-i " + shellQuote(tmp.file("missing.h5")) + " -r 'Zeiss Image' -s 0 -e 0", 1,
     {"Seamweld Version 2009.09.08 Starting", "Error Opening DVX Data File: '"}, {}},
    // Without -s and -e the run would visit slice -1 only: a range without a
    // slice of the archive, or without any slice, aligns nothing and says so.
    {"-i " + shellQuote(archive) + " -r 'Zeiss Image'", 1, {"None of slices -1 to -1 is in the archive"}, {}},
    {"-i " + shellQuote(archive) + " -r 'Zeiss Image' -s 3 -e 2", 1,
     {"The slice range is empty: the start slice 3 is after the end slice 2"}, {"Starting Threaded"}},
    {"-i " + shellQuote(archive) + " -r 'Zeiss Image' -s 0 -e 0", 0,
     {"1 of 1 tile pairs of slices 0 to 0 were aligned"}, {}},
    // A pair that fails is reported, and the run ends with 3 and the count.
    {"-i " + shellQuote(damaged) + " -r 'Zeiss Image' -s 0 -e 0", 3,
     {"--Error Could not read image data from dataset '" + truth.slices[0].tiles[1].datasetPath,
      " tile pairs were not aligned\n"},
     {}},
    // A record that the archive does not hold: no pair table.
    {"-i " + shellQuote(archive) + " -r 'No Such Record' -s 0 -e 0", 1,
     {"--DataRecord was NULL", "Could not initialize stitcher Table."}, {}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.args);
    const Result r = runSeamweld(c.args);
    EXPECT_EQ(r.status, c.status) << r.output;
    for (const auto& s : c.contains) { EXPECT_NE(r.output.find(s), std::string::npos) << s << "\n" << r.output; }
    for (const auto& s : c.absent) { EXPECT_EQ(r.output.find(s), std::string::npos) << s << "\n" << r.output; }
  }
}

TEST(SeamweldCommandLine, DamagedRestartFileIsRefusedAndNothingChanges)
{
  VLNTest::TempDir tmp;
  VLNTest::SyntheticArchiveSpec layout;
  layout.slices = 1;
  layout.firstSlice = 0;
  layout.nx = 2;
  layout.ny = 1;
  // Planted errors give an alignment something to correct, so an archive left unchanged shows that
  // none was written.
  layout.stageErrorPixels = 2;
  const std::string archive = tmp.file("fix.h5");
  VLNTest::writeSyntheticArchive(archive, layout);
  const std::string archiveBefore = readFile(archive);
  // (Three bytes that begin the tag are a save cut inside it, and are resumed.)
  for (const std::string& content : {std::string("LIX"), std::string("JUNKJUNKJUNK")})
  {
    // Both contents fail at the tag: the first is too short and does not begin it, the second is
    // long enough to hold it but starts with other bytes.
    SCOPED_TRACE(content);
    const std::string restart = tmp.file("r.dat");
    {
      // Truncation drops the previous round's content, and the inner scope closes the stream so
      // that the bytes are on disk before the program starts.
      std::ofstream out(restart, std::ios::binary | std::ios::trunc);
      out << content;
    }
    const Result r = runSeamweld("-i " + shellQuote(archive) + " -r 'Zeiss Image' -s 0 -e 0 -R " +
                                 shellQuote(restart));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("Error: restart file '" + restart + "' is damaged"), std::string::npos)
      << r.output;
    EXPECT_NE(r.output.find("Could not initialize stitcher Table."), std::string::npos) << r.output;
    // The refused file must not be replaced by a new table.
    EXPECT_EQ(readFile(restart), content);
    EXPECT_EQ(readFile(archive), archiveBefore);
  }
}
