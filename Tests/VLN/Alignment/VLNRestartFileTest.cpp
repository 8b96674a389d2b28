/* The first look at a restart file: what is resumed and what is refused; the
 * rule by which a record's values are the archive's; the check of a path
 * before a run and the save that replaces a file whole. */
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "DVX/DVXFileWriter64.h"
#include "Support/TempDir.h"
#include "VLN/Alignment/VLNRestartFile.h"

TEST(VLNRestartFile, SavesCutInsideTheTagResumeAndOtherBytesAreRefused)
{
  VLNTest::TempDir tmp;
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
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << c.bytes;
    }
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
  const float oneStep = std::nextafter(at1000, 2000.0f);
  const float twoSteps = std::nextafter(oneStep, 2000.0f);
  struct Case
  {
    const char* what;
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
    EXPECT_EQ(VLNRestartValueMatches(c.now, c.stored), c.matches) << c.what << ", the other way round";
  }
}

TEST(VLNRestartFile, TheRefusalNamesTheFileThePairAndTheFirstDifference)
{
  std::string difference;
  EXPECT_TRUE(VLNRestartValuesMatch({{"x", 1.0, 1.0}, {"width", 64, 64}}, difference));
  EXPECT_TRUE(difference.empty());
  EXPECT_FALSE(VLNRestartValuesMatch({{"x", 1.0, 1.0}, {"width", 64, 80}, {"height", 48, 60}}, difference));
  EXPECT_EQ(difference, "width: 64 in the restart file, 80 in the archive");
  EXPECT_EQ(VLNRestartFileRefusal("/d/run_SeamweldData.bin", "its record of tile pair 0-1 of slice 3", difference),
            "Error: the restart file '/d/run_SeamweldData.bin' was made for another archive or other positions "
            "(its record of tile pair 0-1 of slice 3 differs, width: 64 in the restart file, 80 in the archive); "
            "remove or rename it to start afresh");
}

namespace
{
std::string readAll(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeAll(const std::string& path, const std::string& bytes)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The names in the folder, hidden ones included.
std::vector<std::string> namesIn(const std::string& folder)
{
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) { names.push_back(e.path().filename().string()); }
  std::sort(names.begin(), names.end());
  return names;
}

// Puts bytes into the writer, then says whether the save may go on.
std::function<bool(DVXFileWriter64&)> writing(const std::string& bytes, bool ok = true)
{
  return [bytes, ok](DVXFileWriter64& w) { return w.writeArray(bytes.data(), bytes.size()) && ok; };
}
} // namespace

// A restart path is tried as a save writes it, and whatever stands there is
// left as it was: a writable path gives no refusal and leaves no file behind.
TEST(VLNRestartFileUnwritable, NamesWhyAPathCannotBeKept)
{
  VLNTest::TempDir tmp;
  const std::string folder = tmp.file("folder");
  const std::string readOnly = tmp.file("read-only");
  std::filesystem::create_directory(folder);
  std::filesystem::create_directory(readOnly);
  std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  const std::string existing = tmp.file("existing.dat");
  writeAll(existing, "LITE1234");
  struct Case
  {
    const char* what;
    std::string path;
    std::string reason; // "" for a path that can be written
  } cases[] = {
      {"a new file in a writable folder", tmp.file("new.dat"), ""},
      {"an existing restart file", existing, ""},
      {"a folder", folder, "Is a directory"},
      {"a file in a folder that does not exist", tmp.file("none/x.dat"), "No such file or directory"},
      {"a name of 256 characters", tmp.file(std::string(256, 'n')), "File name too long"},
      {"a name of 255 characters", tmp.file(std::string(255, 'n')), ""},
      {"a file in a read-only folder", readOnly + "/x.dat", "Permission denied"},
  };
  for (const Case& c : cases)
  {
    // The superuser writes into a read-only folder all the same.
    if (c.path.rfind(readOnly, 0) == 0 && ::geteuid() == 0) { continue; }
    const std::string refusal = VLNRestartFileUnwritable(c.path);
    if (c.reason.empty()) { EXPECT_EQ(refusal, "") << c.what; }
    else
    {
      EXPECT_EQ(refusal, "Error: the restart file '" + c.path + "' cannot be written (" + c.reason +
                             "); name a file in a folder that can be written")
          << c.what;
    }
  }
  EXPECT_EQ(readAll(existing), "LITE1234");
  EXPECT_TRUE(namesIn(folder).empty());
  EXPECT_EQ(namesIn(tmp.path()), (std::vector<std::string>{"existing.dat", "folder", "read-only"}));
  EXPECT_EQ(VLNRestartFileUnwritable(""), "");
}

