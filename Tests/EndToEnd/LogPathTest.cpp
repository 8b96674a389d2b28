// A log file given to the real programs that is one of the files the run reads
// or writes (the archive, a restart file, Segmora's input or its images, an
// exported image), by the same path, another spelling or a link: the run is
// refused before anything is opened, with the reason and the "could not start"
// status, and every file is left as it was, with none made. A log file in a
// folder that does not exist is refused the same way. A run refused because
// another program reads its archive makes no restart file.
#include "EndToEndSupport.h"

#include "Support/ArchiveHolder.h"
#include "Support/Archives/SyntheticArchive.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>

using namespace E2E;

namespace
{

const int kTimeLimitSeconds = 120;
const std::string kRecord = "Zeiss Image";

bool contains(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

std::vector<std::string> sortedNames(const std::string& folder)
{
  std::vector<std::string> names = listFolder(folder);
  std::sort(names.begin(), names.end());
  return names;
}

// One archive with every file a run of each program reads or writes, made once:
// the restart files of a tile alignment and a rotation registration, an exported
// image of slice 2, Segmora's input and its three images.
struct Files
{
  TempDir dir;
  std::string archive = dir / "a.h5";
  std::string tilePairs = dir / "seam.restart";
  std::string turns = dir / "swivel.restart";
  std::string image2 = dir / "s2.tif";
  std::string grey = dir / "grey.tif";
  std::string labels = dir / "labels.tif";
  std::string augment = dir / "labels_AUGMENT.tif";
  std::string adjusted = dir / "labels_HIST_ADJUSTMENT.tif";
  std::string error;
  // What each file held once made, by path.
  std::map<std::string, std::string> bytes;
};
Files* g_files = nullptr;

std::vector<std::string> argsOf(const std::string& name, const std::string& log)
{
  const Files& f = *g_files;
  if (name == "Seamweld")
  {
    return {program("Seamweld"), "-i", f.archive, "-r", kRecord, "-s", "1", "-e", "3", "-R", f.tilePairs, "-l", log};
  }
  if (name == "Swivelfit")
  {
    return {program("Swivelfit"), "-i", f.archive, "-r", kRecord, "-s", "1", "-e", "3",
            "-R", f.turns, "-p", f.tilePairs, "-l", log};
  }
  if (name == "Panoprint")
  {
    return {program("Panoprint"), "-i", f.archive, "-r", kRecord, "-s", "1", "-e", "3", "-o", f.dir / "s", "-l", log};
  }
  return {program("Segmora"), "-i", f.grey, "-o", f.labels, "-c", "2", "-e", "2", "-m", "1", "-b", "0.5", "-g", "0",
          "-l", log};
}

class LogPath : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    g_files = new Files;
    Files& f = *g_files;
    VLNTest::SyntheticArchiveSpec spec;
    spec.slices = 3;
    spec.nx = 3;
    spec.ny = 2;
    spec.tileWidth = 64;
    spec.tileHeight = 48;
    VLNTest::writeSyntheticArchive(f.archive, spec);
    std::vector<uint8_t> grey(32 * 24);
    for (size_t i = 0; i < grey.size(); ++i) { grey[i] = static_cast<uint8_t>(i % 7 < 3 ? 60 : 190); }
    if (!writeGreyTiff(f.grey, 32, 24, grey)) { f.error = "the grey image could not be written"; }
    const std::vector<std::vector<std::string>> runs = {
        {program("Seamweld"), "-i", f.archive, "-r", kRecord, "-s", "1", "-e", "3", "-R", f.tilePairs},
        {program("Swivelfit"), "-i", f.archive, "-r", kRecord, "-s", "1", "-e", "3", "-R", f.turns, "-p", f.tilePairs},
        {program("Panoprint"), "-i", f.archive, "-r", kRecord, "-s", "2", "-e", "2", "-o", f.dir / "s"},
        {program("Segmora"), "-i", f.grey, "-o", f.labels, "-c", "2", "-e", "2", "-m", "1", "-b", "0.5", "-g", "0"}};
    for (const std::vector<std::string>& args : runs)
    {
      // Swivelfit may leave a pair of these slices unaligned (3): it still writes its restart file.
      const RunResult r = run(args, kTimeLimitSeconds);
      if (r.exitCode != 0 && r.exitCode != 3 && f.error.empty()) { f.error = args.front() + " failed:\n" + r.output; }
    }
    for (const std::string& path : {f.archive, f.tilePairs, f.turns, f.image2, f.grey, f.labels, f.augment, f.adjusted})
    {
      if (!fileExists(path) && f.error.empty()) { f.error = path + " was not made"; }
      f.bytes[path] = readFile(path);
    }
    if (::mkdir((f.dir / "sub").c_str(), 0755) != 0 && f.error.empty()) { f.error = "no sub folder"; }
  }
  static void TearDownTestSuite()
  {
    delete g_files;
    g_files = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(g_files->error.empty()) << g_files->error; }
  void TearDown() override
  {
    // A case that failed must not spoil the next: the files as they were made,
    // and nothing else beside them.
    Files& f = *g_files;
    for (const auto& file : f.bytes)
    {
      if (readFile(file.first) != file.second) { writeFile(file.first, file.second); }
    }
    for (const std::string& name : listFolder(f.dir.path()))
    {
      if (name != "sub" && f.bytes.count(f.dir / name) == 0) { std::remove((f.dir / name).c_str()); }
    }
  }
};

