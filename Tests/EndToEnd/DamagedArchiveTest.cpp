// The three programs that read tile images from an archive, stopped by a fault
// inside the HDF5 library's read (a preloaded stand-in for the read, as a
// byte-damaged archive stops the library): each says first which archive
// could not be read, and still ends by the signal. With and without the
// sanitizer's own handler for the fault.
#include "AlignmentRunSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

using namespace E2E;

namespace
{

bool contains(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

// The command line run with the stand-in preloaded and the sanitizer told
// `asanOptions` (and not to mind coming after the stand-in).
std::vector<std::string> stoppedInARead(const std::vector<std::string>& argv, const std::string& asanOptions)
{
  const char* inherited = std::getenv("ASAN_OPTIONS");
  std::string options = inherited != nullptr ? inherited : "";
  options += std::string(options.empty() ? "" : ":") + asanOptions + "verify_asan_link_order=0";
  std::vector<std::string> command = {"/usr/bin/env", std::string("LD_PRELOAD=") + VLN_HDF5_STOP_LIBRARY,
                                      "ASAN_OPTIONS=" + options};
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

class DamagedArchive : public ::testing::TestWithParam<std::string>
{
};

std::string programName(const ::testing::TestParamInfo<std::string>& i) { return i.param; }

} // namespace

TEST_P(DamagedArchive, AProgramStoppedInsideTheLibraryNamesTheArchive)
{
  const std::string name = GetParam();
  TempDir dir;
  const std::string archive = dir / "damaged 1.h5";
  VLNTest::writeSyntheticArchive(archive, threeTurnedSlices(name == "Panoprint" ? "Swivelfit" : name));
  const std::vector<std::string> argv =
      name == "Panoprint" ? std::vector<std::string>{program(name), "-i", archive, "-s", "1", "-e", "3", "-o", dir / "s"}
                          : alignArgs(name, archive, 1, 3, dir / "r.bin");
  const std::string line =
      "The archive '" + archive + "' could not be read: the HDF5 library stopped on damaged data (SIGSEGV)\n";
  // The sanitizer build's own handler of the fault, and none (as a plain build).
  for (const std::string& asan : {std::string(), std::string("handle_segv=0:")})
  {
    SCOPED_TRACE(asan.empty() ? "sanitizer handler" : asan);
    const RunResult r = run(stoppedInARead(argv, asan), kAlignTimeLimitSeconds);
    EXPECT_FALSE(r.timedOut) << r.output;
    EXPECT_EQ(r.signal, SIGSEGV) << r.output;
    EXPECT_EQ(countLines(r.output, line.substr(0, line.size() - 1)), 1) << r.output;
    EXPECT_FALSE(contains(r.output, "Sanitizer")) << r.output;
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, DamagedArchive, ::testing::Values("Panoprint", "Seamweld", "Swivelfit"),
                         programName);
