// Paths and directory listings, and the binary restart-file streams
// (64-bit positions, short reads reported).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "DVX/DVXFileReader64.h"
#include "DVX/DVXFileSystemPath.h"
#include "DVX/DVXFileWriter64.h"
#include "DVXTestUtil.h"

TEST(FileSystemPath, NameParts)
{
  struct Case
  {
    std::string path, filename, extension, base, parent;
  };
  const Case cases[] = {
      {"/data/run7.dvx", "run7.dvx", "dvx", "run7", "/data"},
      {"run7.dvx", "run7.dvx", "dvx", "run7", "."},
      {"noext", "noext", "", "noext", "."},
      {"/a/b.c/file", "file", "", "file", "/a/b.c"},
      {"/a/archive.tar.gz", "archive.tar.gz", "gz", "archive.tar", "/a"},
      {"/x.tif", "x.tif", "tif", "x", "/"},
      {"dir/sub//name.BMP", "name.BMP", "BMP", "name", "dir/sub"},
      {"/data/out/", "", "", "", "/data/out"},
  };
  for(const Case& c : cases)
  {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.filename, DVXFileSystemPath::filename(c.path));
    EXPECT_EQ(c.extension, DVXFileSystemPath::extension(c.path));
    EXPECT_EQ(c.base, DVXFileSystemPath::fileNameWithOutExtension(c.path));
    EXPECT_EQ(c.parent, DVXFileSystemPath::parentPath(c.path));
  }
  EXPECT_EQ("/", DVXFileSystemPath::getSeparator());
  EXPECT_EQ("/data/run1/exp.vlr", DVXFileSystemPath::toNativeSeparators("/data/run1/exp.vlr"));
  // The default restart-file name of the rotation engine.
  const std::string archive = "/data/run7.dvx";
  EXPECT_EQ("/data/run7_Swivelfit.dat", DVXFileSystemPath::parentPath(archive) + DVXFileSystemPath::getSeparator() +
                                            DVXFileSystemPath::fileNameWithOutExtension(archive) + "_Swivelfit.dat");
}

// Record paths and HDF5 paths are split the same way: empty parts are dropped.
TEST(FileSystemPath, SplitNamesSkipsEmptyParts)
{
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"/Data/12/3", {"Data", "12", "3"}},
      {"Data//12/", {"Data", "12"}},
      {"Zeiss Image", {"Zeiss Image"}},
      {"/", {}},
      {"", {}},
      {"./a", {".", "a"}},
  };
  for(const auto& c : cases)
  {
    EXPECT_EQ(c.second, DVXFileSystemPath::splitNames(c.first)) << c.first;
  }
}

TEST(FileSystemPath, ExistenceSizesAndListings)
{
  DVXTest::TempDir dir;
  for(const char* name : {"b", "Al_3-Raw.bmp_Files", "Al_12-Raw.bmp_Files", "a", "Al_1-Raw.bmp_Files", "_x"})
  {
    std::filesystem::create_directory(dir.file(name));
  }
  DVXTest::writeFile(dir.file("Al_2-Raw.bmp_Files"), "12345");
  EXPECT_TRUE(DVXFileSystemPath::exists(dir.path()));
  EXPECT_TRUE(DVXFileSystemPath::isDirectory(dir.file("a")));
  EXPECT_FALSE(DVXFileSystemPath::isDirectory(dir.file("Al_2-Raw.bmp_Files")));
  EXPECT_TRUE(DVXFileSystemPath::exists(dir.file("Al_2-Raw.bmp_Files")));
  EXPECT_FALSE(DVXFileSystemPath::exists(dir.file("nope")));
  EXPECT_FALSE(DVXFileSystemPath::exists(""));
  EXPECT_EQ(5u, DVXFileSystemPath::fileSize(dir.file("Al_2-Raw.bmp_Files")));
  EXPECT_EQ(0u, DVXFileSystemPath::fileSize(dir.file("nope")));
  EXPECT_EQ(0u, DVXFileSystemPath::fileSize(dir.file("a")));
  // Byte order: upper case before "_" before lower case; "12" before "2" before "3".
  const std::vector<std::string> expected = {"Al_1-Raw.bmp_Files", "Al_12-Raw.bmp_Files", "Al_2-Raw.bmp_Files",
                                             "Al_3-Raw.bmp_Files", "_x", "a", "b"};
  EXPECT_EQ(expected, DVXFileSystemPath::entryList(dir.path()));
  EXPECT_TRUE(DVXFileSystemPath::entryList(dir.file("nope")).empty());
}