namespace
{
// A pair table as the start-up sees one: what it was made from, whether it was
// filled, and a save that writes its name.
struct NoteTable
{
  std::string madeFrom;
  bool filled = false;
  int writeToFile(const std::string& path, std::string& why)
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "LITE" << madeFrom;
    if (!out.good())
    {
      why = "No such file or directory";
      return -1;
    }
    return 1;
  }
};

struct StartResult
{
  std::shared_ptr<NoteTable> table;
  std::string refusal;
  std::vector<std::string> trace;
  std::vector<std::string> log;
};

StartResult startTable(const std::string& readFrom, const std::string& saveTo)
{
  StartResult r;
  VLNRestartTableStart<NoteTable> start;
  start.readFrom = readFrom;
  start.saveTo = saveTo;
  start.readingLine = "reading";
  start.newTableLine = "new";
  start.recordSize = 92;
  start.trace = [&](const std::string& line) { r.trace.push_back(line); };
  start.log = [&](const std::string& line) { r.log.push_back(line); };
  start.read = [](const std::string& path) {
    auto t = std::make_shared<NoteTable>();
    t->madeFrom = "read " + std::to_string(readAll(path).size());
    // A file the reader cannot open gives no table.
    return readAll(path).find("unreadable") == std::string::npos ? t : std::shared_ptr<NoteTable>();
  };
  start.fill = [](const std::shared_ptr<NoteTable>& t) { t->filled = true; };
  start.create = [] {
    auto t = std::make_shared<NoteTable>();
    t->madeFrom = "new";
    return t;
  };
  r.table = VLNStartRestartTable(start, r.refusal);
  return r;
}
} // namespace

// The start of a run's pair table, as both engines make it: a file named and
// present is resumed (read, then filled), and said in the log when it is cut
// short, inside its tag or inside a record, alike; one that cannot be a table
// is refused and kept, and a new table saved at once where it is to be kept,
// refused when it cannot be.
TEST(VLNStartRestartTable, ResumesRefusesOrMakesAndSavesANewTable)
{
  VLNTest::TempDir tmp;
  const std::string kept = tmp.file("kept.dat");
  const std::string notes = tmp.file("notes.txt");
  const std::string cut = tmp.file("cut.dat");
  const std::string unreadable = tmp.file("unreadable.dat");
  writeAll(kept, std::string("LITE") + std::string(92, '\0'));
  writeAll(notes, "These are my notes.");
  writeAll(cut, "LI");
  const std::string cutRecord = tmp.file("cut-record.dat");
  writeAll(cutRecord, std::string("LITE") + std::string(92 + 50, '\0'));
  const std::string tagOnly = tmp.file("tag.dat");
  writeAll(tagOnly, "LITE");
  writeAll(unreadable, "LITEunreadable");
  auto cutLine = [](const std::string& path, int bytes, const std::string& records) {
    return "The restart file '" + path + "' is cut short (" + std::to_string(bytes) + " bytes): it holds " + records +
           "; the pairs it does not hold whole are aligned again";
  };
  struct Case
  {
    const char* what;
    std::string readFrom, saveTo;
    std::string madeFrom; // "" for no table
    bool filled;
    std::string refusal;
    std::vector<std::string> trace;
    std::string savedAfter; // the file at saveTo afterwards
    std::vector<std::string> log = {};
  } cases[] = {
      {"a file to resume", kept, kept, "read 96", true, "", {"reading"}, std::string("LITE") + std::string(92, '\0')},
      {"a table of no record", tagOnly, tagOnly, "read 4", true, "", {"reading"}, "LITE"},
      {"a save cut inside the tag", cut, cut, "read 2", true, "", {"reading"}, "LI", {cutLine(cut, 2, "0 whole records")}},
      {"a save cut inside a record", cutRecord, cutRecord, "read 146", true, "", {"reading"},
       std::string("LITE") + std::string(142, '\0'), {cutLine(cutRecord, 146, "1 whole record")}},
      {"no name: a new table kept nowhere", "", "", "new", false, "", {"new"}, ""},
      {"no name: a new table kept in a default file", "", tmp.file("default.dat"), "new", false, "", {"new"},
       "LITEnew"},
      {"a name not yet present", tmp.file("fresh.dat"), tmp.file("fresh.dat"), "new", false, "", {"reading", "new"},
       "LITEnew"},
      {"a file the reader cannot open is made afresh", unreadable, unreadable, "new", false, "", {"reading", "new"},
       "LITEnew", {cutLine(unreadable, 14, "0 whole records")}},
      {"a file that is not a table", notes, notes, "", false,
       "Error: restart file '" + notes + "' is damaged (19 bytes, no LITE or BIGE tag); remove it to start afresh",
       {"reading"}, "These are my notes."},
      {"a new table that cannot be kept", tmp.file("none/x.dat"), tmp.file("none/x.dat"), "", false,
       "Error: the restart file '" + tmp.file("none/x.dat") +
           "' cannot be written (No such file or directory); name a file in a folder that can be written",
       {"reading", "new"}, ""},
  };
  for (const Case& c : cases)
  {
    const StartResult r = startTable(c.readFrom, c.saveTo);
    EXPECT_EQ(r.table ? r.table->madeFrom : std::string(), c.madeFrom) << c.what;
    EXPECT_EQ(r.table && r.table->filled, c.filled) << c.what;
    EXPECT_EQ(r.refusal, c.refusal) << c.what;
    EXPECT_EQ(r.trace, c.trace) << c.what;
    EXPECT_EQ(r.log, c.log) << c.what;
    if (!c.saveTo.empty()) { EXPECT_EQ(readAll(c.saveTo), c.savedAfter) << c.what; }
  }
  // A short file that begins no tag is named by its size alone.
  writeAll(notes, "X");
  EXPECT_EQ(startTable(notes, notes).refusal,
            "Error: restart file '" + notes + "' is damaged (1 bytes); remove it to start afresh");
}

