// The Segmora program end to end: option list, refused arguments, log lines,
// the three output files, reproducibility, recovery of known phases and the
// images of a tile-sized slice against those recorded from an earlier build.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "SegmoraTestUtil.h"
#include "ThreePhaseImage.h"

using SegmoraTestUtil::RunResult;
using SegmoraTestUtil::TempDir;
using SegmoraTestUtil::runSegmora;

namespace
{

const char* const HelpTexts[] = {
    "Required Parameters",
    "--help",
    "Produce help message",
    "-i [ --inputfile ] arg",
    "Image File to be used as input",
    "-l [ --logfile ] arg",
    "Name of the Log file to store any output into",
    "-b [ --beta ] arg",
    "Beta Value",
    "-g [ --gamma ] arg",
    "Gamma Value",
    "-e [ --emIter ] arg",
    "Number of EM Iterations",
    "-m [ --mpmIter ] arg",
    "Number of MPM Iterations",
    "-c [ --numClasses ] arg",
    "The Number of classes or phases in the material",
    "-o [ --outputfile ] arg",
    "The New DVX Output File",
    "-v [ --verbose ]",
    "Verbose Output",
};

bool contains(const std::string& text, const std::string& fragment)
{
  return text.find(fragment) != std::string::npos;
}

// The file with the 19 characters of its TIFF DateTime value blanked, so
// two runs in different seconds can be compared byte for byte.
std::string withoutDateTime(const std::string& path)
{
  std::string bytes = SegmoraTestUtil::readFile(path);
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  char* text = nullptr;
  if (tif && TIFFGetField(tif, TIFFTAG_DATETIME, &text))
  {
    const size_t at = bytes.find(text);
    if (at != std::string::npos)
    {
      bytes.replace(at, 19, 19, '#');
    }
  }
  if (tif)
  {
    TIFFClose(tif);
  }
  return bytes;
}

class SegmoraProgram : public testing::Test
{
protected:
  void SetUp() override
  {
    image = SegmoraTestImages::makeThreePhaseImage(128, 128, 20.0, 77);
    input = dir.file("in.tif");
    ASSERT_TRUE(SegmoraTestUtil::writeTiff(input, 128, 128, 1, image.grey));
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
  }
  RunResult run(const std::vector<std::string>& args) { return runSegmora(args, dir.path()); }

  TempDir dir;
  SegmoraTestImages::ThreePhaseImage image;
  std::string input;
};

} // namespace

TEST_F(SegmoraProgram, NoArgumentsListsOptions)
{
  const RunResult r = run({});
  EXPECT_EQ(r.status, 0);
  for (const char* text : HelpTexts)
  {
    EXPECT_TRUE(contains(r.output, text)) << text << "\n" << r.output;
  }
  EXPECT_FALSE(contains(r.output, "Unknown Arguments"));
  const RunResult help = run({"--help", "-c", "3"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(contains(help.output, "Produce help message"));
  EXPECT_FALSE(contains(help.output, "Starting"));
}

TEST_F(SegmoraProgram, UnknownArgumentsListOptionsAndArguments)
{
  struct Case
  {
    std::vector<std::string> args;
  };
  const Case cases[] = {{{"--frobnicate"}}, {{"-i"}}, {{"--beta"}}};
  for (const Case& c : cases)
  {
    const RunResult r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.output.find("** Unknown Arguments. Displaying help listing instead. **\n"), 0u) << r.output;
    EXPECT_TRUE(contains(r.output, "Produce help message"));
    std::string argvLines = "\n" + SegmoraTestUtil::programPath() + "\n";
    for (const std::string& a : c.args)
    {
      argvLines += a + "\n";
    }
    EXPECT_TRUE(contains(r.output, argvLines)) << r.output;
  }
}

// An option it knows with a value it cannot take gets the reason alone, without the
// listing, as the values the run refuses do; an option it does not know is named
// after the listing.
TEST_F(SegmoraProgram, RefusedValuesAreNamedAlone)
{
  struct Case
  {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"-m", "4294967295"}, "] Error: mpmIter takes a whole number from -2147483648 to 2147483647 (given 4294967295).\n"},
      {{"--emIter", "2.5"}, "] Error: emIter takes a whole number from -2147483648 to 2147483647 (given 2.5).\n"},
      {{"-c", "-9999999999"}, "] Error: numClasses takes a whole number from -2147483648 to 2147483647 (given -9999999999).\n"},
      {{"-c", "three"}, "] Error: numClasses takes a whole number from -2147483648 to 2147483647 (given three).\n"},
      {{"-b", "x"}, "] Error: beta takes a number from -3.40282e+38 to 3.40282e+38 (given x).\n"},
      // Values a float parses but the classifier cannot weigh with, and one
      // past the float range: the range is said.
      {{"-b", "nan"}, "] Error: beta takes a number from -3.40282e+38 to 3.40282e+38 (given nan).\n"},
      {{"-b", "inf"}, "] Error: beta takes a number from -3.40282e+38 to 3.40282e+38 (given inf).\n"},
      {{"--beta=-Infinity"}, "] Error: beta takes a number from -3.40282e+38 to 3.40282e+38 (given -Infinity).\n"},
      {{"-b", "1e308"}, "] Error: beta takes a number from -3.40282e+38 to 3.40282e+38 (given 1e308).\n"},
      {{"-g", "nan"}, "] Error: gamma takes a number from -3.40282e+38 to 3.40282e+38 (given nan).\n"},
      {{"--gamma=-inf"}, "] Error: gamma takes a number from -3.40282e+38 to 3.40282e+38 (given -inf).\n"},
      {{"-g-1e39"}, "] Error: gamma takes a number from -3.40282e+38 to 3.40282e+38 (given -1e39).\n"},
      {{"-g", " 1"}, "] Error: gamma takes a number from -3.40282e+38 to 3.40282e+38 (given  1).\n"},
      {{"--frobnicate"}, "] Error: unrecognised option '--frobnicate'.\n"},
  };
  for (const Case& c : cases)
  {
    std::vector<std::string> args = {"-i", input, "-o", "out/a.tif"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 1) << c.message;
    const bool known = c.args[0] != "--frobnicate";
    EXPECT_EQ(contains(r.output, "** Unknown Arguments. Displaying help listing instead. **\n"), !known) << r.output;
    EXPECT_EQ(contains(r.output, "Produce help message"), !known) << r.output;
    EXPECT_TRUE(contains(r.output, c.message)) << r.output;
    if (known)
    {
      // The one line, time-stamped.
      EXPECT_EQ(r.output.find('\n'), r.output.size() - 1) << r.output;
    }
    EXPECT_FALSE(contains(r.output, "Starting"));
    EXPECT_FALSE(SegmoraTestUtil::fileExists(dir.file("out/a.tif")));
  }
}

