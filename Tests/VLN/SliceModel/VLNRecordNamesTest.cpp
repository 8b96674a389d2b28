/* Listing of an archive's data records. */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "DVX/DVXConstants.h"
#include "DVX/H5DVXDataFile.h"
#include "DVX/IDataModel.h"
#include "DVX/H5Utilities.h"
#include "Support/Archives/SyntheticArchive.h"
#include "VLN/SliceModel/VLNRecordNames.h"

namespace
{
// Splits at newlines; a final newline adds no empty entry, so the size equals the number of lines
// printed.
std::vector<std::string> lines(const std::string& text)
{
  std::vector<std::string> out;
  std::istringstream in(text);
  for(std::string l; std::getline(in, l);)
  {
    out.push_back(l);
  }
  return out;
}

// Standard output is redirected only around the call, and reading the capture back ends it, so
// failure messages from the tests are not swallowed.
std::string listing(const std::string& path)
{
  testing::internal::CaptureStdout();
  listRecordNames(path);
  return testing::internal::GetCapturedStdout();
}

// The stamp fills 22 characters: '[' at 0, 19 characters, then "] " at 20 and 21. That is why the
// tests compare from substr(22). The length is tested first so that the later accesses stay in
// range.
bool stamped(const std::string& line)
{
  return line.size() >= 22 && line[0] == '[' && line.compare(20, 2, "] ") == 0;
}
// An imported archive of one slice of one tile at dir/name; its path.
std::string oneTileArchive(VLNTest::TempDir& dir, const std::string& name)
{
  VLNTest::SyntheticArchiveSpec spec;
  spec.slices = 1;
  spec.nx = 1;
  spec.ny = 1;
  const std::string path = dir.file(name);
  VLNTest::writeSyntheticArchive(path, spec);
  return path;
}
} // namespace

TEST(ListRecordNames, ImportedArchive)
{
  VLNTest::TempDir dir;
  // The space and both kinds of quote must come out unchanged in the heading.
  const std::string path = oneTileArchive(dir, "a b'\"c.dvx");
  const std::vector<std::string> l = lines(listing(path));
  ASSERT_EQ(l.size(), 3u);
  for(const std::string& s : l)
  {
    EXPECT_TRUE(stamped(s)) << s;
  }
  EXPECT_EQ(l[0].substr(22), "Listing Data Records for '" + path + "'");
  EXPECT_EQ(l[1].substr(22), "Data Records in File:");
  EXPECT_EQ(l[2].substr(22), "  Zeiss Image");
}

TEST(ListRecordNames, NotAnArchive)
{
  VLNTest::TempDir dir;
  const std::string text = dir.file("plain.dvx");
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // listing runs.
  std::ofstream(text) << "not hdf5\n";
  for(const std::string& p : {dir.file("missing.dvx"), text})
  {
    const std::vector<std::string> l = lines(listing(p));
    ASSERT_EQ(l.size(), 1u) << p;
    EXPECT_EQ(l[0].substr(22), "Listing Data Records for '" + p + "'");
  }
}

TEST(ListRecordNames, ModelWithoutRecords)
{
  VLNTest::TempDir dir;
  const std::string path = oneTileArchive(dir, "norecords.dvx");
  // Drop the stored records behind the library's back.
  {
    hid_t f = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    ASSERT_GE(f, 0);
    const std::string group = "/" + DVX::DataRecordsPath;
    // The names are collected once before the loop, so deleting links does not disturb the
    // iteration.
    for(const std::string& member : H5Utilities::getGroupMemberNames(f, group))
    {
      H5Ldelete(f, (group + "/" + member).c_str(), H5P_DEFAULT);
    }
    H5Fclose(f);
  }
  IDataFile::Pointer check = H5DVXDataFile::OpenFile(path, true);
  // The expectations below only mean something if the file opens and its model is really empty.
  if(!check || !check->getDataModel()->getDataRecords().empty())
  {
    GTEST_SKIP() << "the archive library does not open a model without records";
  }
  // Gives up this test's hold on the file before the listing opens it.
  check.reset();
  const std::vector<std::string> l = lines(listing(path));
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[1].substr(22), "Data Records in File:");
}