struct LogCase
{
  const char* name;
  const char* program;
  // The file the log names, and what the run calls it.
  std::function<std::string(const Files&)> file;
  const char* what;
  // The log path: the file's own, another spelling or a link made here.
  std::function<std::string(const Files&, const std::string& file)> log;
};

std::string samePath(const Files&, const std::string& file) { return file; }

// dir/sub/../name: the same file by another spelling.
std::string throughParent(const Files& f, const std::string& file)
{
  return f.dir / ("sub/../" + file.substr(f.dir.path().size() + 1));
}

std::string symbolicLink(const Files& f, const std::string& file)
{
  const std::string link = f.dir / "sub/link.log";
  std::remove(link.c_str());
  EXPECT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  return link;
}

std::string hardLink(const Files& f, const std::string& file)
{
  const std::string link = f.dir / "hard.log";
  std::remove(link.c_str());
  EXPECT_EQ(::link(file.c_str(), link.c_str()), 0);
  return link;
}

std::string archiveOf(const Files& f) { return f.archive; }
std::string tilePairsOf(const Files& f) { return f.tilePairs; }

} // namespace

TEST_F(LogPath, ALogThatIsAFileOfTheRunIsRefusedBeforeAnythingIsOpened)
{
  const LogCase cases[] = {
      {"Panoprint, the archive", "Panoprint", archiveOf, "the archive", samePath},
      {"Panoprint, the archive by another spelling", "Panoprint", archiveOf, "the archive", throughParent},
      {"Panoprint, the archive by a symbolic link", "Panoprint", archiveOf, "the archive", symbolicLink},
      {"Panoprint, an image written", "Panoprint", [](const Files& f) { return f.image2; }, "the image of slice 2",
       samePath},
      {"Panoprint, an image by a hard link", "Panoprint", [](const Files& f) { return f.image2; },
       "the image of slice 2", hardLink},
      {"Panoprint, an image not written yet", "Panoprint", [](const Files& f) { return f.dir / "s3.tif"; },
       "the image of slice 3", samePath},
      {"Panoprint, an image not written yet by another spelling", "Panoprint",
       [](const Files& f) { return f.dir / "s1.tif"; }, "the image of slice 1", throughParent},
      {"Seamweld, the archive", "Seamweld", archiveOf, "the archive", samePath},
      {"Seamweld, the archive by a hard link", "Seamweld", archiveOf, "the archive", hardLink},
      {"Seamweld, the restart file", "Seamweld", tilePairsOf, "the restart file", samePath},
      {"Seamweld, the restart file by a symbolic link", "Seamweld", tilePairsOf, "the restart file", symbolicLink},
      {"Seamweld, the file the restart file's saves write first", "Seamweld",
       [](const Files& f) { return f.dir / ".seam.restart.saving"; }, "the restart file's save file", samePath},
      {"Swivelfit, the archive", "Swivelfit", archiveOf, "the archive", throughParent},
      {"Swivelfit, the restart file", "Swivelfit", [](const Files& f) { return f.turns; }, "the restart file",
       samePath},
      {"Swivelfit, the tile alignment's restart file", "Swivelfit", tilePairsOf, "the tile alignment's restart file",
       symbolicLink},
      {"Segmora, the input", "Segmora", [](const Files& f) { return f.grey; }, "the input image", samePath},
      {"Segmora, the label image", "Segmora", [](const Files& f) { return f.labels; }, "the label image",
       throughParent},
      {"Segmora, the augment image", "Segmora", [](const Files& f) { return f.augment; }, "the post-step image",
       samePath},
      {"Segmora, the adjusted image by a symbolic link", "Segmora", [](const Files& f) { return f.adjusted; },
       "the post-step image", symbolicLink},
  };
  Files& f = *g_files;
  for (const LogCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::string file = c.file(f);
    const std::string log = c.log(f, file);
    const std::vector<std::string> before = sortedNames(f.dir.path());
    const std::vector<std::string> subBefore = sortedNames(f.dir / "sub");
    const RunResult r = run(argsOf(c.program, log), kTimeLimitSeconds);
    EXPECT_FALSE(r.timedOut) << r.output;
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_TRUE(contains(r.output, "Error: the log file '" + log + "' is the same file as " + c.what + " '" + file +
                                       "'; writing the log there would destroy it; name another log file"))
        << r.output;
    EXPECT_FALSE(contains(r.output, "Sanitizer")) << r.output;
    // Refused before anything was opened: no banner, no file changed or made.
    EXPECT_FALSE(contains(r.output, "Version")) << r.output;
    for (const auto& kept : f.bytes) { EXPECT_TRUE(readFile(kept.first) == kept.second) << kept.first << " was changed"; }
    EXPECT_EQ(sortedNames(f.dir.path()), before);
    EXPECT_EQ(sortedNames(f.dir / "sub"), subBefore);
    TearDown();
  }
}