// Two paths name one file when they reach it by any spelling or link; a file not
// made yet is named by the folder it would be made in and its name.
TEST(FileSystemPath, SameFileComparesFilesNotSpellings)
{
  DVXTest::TempDir dir;
  std::filesystem::create_directory(dir.file("sub"));
  DVXTest::writeFile(dir.file("a.h5"), "archive");
  DVXTest::writeFile(dir.file("b.h5"), "archive");
  std::filesystem::create_symlink(dir.file("a.h5"), dir.file("sub/link"));
  std::filesystem::create_hard_link(dir.file("a.h5"), dir.file("hard"));
  std::filesystem::create_symlink(dir.file("sub"), dir.file("folder"));
  std::filesystem::create_symlink(dir.file("sub/later.log"), dir.file("dangling"));
  const struct
  {
    std::string a, b;
    bool same;
  } cases[] = {
      {dir.file("a.h5"), dir.file("a.h5"), true},
      {dir.file("a.h5"), dir.file("sub/../a.h5"), true},
      {dir.file("a.h5"), dir.path() + "//./a.h5", true},
      {dir.file("a.h5"), dir.file("sub/link"), true},
      {dir.file("a.h5"), dir.file("hard"), true},
      {dir.file("a.h5"), dir.file("b.h5"), false},
      {dir.file("a.h5"), dir.file("new.log"), false},
      // Not made yet: the same folder, reached through a link, and the same name.
      {dir.file("sub/new.log"), dir.file("folder/new.log"), true},
      {dir.file("sub/new.log"), dir.file("folder/../sub/new.log"), true},
      {dir.file("sub/new.log"), dir.file("sub/other.log"), false},
      // A link to a file not made yet names the file it would make.
      {dir.file("dangling"), dir.file("sub/later.log"), true},
      {dir.file("none/x.log"), dir.file("none/./x.log"), true},
      {dir.file("none/x.log"), dir.file("other/x.log"), false},
      {"", "", false},
  };
  for(const auto& c : cases)
  {
    SCOPED_TRACE(c.a + " and " + c.b);
    EXPECT_EQ(c.same, DVXFileSystemPath::sameFile(c.a, c.b));
    EXPECT_EQ(c.same, DVXFileSystemPath::sameFile(c.b, c.a));
  }
  EXPECT_EQ(std::filesystem::canonical(dir.path()).string() + "/sub/later.log",
            DVXFileSystemPath::resolvedPath(dir.file("dangling")));
}

// Whether a file can be written at a path, without writing one.
TEST(FileSystemPath, WhyNotWritableNamesTheSystemsReason)
{
  DVXTest::TempDir dir;
  DVXTest::writeFile(dir.file("old.log"), "kept");
  DVXTest::writeFile(dir.file("plain"), "a file, not a folder");
  const std::pair<std::string, std::string> cases[] = {
      {dir.file("old.log"), ""},
      {dir.file("new.log"), ""},
      {dir.file("none/new.log"), "No such file or directory"},
      {dir.path(), "Is a directory"},
      {dir.file("plain/new.log"), "Not a directory"},
      {"", "No such file or directory"},
  };
  for(const auto& c : cases)
  {
    EXPECT_EQ(c.second, DVXFileSystemPath::whyNotWritable(c.first)) << c.first;
  }
  EXPECT_EQ("kept", DVXTest::readFile(dir.file("old.log")));
  EXPECT_FALSE(DVXFileSystemPath::exists(dir.file("new.log")));
}

