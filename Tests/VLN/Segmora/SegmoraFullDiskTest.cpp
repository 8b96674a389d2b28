// Segmora writing onto a disk that fills (the test disk preloaded into the
// program) and under a file-size limit: each of its three files is whole, with
// the pixels of a run that had room, or absent; the run names the reason
// ("No space left on device") and the file, and ends with 1. The label and
// companion images keep the input's pixel size in their resolution tags.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "SegmoraTestUtil.h"
#include "Support/FullDisk/FullDisk.h"
#include "ThreePhaseImage.h"

using SegmoraTestUtil::RunResult;
using SegmoraTestUtil::TempDir;

namespace
{

// Not a power of two: 397 x 263 pixels, 104411 bytes of each file's strip.
const int W = 397;
const int H = 263;
const char* const Suffixes[3] = {".tif", "_AUGMENT.tif", "_HIST_ADJUSTMENT.tif"};
const std::vector<std::string> Options = {"-c", "3", "-e", "3", "-m", "2", "-b", "0.5"};

bool contains(const std::string& text, const std::string& fragment)
{
  return text.find(fragment) != std::string::npos;
}

// An input with a pixel size of 0.37 um (a resolution of 10000 / 0.37 pixels per cm).
bool writeInput(const std::string& path, const std::vector<std::uint8_t>& grey)
{
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif)
  {
    return false;
  }
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(W));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(H));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(H));
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, 10000.0 / 0.37);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, 10000.0 / 0.37);
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
  std::vector<std::uint8_t> copy(grey);
  const bool ok = TIFFWriteEncodedStrip(tif, 0, copy.data(), static_cast<tmsize_t>(copy.size())) ==
                  static_cast<tmsize_t>(copy.size());
  TIFFClose(tif);
  return ok;
}

// The pixel size in um that the file's resolution tags give, 0 without them.
double pixelSizeOf(const std::string& path)
{
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif)
  {
    return 0.0;
  }
  float x = 0.0f;
  float y = 0.0f;
  std::uint16_t unit = 0;
  const bool has = TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) && TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y) &&
                   TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit) && unit == RESUNIT_CENTIMETER && x == y;
  TIFFClose(tif);
  return has ? 10000.0 / x : 0.0;
}

class SegmoraFullDisk : public testing::Test
{
protected:
  void SetUp() override
  {
    const SegmoraTestImages::ThreePhaseImage image = SegmoraTestImages::makeThreePhaseImage(W, H, 20.0, 37);
    input = dir.file("in.tif");
    ASSERT_TRUE(writeInput(input, image.grey));
    ASSERT_EQ(mkdir(dir.file("room").c_str(), 0755), 0);
    const RunResult r = run("", "room/l.tif");
    ASSERT_EQ(r.status, 0) << r.output;
    for (int k = 0; k < 3; ++k)
    {
      reference[k] = SegmoraTestUtil::readGreyTiff(dir.file(std::string("room/l") + Suffixes[k]));
      ASSERT_EQ(reference[k].size(), size_t(W) * H) << Suffixes[k];
    }
  }

  // Runs Segmora in the test's folder with the label file `output`, after the
  // shell commands `limits` and with the NAME=value settings `environment`.
  RunResult run(const std::string& limits, const std::string& output, const std::string& environment = "")
  {
    std::string command = "cd " + VLNTest::shellQuote(dir.path()) + " && " + limits + "exec /usr/bin/env " +
                          environment + VLNTest::shellQuote(SegmoraTestUtil::programPath()) + " -i " +
                          VLNTest::shellQuote(input) +
                          " -o " + VLNTest::shellQuote(output);
    for (const std::string& o : Options)
    {
      command += " " + o;
    }
    return VLNTest::runCommand("(" + command + ") 2>&1");
  }