// A log file in a folder that does not exist loses every line the run was asked
// to keep: each program refuses it with the system's reason, as it refuses such a
// restart file, and makes nothing.
TEST_F(LogPath, ALogInAFolderThatDoesNotExistIsRefused)
{
  Files& f = *g_files;
  const std::string log = f.dir / "no such folder/run.log";
  for (const char* name : {"Panoprint", "Seamweld", "Swivelfit", "Segmora"})
  {
    SCOPED_TRACE(name);
    const std::vector<std::string> before = sortedNames(f.dir.path());
    const RunResult r = run(argsOf(name, log), kTimeLimitSeconds);
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_TRUE(contains(r.output, "Error: the log file '" + log +
                                       "' cannot be written (No such file or directory); name a file in a folder "
                                       "that can be written"))
        << r.output;
    for (const auto& kept : f.bytes) { EXPECT_TRUE(readFile(kept.first) == kept.second) << kept.first << " was changed"; }
    EXPECT_EQ(sortedNames(f.dir.path()), before);
    TearDown();
  }
}

// Another program that reads the archive lets this run read it too, but not
// write it: the run is refused as when a writer holds it, before its restart
// file is made.
TEST_F(LogPath, ARunRefusedBecauseAnotherProgramReadsTheArchiveMakesNoRestartFile)
{
  Files& f = *g_files;
  VLNTest::ArchiveHolder reader(f.archive, true);
  ASSERT_TRUE(reader.holds()) << reader.said();
  for (const char* name : {"Seamweld", "Swivelfit"})
  {
    SCOPED_TRACE(name);
    const std::string fresh = f.dir / (std::string(name) + ".fresh");
    const RunResult r = run({program(name), "-i", f.archive, "-r", kRecord, "-s", "1", "-e", "3", "-R", fresh},
                            kTimeLimitSeconds);
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_TRUE(contains(r.output, "Error Opening DVX Data File: '" + f.archive +
                                       "' (The archive is in use by another program: " + f.archive + ")"))
        << r.output;
    EXPECT_FALSE(fileExists(fresh)) << "a restart file was made";
    EXPECT_TRUE(readFile(f.archive) == f.bytes[f.archive]) << "the archive was changed";
  }
  reader.release();
  // Once the reader has gone, the same run starts and makes its restart file.
  const std::string fresh = f.dir / "Seamweld.fresh";
  const RunResult r =
      run({program("Seamweld"), "-i", f.archive, "-r", kRecord, "-s", "1", "-e", "1", "-R", fresh}, kTimeLimitSeconds);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(fileExists(fresh));
}