// Finite values whose weights exp(Y - D beta - gamma) leave the range of a
// double at a pixel for every class: no label can be drawn there, and the
// label image would be noise. The run names the pixel and the values, ends
// with 1 and writes no image.
TEST_F(SegmoraProgram, ValuesThatPutEveryWeightOutOfRangeStopTheRun)
{
  for (const char* value : {"--beta=1e30", "--beta=-1e30", "--gamma=800", "--gamma=-800"})
  {
    const RunResult r = run({"-i", input, "-o", "out/a.tif", "-c", "3", "-e", "3", "-m", "2", value});
    EXPECT_EQ(r.status, 1) << value << "\n" << r.output;
    EXPECT_TRUE(contains(r.output, "] Error: no label can be drawn at pixel (")) << r.output;
    EXPECT_TRUE(contains(r.output, "); no label image was written.\n")) << r.output;
    EXPECT_FALSE(contains(r.output, "Complete")) << r.output;
    EXPECT_FALSE(SegmoraTestUtil::fileExists(dir.file("out/a.tif")));
    EXPECT_FALSE(SegmoraTestUtil::fileExists(dir.file("out/a_AUGMENT.tif")));
  }
}

TEST_F(SegmoraProgram, RunWritesThreeFilesLogsParametersAndRecoversPhases)
{
  const RunResult r = run({"-i", input, "-o", "out/seg.tif", "-c", "3", "-e", "10", "-m", "5", "-b", "0.5"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(contains(r.output, "] Segmora Version 2009.09.08 Starting \n")) << r.output;
  EXPECT_TRUE(contains(r.output, "] Starting Segmora Algorithm...\n"));
  EXPECT_TRUE(contains(r.output, "] Input File: " + input + "\n"));
  EXPECT_TRUE(contains(r.output, "] Parameters\n Beta=0.5\n Gamma=0\n EM=10\n MPM=5\n Classes=3\n")) << r.output;
  EXPECT_TRUE(contains(r.output, "] Writing output file...\n"));
  EXPECT_TRUE(contains(r.output, "Running New Algorithm....\n"));
  EXPECT_TRUE(contains(r.output, "Running New Algorithm.... Done\n"));
  EXPECT_TRUE(contains(r.output, "] Complete\n"));
  // No progress lines without the verbose switch.
  EXPECT_FALSE(contains(r.output, ".000 "));

  const std::string label = dir.file("out/seg.tif");
  ASSERT_TRUE(SegmoraTestUtil::fileExists(label));
  ASSERT_TRUE(SegmoraTestUtil::fileExists(dir.file("out/seg_AUGMENT.tif")));
  ASSERT_TRUE(SegmoraTestUtil::fileExists(dir.file("out/seg_HIST_ADJUSTMENT.tif")));
  TIFF* tif = TIFFOpen(label.c_str(), "r");
  ASSERT_TRUE(tif);
  char* text = nullptr;
  ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &text));
  EXPECT_STREQ(text, "Segmora Image Beta=0.5 Gamma=0 EM=10 MPM=5 Classes=3");
  ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_DOCUMENTNAME, &text));
  EXPECT_STREQ(text, "seg.tif");
  TIFFClose(tif);

  const std::vector<std::uint8_t> labels = SegmoraTestUtil::readGreyTiff(label);
  ASSERT_EQ(labels.size(), image.truth.size());
  const double rate = SegmoraTestImages::misclassificationRate(labels, image.truth);
  EXPECT_LT(rate, 0.03) << "misclassified " << rate;
  // The grey copy is the input as read: thirteen levels read one lower (single-precision weights).
  std::vector<std::uint8_t> readGrey(image.grey);
  for (std::uint8_t& v : readGrey)
  {
    v = static_cast<std::uint8_t>(static_cast<int>(v * 0.299f + v * 0.587f + v * 0.114f));
  }
  EXPECT_EQ(SegmoraTestUtil::readGreyTiff(dir.file("out/seg_HIST_ADJUSTMENT.tif")), readGrey);

  // A second run gives the same files (their time stamps aside: the companions are
  // written by the same TIFF writer as the label file).
  const std::string firstLabel = withoutDateTime(label);
  const std::string firstAugment = withoutDateTime(dir.file("out/seg_AUGMENT.tif"));
  const std::string firstHist = withoutDateTime(dir.file("out/seg_HIST_ADJUSTMENT.tif"));
  const RunResult again = run({"-i", input, "-o", "out/seg.tif", "-c", "3", "-e", "10", "-m", "5", "-b", "0.5"});
  ASSERT_EQ(again.status, 0);
  EXPECT_EQ(withoutDateTime(label), firstLabel);
  EXPECT_EQ(withoutDateTime(dir.file("out/seg_AUGMENT.tif")), firstAugment);
  EXPECT_EQ(withoutDateTime(dir.file("out/seg_HIST_ADJUSTMENT.tif")), firstHist);
}

