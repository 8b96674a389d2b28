// The archive file driver: writes go to the file; once the disk refuses one
// (here a file-size limit, as a full disk refuses it), the file is left as it
// stood, the library goes on with the writes held in memory, the failure is
// named, the close says the kept writes are lost, and the file opens again and
// the process ends as usual.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/resource.h>

#include "DVX/DVXConstants.h"
#include "DVX/DVXDataDimension.h"
#include "DVX/DVXDataModel.h"
#include "DVX/DVXDataRecord.h"
#include "DVX/H5DVXDataFile.h"
#include "DVX/H5DVXRequiredMetaData.h"
#include "DVX/H5Utilities.h"
#include "DVXTestUtil.h"

namespace
{
IDataModelPtr oneSliceModel()
{
  IDataModelPtr m = DVXDataModel::New(0.4f, DVX::DVXCurrentFileType, "Data");
  m->setRequiredMetaData(H5DVXRequiredMetaData::DefaultMetaData());
  m->setDataRoot("Data");
  m->addDataDimension(DVXDataDimension::New("Slice", "Slice", 0, 1, 1, 1, 1, 1));
  m->addDataDimension(DVXDataDimension::New("Tile Index", "Tile Index", 1, 1, 0, 0, 1, 1));
  m->addDataRecord(DVXDataRecord::New(0, "Zeiss Image", "Zeiss Image"));
  return m;
}

// The integer attribute "Value" of "/Data", written as the programs write
// their values: over the one that stands there.
bool writeValue(hid_t file, int value)
{
  hid_t group = H5Gopen2(file, "/Data", H5P_DEFAULT);
  if(group < 0)
  {
    return false;
  }
  hid_t attr = -1;
  {
    H5Utilities::ErrorPrintingOff quiet;
    attr = H5Aopen(group, "Value", H5P_DEFAULT);
  }
  if(attr < 0)
  {
    hid_t space = H5Screate(H5S_SCALAR);
    attr = H5Acreate2(group, "Value", H5T_NATIVE_INT, space, H5P_DEFAULT, H5P_DEFAULT);
    H5Sclose(space);
  }
  const bool ok = attr >= 0 && H5Awrite(attr, H5T_NATIVE_INT, &value) >= 0;
  H5Aclose(attr);
  H5Gclose(group);
  return ok;
}

int readValue(hid_t file)
{
  int value = -1;
  hid_t group = H5Gopen2(file, "/Data", H5P_DEFAULT);
  hid_t attr = H5Aopen(group, "Value", H5P_DEFAULT);
  H5Aread(attr, H5T_NATIVE_INT, &value);
  H5Aclose(attr);
  H5Gclose(group);
  return value;
}

std::string makeArchive(const DVXTest::TempDir& dir)
{
  const std::string path = dir.file("a.dvx");
  IDataFilePtr f = H5DVXDataFile::CreateFileWithModel(path, oneSliceModel());
  EXPECT_TRUE(f);
  EXPECT_TRUE(writeValue(f->getFileId(), 1));
  f->closeFile(false);
  return path;
}

// In a child: the file may not grow past its superblock, so every later write
// of the library fails as on a full disk.
void writeUnderASizeLimit(const std::string& path)
{
  std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit;
  limit.rlim_cur = 96;
  limit.rlim_max = 96;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  IDataFilePtr f = H5DVXDataFile::OpenFile(path, false);
  if(!f)
  {
    std::fprintf(stderr, "not opened\n");
    std::exit(1);
  }
  const bool written = writeValue(f->getFileId(), 2);
  const std::string failure = f->flushSayingWhyNot();
  // The library reads what it wrote, held where the disk refused it.
  const int heldValue = readValue(f->getFileId());
  const int closed = f->closeFile(false);
  f = H5DVXDataFile::OpenFile(path, false);
  const int onDisk = f ? readValue(f->getFileId()) : -1;
  const std::string afresh = f ? f->flushSayingWhyNot() : std::string("not reopened");
  f.reset();
  std::fprintf(stderr, "written %d, failure '%s', held %d, closed %d, on disk %d, afresh '%s'\n", written ? 1 : 0,
               failure.c_str(), heldValue, closed, onDisk, afresh.c_str());
  std::exit(0);
}
} // namespace

TEST(KeptWritesDriver, WritesGoToTheFile)
{
  DVXTest::TempDir dir;
  const std::string path = makeArchive(dir);
  IDataFilePtr f = H5DVXDataFile::OpenFile(path, false);
  ASSERT_TRUE(f);
  ASSERT_TRUE(writeValue(f->getFileId(), 5));
  EXPECT_EQ(f->flushSayingWhyNot(), "");
  // A second handle of this process shares the file.
  IDataFilePtr reader = H5DVXDataFile::OpenFile(path, true);
  ASSERT_TRUE(reader);
  EXPECT_EQ(readValue(reader->getFileId()), 5);
  reader.reset();
  f.reset();
  f = H5DVXDataFile::OpenFile(path, true);
  ASSERT_TRUE(f);
  EXPECT_EQ(readValue(f->getFileId()), 5);
  EXPECT_EQ(f->writeFailure(), "");
}

TEST(KeptWritesDriver, AWriteTheDiskRefusesIsNamedAndTheFileLeftAsItStood)
{
  DVXTest::TempDir dir;
  const std::string path = makeArchive(dir);
  const std::string before = DVXTest::readFile(path);
  // The child ends by itself, after closing and opening the file again.
  EXPECT_EXIT(writeUnderASizeLimit(path), ::testing::ExitedWithCode(0),
              "written 1, failure 'File too large', held 2, closed -1, on disk 1, afresh ''");
  EXPECT_TRUE(DVXTest::readFile(path) == before) << "the refused writes reached the file";
  IDataFilePtr f = H5DVXDataFile::OpenFile(path, true);
  ASSERT_TRUE(f);
  EXPECT_EQ(readValue(f->getFileId()), 1);
}