  // How many of the three files of label path `label` stand whole with the
  // reference pixels; every file there must be whole.
  int wholeFiles(const std::string& label, const std::string& trace)
  {
    int whole = 0;
    const std::string base = label.substr(0, label.size() - 4);
    for (int k = 0; k < 3; ++k)
    {
      const std::string path = dir.file(base + Suffixes[k]);
      if (!SegmoraTestUtil::fileExists(path))
      {
        continue;
      }
      EXPECT_EQ(SegmoraTestUtil::readGreyTiff(path), reference[k]) << trace << ": " << path << " is cut";
      whole += SegmoraTestUtil::readGreyTiff(path) == reference[k] ? 1 : 0;
    }
    return whole;
  }

  TempDir dir;
  std::string input;
  std::vector<std::uint8_t> reference[3];
};

} // namespace

TEST_F(SegmoraFullDisk, EachFileIsWholeOrAbsentAndTheReasonIsNamed)
{
  // The pages one file takes: its strip, the header and the directory.
  const std::int64_t filePages = (std::int64_t(W) * H + 1024 + 4095) / 4096;
  const std::int64_t page = 4096;
  const struct
  {
    std::int64_t room;
    int whole; // the files that fit: the label, then the augment image, then the grey copy
  } cases[] = {
      {0, 0},
      {16 * 1024, 0},
      {64 * 1024, 0},
      {filePages * page - page, 0},
      {filePages * page + 2 * page, 1},
      {2 * filePages * page + 2 * page, 2},
      {3 * filePages * page + 2 * page, 3},
  };
  int n = 0;
  for (const auto& c : cases)
  {
    const std::string folder = "disk" + std::to_string(n++);
    const std::string trace = std::to_string(c.room) + " bytes free";
    SCOPED_TRACE(trace);
    ASSERT_EQ(mkdir(dir.file(folder).c_str(), 0755), 0);
    std::string environment;
    for (const auto& setting : VLNTest::fullDiskEnvironment(dir.file(folder), c.room))
    {
      environment += VLNTest::shellQuote(setting.first + "=" + setting.second) + " ";
    }
    const std::string label = folder + "/l.tif";
    const RunResult r = run("", label, environment);
    EXPECT_EQ(wholeFiles(label, trace), c.whole) << r.output;
    if (c.whole == 3)
    {
      EXPECT_EQ(r.status, 0) << r.output;
      EXPECT_TRUE(contains(r.output, "] Complete\n")) << r.output;
      continue;
    }
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_FALSE(contains(r.output, "] Complete\n")) << r.output;
    const std::string cut = folder + "/l" + Suffixes[c.whole];
    EXPECT_TRUE(contains(r.output, "Could not write tiff " + cut +
                                       " whole (No space left on device); the part written was removed"))
        << r.output;
    EXPECT_TRUE(contains(r.output, c.whole == 0 ? std::string("Error writing the output tif file.")
                                                : "Error writing the post-step images: " + cut + " was not written"))
        << r.output;
    EXPECT_FALSE(contains(r.output, "Sanitizer")) << r.output;
  }
}

// A file-size limit cuts the first file: it is removed and the run names the reason.
TEST_F(SegmoraFullDisk, AFileSizeLimitLeavesNoCutFile)
{
  const RunResult r = run("trap '' XFSZ; ulimit -f 64; ", "room/limited.tif");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_EQ(wholeFiles("room/limited.tif", "limit"), 0) << r.output;
  EXPECT_TRUE(contains(r.output, "Could not write tiff room/limited.tif whole (File too large); the part written "
                                 "was removed"))
      << r.output;
}

// The label and both companions carry the input's pixel size.
TEST_F(SegmoraFullDisk, OutputFilesKeepTheInputsPixelSize)
{
  EXPECT_NEAR(pixelSizeOf(input), 0.37, 1e-6);
  for (const char* suffix : Suffixes)
  {
    EXPECT_NEAR(pixelSizeOf(dir.file(std::string("room/l") + suffix)), 0.37, 1e-6) << suffix;
  }
}