// One microscope tile (1388 x 1040) with the README's options: the label
// image and both companion images hold exactly the pixels that the program
// wrote before its per-class arrays became draw counts and grey-level tables
// (digests recorded from that program).
TEST(SegmoraProgramOutput, TileSizedSliceGivesTheRecordedImages)
{
  TempDir dir;
  const int w = 1388, h = 1040;
  const SegmoraTestImages::ThreePhaseImage image = SegmoraTestImages::makeThreePhaseImage(w, h, 25.0, 2409, 24.0);
  const std::string input = dir.file("tile.tif");
  ASSERT_TRUE(SegmoraTestUtil::writeTiff(input, w, h, 1, image.grey));
  const RunResult r = runSegmora({"-i", input, "-o", "seg.tif", "-c", "3", "-e", "10", "-m", "5", "-b", "0.5"},
                                 dir.path());
  ASSERT_EQ(r.status, 0) << r.output;
  const struct
  {
    const char* file;
    std::uint64_t digest;
  } images[] = {{"seg.tif", 0x53f18f1011e36460ull},
                {"seg_AUGMENT.tif", 0x2713ee9475137c41ull},
                {"seg_HIST_ADJUSTMENT.tif", 0x3cc1860466db1b9aull}};
  for (const auto& image : images)
  {
    int iw = 0, ih = 0;
    const std::vector<std::uint8_t> pixels = SegmoraTestUtil::readGreyTiff(dir.file(image.file), &iw, &ih);
    EXPECT_EQ(iw, w) << image.file;
    EXPECT_EQ(ih, h) << image.file;
    char got[32];
    std::snprintf(got, sizeof(got), "0x%016llx", static_cast<unsigned long long>(SegmoraTestUtil::digest(pixels)));
    EXPECT_EQ(SegmoraTestUtil::digest(pixels), image.digest) << image.file << " digest " << got;
  }
}