TEST(FileStreams, WriteThenReadBackWithPositions)
{
  DVXTest::TempDir dir;
  const std::string path = dir.file("restart.dat");
  {
    DVXFileWriter64 w(path);
    ASSERT_TRUE(w.initWriter());
    EXPECT_TRUE(w.writeArray("LITE", 4));
    int32_t i = 5;
    double d = 2.25;
    EXPECT_TRUE(w.writeValue(i));
    EXPECT_TRUE(w.writeValue(d));
    EXPECT_EQ(16, w.getFilePointer64());
  } // destroying the writer closes the file
  EXPECT_EQ(16u, DVXFileSystemPath::fileSize(path));
  DVXFileReader64 r(path);
  ASSERT_TRUE(r.initReader());
  char tag[4];
  ASSERT_TRUE(r.readArray(tag, 4));
  EXPECT_EQ(std::string("LITE"), std::string(tag, 4));
  int32_t i = 0;
  double d = 0;
  EXPECT_TRUE(r.readValue(i));
  EXPECT_EQ(5, i);
  EXPECT_FALSE(r.isAtEnd());
  EXPECT_TRUE(r.readValue(d));
  EXPECT_EQ(2.25, d);
  EXPECT_TRUE(r.isAtEnd());
  EXPECT_EQ(16, r.getFilePointer64());
  EXPECT_TRUE(r.setFilePointer64(4));
  EXPECT_TRUE(r.readValue(i));
  EXPECT_EQ(5, i);
}

TEST(FileStreams, ShortReadIsReportedAndStops)
{
  DVXTest::TempDir dir;
  const std::string path = dir.file("cut.dat");
  DVXTest::writeFile(path, std::string("\x01\x00\x00\x00\x02\x00", 6));
  DVXFileReader64 r(path);
  ASSERT_TRUE(r.initReader());
  int32_t a = 0;
  ASSERT_TRUE(r.readValue(a));
  EXPECT_EQ(1, a);
  int32_t b = 77;
  EXPECT_FALSE(r.readValue(b)); // only 2 of 4 bytes
  EXPECT_EQ(77, b);             // value untouched
  EXPECT_EQ(2u, r.getLastReadCount());
  EXPECT_TRUE(r.isAtEnd());
  // The position is the end of the data, so "while position < size" ends.
  EXPECT_EQ(6, r.getFilePointer64());
  EXPECT_FALSE(r.readValue(b)); // a failed stream gives nothing more
  EXPECT_EQ(0u, r.getLastReadCount());

  // A typical restart reader loop stops at the cut record.
  DVXFileReader64 loop(path);
  ASSERT_TRUE(loop.initReader());
  const int64_t size = static_cast<int64_t>(DVXFileSystemPath::fileSize(path));
  int records = 0;
  while(loop.getFilePointer64() < size && records < 100)
  {
    int32_t v = 0;
    if(!loop.readValue(v))
    {
      break;
    }
    ++records;
  }
  EXPECT_EQ(1, records);
}

TEST(FileStreams, OpenFailures)
{
  DVXTest::TempDir dir;
  DVXFileWriter64 w(dir.file("no/such/dir/x.dat"));
  EXPECT_FALSE(w.initWriter());
  EXPECT_FALSE(w.writeValue(1));
  DVXFileReader64 r(dir.file("missing.dat"));
  EXPECT_FALSE(r.initReader());
  int v = 3;
  EXPECT_FALSE(r.readValue(v));
  EXPECT_EQ(3, v);
  EXPECT_TRUE(r.isAtEnd());
  // An empty file: open, already at its end.
  DVXTest::writeFile(dir.file("empty.dat"), "");
  DVXFileReader64 e(dir.file("empty.dat"));
  ASSERT_TRUE(e.initReader());
  EXPECT_TRUE(e.isAtEnd());
}
