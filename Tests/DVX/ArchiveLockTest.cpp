// An archive held open by one program and opened meanwhile by another (a real
// second process): refused with a clear line whenever a writer is involved,
// never corrupted, and open again for everyone once released.
#include <gtest/gtest.h>

#include <string>

#include "DVX/DVXDataDimension.h"
#include "DVX/DVXDataModel.h"
#include "DVX/DVXDataRecord.h"
#include "DVX/H5DVXDataFile.h"
#include "DVX/H5Lite.h"
#include "DVXTestUtil.h"
#include "Support/ArchiveHolder.h"

namespace
{
IDataModelPtr smallModel()
{
  IDataModelPtr m = DVXDataModel::New(0.4f, "DVX", "Data");
  m->addDataDimension(DVXDataDimension::New("Slice", "Slice", 0, 2, 1, 2, 1, 1));
  m->addDataRecord(DVXDataRecord::New(0, "Zeiss Image", "Zeiss Image"));
  return m;
}

// The helper program, run as a second process on the archive.
VLNTest::ProcessResult runInOtherProcess(const std::string& path, const std::string& mode)
{
  const char* dir = std::getenv("VLN_TEST_BIN_DIR");
  const std::string helper = std::string(dir ? dir : ".") + "/dvx-open-archive";
  return VLNTest::runCommand(VLNTest::shellQuote(helper) + " " + VLNTest::shellQuote(path) + " " + mode +
                             " 2>&1");
}

VLNTest::ProcessResult openInOtherProcess(const std::string& path, bool readOnly)
{
  return runInOtherProcess(path, readOnly ? "ro" : "rw");
}

struct LockCase
{
  const char* name;
  bool holderReadOnly;
  bool otherReadOnly;
  bool otherOpens;
};

class ArchiveLock : public ::testing::TestWithParam<LockCase>
{
};

const LockCase kLockCases[] = {
    {"WriterHoldsReaderRefused", false, true, false},
    {"WriterHoldsWriterRefused", false, false, false},
    {"ReaderHoldsWriterRefused", true, false, false},
    {"ReaderHoldsReaderOpens", true, true, true},
};
} // namespace

TEST_P(ArchiveLock, SecondProgramWhileHeld)
{
  const LockCase& c = GetParam();
  DVXTest::TempDir dir;
  const std::string path = dir.file("held.dvx");
  ASSERT_TRUE(H5DVXDataFile::CreateFileWithModel(path, smallModel()));
  {
    IDataFile::Pointer held = H5DVXDataFile::OpenFile(path, c.holderReadOnly);
    ASSERT_TRUE(held);
    const VLNTest::ProcessResult other = openInOtherProcess(path, c.otherReadOnly);
    if(c.otherOpens)
    {
      EXPECT_EQ(other.status, 0) << other.output;
      EXPECT_EQ(other.output.find("in use"), std::string::npos) << other.output;
    }
    else
    {
      EXPECT_EQ(other.status, 3) << other.output;
      EXPECT_NE(other.output.find("] The archive is in use by another program: " + path + "\n"), std::string::npos)
          << other.output;
    }
    // The holder goes on working with its file as if nothing had happened.
    if(!c.holderReadOnly)
    {
      const float value = 12.5f;
      ASSERT_GE(H5Lite::writeAttribute(held->getFileId(), "Written", H5T_NATIVE_FLOAT, {}, &value), 0);
      ASSERT_GE(held->writeDataModel(), 0);
    }
  }
  // Released: the other program opens it either way, and what the holder wrote is there.
  EXPECT_EQ(openInOtherProcess(path, true).status, 0);
  EXPECT_EQ(openInOtherProcess(path, false).status, 0);
  IDataFile::Pointer again = H5DVXDataFile::OpenFile(path, true);
  ASSERT_TRUE(again);
  ASSERT_TRUE(again->getDataModel()->getDataDimension(0));
  EXPECT_EQ(again->getDataModel()->getDataDimension(0)->getEndValue(), 2);
  if(!c.holderReadOnly)
  {
    float value = 0.0f;
    hid_t attr = H5Aopen(again->getFileId(), "Written", H5P_DEFAULT);
    ASSERT_GE(attr, 0);
    ASSERT_GE(H5Aread(attr, H5T_NATIVE_FLOAT, &value), 0);
    H5Aclose(attr);
    EXPECT_EQ(value, 12.5f);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, ArchiveLock, ::testing::ValuesIn(kLockCases),
                         [](const ::testing::TestParamInfo<LockCase>& info) { return std::string(info.param.name); });

// A second handle inside the same program (reopening the archive a window
// already shows) is no other program: it opens.
TEST(ArchiveLockSameProcess, ReopeningInOneProgramOpens)
{
  DVXTest::TempDir dir;
  const std::string path = dir.file("again.dvx");
  ASSERT_TRUE(H5DVXDataFile::CreateFileWithModel(path, smallModel()));
  IDataFile::Pointer first = H5DVXDataFile::OpenFile(path, false);
  ASSERT_TRUE(first);
  IDataFile::Pointer second = H5DVXDataFile::OpenFile(path, false);
  ASSERT_TRUE(second);
  first.reset();
  EXPECT_GE(second->getFileId(), 0);
  EXPECT_TRUE(second->getDataModel());
}

// Held by another program, the open says so, both in the log and to its
// caller; a read-write open that succeeds leaves the reason as it was.
TEST(ArchiveLockReason, AnOpenRefusedByAHolderSaysWhy)
{
  DVXTest::TempDir dir;
  const std::string path = dir.file("held.dvx");
  ASSERT_TRUE(H5DVXDataFile::CreateFileWithModel(path, smallModel()));
  {
    VLNTest::ArchiveHolder holder(path);
    ASSERT_TRUE(holder.holds()) << holder.said();
    for(bool readOnly : {true, false})
    {
      std::string whyNot;
      DVXTest::CaptureCout out;
      EXPECT_FALSE(H5DVXDataFile::OpenFile(path, readOnly, whyNot));
      EXPECT_EQ("The archive is in use by another program: " + path, whyNot);
      EXPECT_NE(out.text().find("] The archive is in use by another program: " + path + "\n"), std::string::npos)
          << out.text();
    }
  }
  std::string whyNot = "unchanged";
  EXPECT_TRUE(H5DVXDataFile::OpenFile(path, false, whyNot));
  EXPECT_EQ("unchanged", whyNot);
}

// Creating an archive empties the file before HDF5 takes its lock, so an
// archive another program holds must not be created anew over it: refused,
// and the held file keeps every byte.
TEST(ArchiveLockCreate, CreatingOverAHeldArchiveIsRefusedAndKeepsIt)
{
  for(bool holderReadOnly : {false, true})
  {
    SCOPED_TRACE(holderReadOnly ? "held read-only" : "held read-write");
    DVXTest::TempDir dir;
    const std::string path = dir.file("held.dvx");
    ASSERT_TRUE(H5DVXDataFile::CreateFileWithModel(path, smallModel()));
    {
      IDataFile::Pointer held = H5DVXDataFile::OpenFile(path, holderReadOnly);
      ASSERT_TRUE(held);
      const std::string before = DVXTest::readFile(path);
      const VLNTest::ProcessResult other = runInOtherProcess(path, "create");
      EXPECT_EQ(other.status, 3) << other.output;
      EXPECT_NE(other.output.find("] The archive is in use by another program: " + path + "\n"), std::string::npos)
          << other.output;
      EXPECT_EQ(DVXTest::readFile(path), before);
    }
    // Released, it may be created anew.
    EXPECT_EQ(runInOtherProcess(path, "create").status, 0);
  }
}