namespace
{
// A pair table of so many records of 92 bytes.
struct CountedTable
{
  uint64_t records = 0;
  int writeToFile(const std::string& path, std::string& /*why*/)
  {
    writeAll(path, "LITE" + std::string(static_cast<size_t>(records) * 92, '\0'));
    return 1;
  }
};
} // namespace

// Whether the restart file holds the table as it stands when the run starts:
// only then has a run that changes no record nothing to save. A file read
// whole to which nothing was added does, and so does a new table saved at
// once; a file cut inside a record, one with a record that a later one
// replaced, a table the fill added to, and one kept nowhere do not.
TEST(VLNStartRestartTable, SaysWhenTheFileHoldsTheTableAsItStands)
{
  VLNTest::TempDir tmp;
  const std::string file = tmp.file("r.dat");
  struct Case
  {
    const char* what;
    std::string bytes;   // the file before the start; "-" for none
    uint64_t replaced;   // records of the file that a later one replaced
    uint64_t added;      // records the fill adds
    std::string saveTo;  // where a new table is kept
    bool asStored;
  } cases[] = {
      {"read whole, nothing added", "LITE" + std::string(2 * 92, '\0'), 0, 0, file, true},
      {"the other byte order, read whole", "BIGE" + std::string(2 * 92, '\0'), 0, 0, file, true},
      {"read whole, a pair added", "LITE" + std::string(2 * 92, '\0'), 0, 1, file, false},
      {"cut inside a record", "LITE" + std::string(92 + 50, '\0'), 0, 0, file, false},
      {"a record replaced by a later one", "LITE" + std::string(3 * 92, '\0'), 1, 0, file, false},
      {"a new table saved", "-", 0, 0, file, true},
      {"a new table kept nowhere", "-", 0, 0, "", false},
  };
  for (const Case& c : cases)
  {
    std::remove(file.c_str());
    if (c.bytes != "-") { writeAll(file, c.bytes); }
    VLNRestartTableStart<CountedTable> start;
    start.readFrom = c.saveTo.empty() ? std::string() : file;
    start.saveTo = c.saveTo;
    start.recordSize = 92;
    start.trace = [](const std::string&) {};
    start.log = [](const std::string&) {};
    start.read = [&](const std::string& path) {
      auto t = std::make_shared<CountedTable>();
      t->records = (readAll(path).size() - 4) / 92 - c.replaced;
      return t;
    };
    start.fill = [&](const std::shared_ptr<CountedTable>& t) { t->records += c.added; };
    start.create = [] { return std::make_shared<CountedTable>(); };
    start.records = [](const CountedTable& t) { return t.records; };
    std::string refusal;
    bool asStored = !c.asStored;
    ASSERT_TRUE(VLNStartRestartTable(start, refusal, &asStored)) << c.what;
    EXPECT_EQ(refusal, "") << c.what;
    EXPECT_EQ(asStored, c.asStored) << c.what;
  }
}

