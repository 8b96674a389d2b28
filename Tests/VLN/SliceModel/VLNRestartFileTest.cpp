/* The first look at a restart file: what is resumed and what is refused; and
 * the rule by which a record's values are the archive's. */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>

#include "Support/TempDir.h"
#include "VLN/SliceModel/VLNRestartFile.h"

// Covers the decision to resume from a restart file. VLNInspectRestartFile judges the opening
// bytes and reports the size, VLNRestartValueMatches compares one stored number with the
// archive's, and VLNRestartValuesMatch applies such a comparison to a list and describes the first
// mismatch. That description then goes into the message built by VLNRestartFileRefusal.
TEST(VLNRestartFile, SavesCutInsideTheTagResumeAndOtherBytesAreRefused)
{
  VLNTest::TempDir tmp;
  // Under four bytes, a beginning of "LITE" or "BIGE" is Readable, as a save cut short would
  // leave, and anything else is TooShort ("LIX"). From four bytes on, a wrong start is NoTag
  // ("LITX").
  struct Case
  {
    std::string bytes;
    VLNRestartFileState state;
  } cases[] = {
      {"", VLNRestartFileState::Readable},
      {"L", VLNRestartFileState::Readable},
      {"LIT", VLNRestartFileState::Readable},
      {"BI", VLNRestartFileState::Readable},
      {"LITE", VLNRestartFileState::Readable},
      {std::string("BIGE") + std::string(10, '\0'), VLNRestartFileState::Readable},
      {"X", VLNRestartFileState::TooShort},
      {"LIX", VLNRestartFileState::TooShort},
      {"LITX", VLNRestartFileState::NoTag},
      {"These are my notes.", VLNRestartFileState::NoTag},
  };
  const std::string path = tmp.file("r.dat");
  for (const Case& c : cases)
  {
    {
      // The inner scope closes the stream, flushing the bytes before the file is inspected;
      // truncating removes the previous case's longer contents.
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << c.bytes;
    }
    // Starts at a value no case has as its size, so an output left unwritten fails, even for the
    // empty file.
    uint64_t bytes = 99;
    EXPECT_EQ(VLNInspectRestartFile(path, bytes), c.state) << "'" << c.bytes << "'";
    EXPECT_EQ(bytes, c.bytes.size());
  }
  uint64_t bytes = 99;
  EXPECT_EQ(VLNInspectRestartFile(tmp.file("missing.dat"), bytes), VLNRestartFileState::Readable);
  EXPECT_EQ(bytes, 0u);
}

// A value stored from a float and read back matches; a value one step of a float
// further off still does, two steps do not; counts must be equal.
TEST(VLNRestartFile, ARecordValueMatchesTheArchiveUpToTheRoundingOfAFloat)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const float at1000 = 1000.0f;
  // Floats near 1000 lie 2^-14, about 0.000061, apart, so this is roughly 1000.000061 and the next
  // one 1000.000122.
  const float oneStep = std::nextafter(at1000, 2000.0f);
  const float twoSteps = std::nextafter(oneStep, 2000.0f);
  struct Case
  {
    const char* what;
    // Kept as doubles so that 0.1 and its float, which differ as doubles, can be told apart. The
    // counts near 4000000 are well beyond tolerance: floats there are 0.25 apart, so a difference
    // of 1 is four steps.
    double stored, now;
    bool matches;
  } cases[] = {
      {"the same value", 1041.5, 1041.5, true},
      {"a value and its float", 0.1, static_cast<double>(0.1f), true},
      {"one float step apart", at1000, oneStep, true},
      {"two float steps apart", at1000, twoSteps, false},
      {"half a pixel apart", 1041.5, 1042.0, false},
      {"another pixel size", 0.5, 0.25, false},
      {"a pixel size of 0", 0.0, 0.5, false},
      {"equal counts", 64.0, 64.0, true},
      {"counts one apart", 4000000.0, 4000001.0, false},
      {"negative positions", -12.25, -12.25, true},
      {"two NaNs", nan, nan, true},
      {"NaN and a number", nan, 0.0, false},
      {"equal infinities", inf, inf, true},
      {"an infinity and a number", inf, 1e30, false},
  };
  for (const Case& c : cases)
  {
    EXPECT_EQ(VLNRestartValueMatches(c.stored, c.now), c.matches) << c.what;
    // The tolerance must not depend on which side is the stored one.
    EXPECT_EQ(VLNRestartValueMatches(c.now, c.stored), c.matches) << c.what << ", the other way round";
  }
}

TEST(VLNRestartFile, TheRefusalNamesTheFileThePairAndTheFirstDifference)
{
  std::string difference;
  EXPECT_TRUE(VLNRestartValuesMatch({{"x", 1.0, 1.0}, {"width", 64, 64}}, difference));
  EXPECT_TRUE(difference.empty());
  // Height differs too (48 against 60), but only width, the earlier entry, may be reported.
  EXPECT_FALSE(VLNRestartValuesMatch({{"x", 1.0, 1.0}, {"width", 64, 80}, {"height", 48, 60}}, difference));
  EXPECT_EQ(difference, "width: 64 in the restart file, 80 in the archive");
  EXPECT_EQ(VLNRestartFileRefusal("/d/run_SeamweldData.bin", "its record of tile pair 0-1 of slice 3", difference),
            "Error: the restart file '/d/run_SeamweldData.bin' was made for another archive or other positions "
            "(its record of tile pair 0-1 of slice 3 differs, width: 64 in the restart file, 80 in the archive); "
            "remove or rename it to start afresh");
}