TEST_F(SegmoraProgram, LogFileTakesLogLinesVerboseStillPrints)
{
  const RunResult r =
      run({"-i", input, "-o", "seg.tif", "-c", "3", "-e", "3", "-m", "1", "-b", "0.2", "-l", "run.log", "-v"});
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string log = SegmoraTestUtil::readFile(dir.file("run.log"));
  EXPECT_TRUE(contains(log, "] Segmora Version 2009.09.08 Starting \n")) << log;
  EXPECT_TRUE(contains(log, "Running New Algorithm....\n"));
  EXPECT_TRUE(contains(log, "] Complete\n"));
  EXPECT_FALSE(contains(r.output, "Starting"));
  // The progress lines (3 iterations) and the closing post-step line go to
  // standard output whatever the log holds.
  int progressLines = 0;
  size_t pos = 0;
  while ((pos = r.output.find('\n', pos)) != std::string::npos)
  {
    ++pos;
    ++progressLines;
  }
  EXPECT_EQ(progressLines, 4) << r.output;
  EXPECT_TRUE(contains(r.output, "Running New Algorithm.... Done\n"));
  // A bare output name puts its companions beside it in the working directory.
  EXPECT_TRUE(SegmoraTestUtil::fileExists(dir.file("seg.tif")));
  EXPECT_TRUE(SegmoraTestUtil::fileExists(dir.file("seg_AUGMENT.tif")));
  EXPECT_TRUE(SegmoraTestUtil::fileExists(dir.file("seg_HIST_ADJUSTMENT.tif")));
}

// Values the classifier cannot run with are refused before anything is read or written.
TEST_F(SegmoraProgram, RefusedParameters)
{
  struct Case
  {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"-c", "1", "-e", "2", "-m", "2", "-o", "out/a.tif"}, "numClasses must lie in 2..16 (given 1)"},
      {{"-c", "17", "-e", "2", "-m", "2", "-o", "out/a.tif"}, "numClasses must lie in 2..16 (given 17)"},
      {{"-e", "2", "-m", "2", "-o", "out/a.tif"}, "numClasses must lie in 2..16 (given 0)"},
      {{"-c", "3", "-e", "0", "-m", "2", "-o", "out/a.tif"}, "emIter must be at least 1 (given 0)"},
      {{"-c", "3", "-e", "-4", "-m", "2", "-o", "out/a.tif"}, "emIter must be at least 1 (given -4)"},
      {{"-c", "3", "-e", "2", "-o", "out/a.tif"}, "mpmIter must be at least 1 (given 0)"},
      {{"-c", "3", "-e", "2", "-m", "2"}, "no outputfile given"},
      {{"-c", "3", "-e", "2", "-m", "2", "-o", ""}, "no outputfile given"},
  };
  for (const Case& c : cases)
  {
    std::vector<std::string> args = {"-i", input};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_TRUE(contains(r.output, c.message)) << r.output;
    EXPECT_FALSE(contains(r.output, "Starting Segmora Algorithm"));
    EXPECT_FALSE(SegmoraTestUtil::fileExists(dir.file("out/a.tif")));
  }
}

TEST_F(SegmoraProgram, UnreadableOrEmptyInput)
{
  const std::vector<std::string> rest = {"-o", "out/seg.tif", "-c", "3", "-e", "2", "-m", "1"};
  std::vector<std::string> missing = {"-i", dir.file("none.tif")};
  missing.insert(missing.end(), rest.begin(), rest.end());
  RunResult r = run(missing);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.output, "] Error reading the input tif file.\n")) << r.output;
  EXPECT_FALSE(SegmoraTestUtil::fileExists(dir.file("out/seg.tif")));

  r = run(rest);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.output, "] Error reading the input tif file.\n")) << r.output;

  // An image without a nonzero pixel has no class statistics.
  const std::string zeros = dir.file("zeros.tif");
  ASSERT_TRUE(SegmoraTestUtil::writeTiff(zeros, 8, 8, 1, std::vector<std::uint8_t>(64, 0)));
  std::vector<std::string> empty = {"-i", zeros};
  empty.insert(empty.end(), rest.begin(), rest.end());
  r = run(empty);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.output, "the input image has no nonzero pixel")) << r.output;
  EXPECT_FALSE(SegmoraTestUtil::fileExists(dir.file("out/seg.tif")));
}

// Failed writes end the run with status 1 instead of "Complete".
TEST_F(SegmoraProgram, FailedWritesExitWithOne)
{
  RunResult r = run({"-i", input, "-o", "nodir/seg.tif", "-c", "2", "-e", "1", "-m", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.output, "Could not open output tiff for writing")) << r.output;
  EXPECT_TRUE(contains(r.output, "Error writing the output tif file."));
  EXPECT_FALSE(contains(r.output, "Complete"));

  // The label TIFF is written, but the augment image's name is taken by a directory.
  ASSERT_EQ(mkdir(dir.file("out/seg_AUGMENT.tif").c_str(), 0755), 0);
  r = run({"-i", input, "-o", "out/seg.tif", "-c", "2", "-e", "1", "-m", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(SegmoraTestUtil::fileExists(dir.file("out/seg.tif")));
  EXPECT_TRUE(contains(r.output, "Error writing the post-step images")) << r.output;
  EXPECT_FALSE(contains(r.output, "Complete"));
}