// A save replaces the file whole: the new bytes, or, when the save fails, the
// old ones; never a cut or empty file, and nothing left beside it.
TEST(VLNReplaceFile, ReplacesTheFileWholeOrNotAtAll)
{
  VLNTest::TempDir tmp;
  const std::string path = tmp.file("r.dat");
  std::string why = "untouched";
  ASSERT_TRUE(VLNReplaceFile(path, writing("LITE-first"), why));
  EXPECT_EQ(readAll(path), "LITE-first");
  ASSERT_TRUE(VLNReplaceFile(path, writing("LITE-second, longer"), why));
  EXPECT_EQ(readAll(path), "LITE-second, longer");

  // A writer that gives up half-way: the file that stood there stays.
  EXPECT_FALSE(VLNReplaceFile(path, writing("LITE-cut", false), why));
  EXPECT_EQ(readAll(path), "LITE-second, longer");
  EXPECT_EQ(namesIn(tmp.path()), (std::vector<std::string>{"r.dat"}));

  // A folder that does not exist: the reason, and nothing made.
  EXPECT_FALSE(VLNReplaceFile(tmp.file("none/r.dat"), writing("LITE"), why));
  EXPECT_EQ(why, "No such file or directory");
  EXPECT_EQ(namesIn(tmp.path()), (std::vector<std::string>{"r.dat"}));

  // A link stays a link to the file it names; the file keeps its permissions.
  const std::string target = tmp.file("target.dat");
  writeAll(target, "LITE-old");
  std::filesystem::permissions(target, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const std::string link = tmp.file("link.dat");
  std::filesystem::create_symlink(target, link);
  ASSERT_TRUE(VLNReplaceFile(link, writing("LITE-new"), why));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(readAll(target), "LITE-new");
  EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// The save file named is the one a save writes while it runs: beside the file,
// or beside a link's target, and only while the save lasts.
TEST(VLNRestartSaveFile, IsTheFileASaveWritesFirst)
{
  VLNTest::TempDir tmp;
  std::filesystem::create_directory(tmp.file("elsewhere"));
  const std::string target = tmp.file("elsewhere/target.dat");
  writeAll(target, "LITE-old");
  std::filesystem::create_symlink(target, tmp.file("link.dat"));
  struct Case
  {
    std::string path;
    std::string saveFile;
  };
  const Case cases[] = {{tmp.file("r.dat"), tmp.file(".r.dat.saving")},
                        {tmp.file("link.dat"), (std::filesystem::canonical(target).parent_path() /
                                                ".target.dat.saving").string()}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(VLNRestartSaveFile(c.path), c.saveFile);
    bool seen = false;
    std::string why;
    ASSERT_TRUE(VLNReplaceFile(c.path, [&](DVXFileWriter64& w) {
      seen = std::filesystem::exists(c.saveFile);
      return w.writeArray("LITE", 4);
    }, why)) << why;
    EXPECT_TRUE(seen);
    EXPECT_FALSE(std::filesystem::exists(c.saveFile));
  }
  // A bare name lies in the working folder.
  EXPECT_EQ(VLNRestartSaveFile("r.dat"), ".r.dat.saving");
}

namespace
{
// In a child: files may not grow past 100 bytes; a save of 5000 bytes.
void saveUnderASizeLimit(const std::string& path)
{
  std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit;
  limit.rlim_cur = 100;
  limit.rlim_max = 100;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  std::string why;
  const bool saved = VLNReplaceFile(path, writing(std::string(5000, 'n')), why);
  std::fprintf(stderr, "saved %d: %s\n", saved ? 1 : 0, why.c_str());
  std::exit(saved ? 1 : 0);
}
} // namespace

// A disk that refuses the new bytes (here a file-size limit, as a full disk
// refuses them): the save fails with the reason and the old file stays whole.
TEST(VLNReplaceFile, ASaveTheDiskRefusesLeavesTheFileBefore)
{
  VLNTest::TempDir tmp;
  const std::string path = tmp.file("r.dat");
  const std::string old(200, 'o');
  writeAll(path, old);
  EXPECT_EXIT(saveUnderASizeLimit(path), ::testing::ExitedWithCode(0), "saved 0: File too large");
  EXPECT_EQ(readAll(path), old);
  EXPECT_EQ(namesIn(tmp.path()), (std::vector<std::string>{"r.dat"}));
}

// Values refused against a bound or against the archive are shown with the
// digits that tell them apart, and no more.
TEST(VLNNumbersApart, ShowTheDigitsThatTellTwoValuesApart)
{
  const double nextAfter32 = std::nextafter(32.0, 64.0);
  struct Case
  {
    double a, b;
    const char* ta;
    const char* tb;
  } cases[] = {
      {nextAfter32, 32.0, "32.00000000000001", "32"},
      {24.5, 24.0, "24.5", "24"},
      {0.0, 0.5, "0", "0.5"},
      {0.0174500001, 0.01745, "0.0174500001", "0.01745"},
      {1e300, 32.0, "1e+300", "32"},
      {1000.25, 1000.25, "1000.25", "1000.25"},
      {std::numeric_limits<double>::quiet_NaN(), 32.0, "nan", "32"},
      {-std::numeric_limits<double>::infinity(), 24.0, "-inf", "24"},
  };
  for (const Case& c : cases)
  {
    const std::pair<std::string, std::string> texts = VLNNumbersApart(c.a, c.b);
    EXPECT_EQ(texts.first, c.ta);
    EXPECT_EQ(texts.second, c.tb);
  }
}
