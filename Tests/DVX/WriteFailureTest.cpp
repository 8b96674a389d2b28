// Writes that the disk refuses: the watch names the system's reason wherever
// HDF5 met it (a data write, a cache flush, a quiet call), an archive that
// cannot be made leaves nothing behind, and a file given up after a refused
// write is removed and leaves the library able to go on (no crash at exit).
// The disk that fills is the test shim linked into this executable.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "DVX/DVXAsciiStringData.h"
#include "DVX/DVXDataDimension.h"
#include "DVX/DVXDataModel.h"
#include "DVX/DVXDataRecord.h"
#include "DVX/DVXFileSystemPath.h"
#include "DVX/H5DVXDataFile.h"
#include "DVX/H5Image.h"
#include "DVX/H5Utilities.h"
#include "DVX/H5WriteFailureWatch.h"
#include "DVXTestUtil.h"
#include "Support/FullDisk/FullDisk.h"

using H5Utilities::WriteFailureWatch;

namespace
{
IDataModelPtr smallModel()
{
  IDataModelPtr model = DVXDataModel::New(0.4f, "DVX", "Data");
  model->setDataRoot("Data");
  model->addDataDimension(DVXDataDimension::New("Slice", "Slice", 0, 2, 1, 2, 1, 1));
  model->addDataDimension(DVXDataDimension::New("Tile Index", "Tile Index", 1, 1, 0, 0, 1, 1));
  model->addDataRecord(DVXDataRecord::New(0, "Zeiss Image", "Zeiss Image"));
  return model;
}

class RefusedWrites : public testing::Test
{
protected:
  void SetUp() override
  {
    if(!VLNTest::ScopedFullDisk::activeHere(m_Dir.file("probe")))
    {
      GTEST_SKIP() << "the full-disk shim is not linked into this test";
    }
  }
  DVXTest::TempDir m_Dir;
};

// An error stack as the file driver leaves it for a refused system call.
hid_t stackWith(hid_t major, hid_t minor, const char* desc)
{
  hid_t stack = H5Ecreate_stack();
  H5Epush2(stack, __FILE__, "test", __LINE__, H5E_ERR_CLS, major, minor, "%s", desc);
  return stack;
}
} // namespace

TEST(WriteFailureWatch, ReasonIsTheSystemsTextOfARefusedWrite)
{
  const struct
  {
    hid_t major, minor;
    const char* desc;
    const char* reason;
  } cases[] = {
    {H5E_IO, H5E_WRITEERROR,
     "file write failed: time = x, filename = 'a.h5', file descriptor = 3, errno = 28, error message = 'No space "
     "left on device', buf = 0x1, total write size = 76800",
     "No space left on device"},
    {H5E_IO, H5E_WRITEERROR, "file write failed: errno = 122, error message = 'Disk quota exceeded'",
     "Disk quota exceeded"},
    {H5E_IO, H5E_WRITEERROR, "file write failed, errno = 5", "Input/output error"},
    {H5E_IO, H5E_SEEKERROR, "unable to extend file properly, errno = 27, error message = 'File too large'",
     "File too large"},
    // Not a refused write: a read, or a failure of the library's own logic.
    {H5E_IO, H5E_READERROR, "file read failed: errno = 5, error message = 'Input/output error'", ""},
    {H5E_DATASET, H5E_WRITEERROR, "can't write data", ""},
    {H5E_SYM, H5E_CANTINSERT, "unable to insert link", ""},
  };
  for(const auto& c : cases)
  {
    const hid_t stack = stackWith(c.major, c.minor, c.desc);
    EXPECT_EQ(WriteFailureWatch::refusedWriteOn(stack), c.reason) << c.desc;
    H5Eclose_stack(stack);
  }
}

TEST_F(RefusedWrites, WatchNamesTheReasonAndKeepsListeningWhenQuiet)
{
  const std::string path = m_Dir.file("w.h5");
  hid_t fid = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  ASSERT_GE(fid, 0);
  std::vector<unsigned char> pixels(400 * 400, 7);
  {
    VLNTest::ScopedFullDisk disk(path, 16 * 4096);
    WriteFailureWatch watch;
    EXPECT_FALSE(watch.failed());
    EXPECT_FALSE(WriteFailureWatch::failedOnThisThread());
    // The image's pixels do not fit: its own call fails, and the reason is named.
    EXPECT_LT(H5Image::H5IMmake_image_8bit(fid, "/big", 400, 400, "UL", pixels.data()), 0);
    EXPECT_TRUE(watch.failed());
    EXPECT_EQ(watch.reason(), "No space left on device");
    EXPECT_TRUE(WriteFailureWatch::failedOnThisThread());
    // Another thread holds a watch of its own and sees nothing of this one.
    bool seenElsewhere = true;
    std::thread([&] {
      WriteFailureWatch other;
      seenElsewhere = WriteFailureWatch::failedOnThisThread();
    }).join();
    EXPECT_FALSE(seenElsewhere);

    watch.clear();
    EXPECT_FALSE(watch.failed());
    EXPECT_TRUE(watch.reason().empty());
    // A refusal inside a quiet scope, and inside a watch held within it, is heard.
    H5Utilities::createGroupsFromPath("/a/b/c/d/e/f/g/h", fid);
    {
      H5Utilities::ErrorPrintingOff quiet;
      WriteFailureWatch inner;
      EXPECT_LT(H5Image::H5IMmake_image_8bit(fid, "/again", 400, 400, "UL", pixels.data()), 0);
      EXPECT_TRUE(inner.failed());
    }
    EXPECT_TRUE(watch.failed()) << "the outer watch hears what the inner one heard";
    EXPECT_EQ(watch.reason(), "No space left on device");
  }
  // Without the watch nothing is recorded, and with room the same writes work.
  EXPECT_FALSE(WriteFailureWatch::failedOnThisThread());
  EXPECT_GE(H5Image::H5IMmake_image_8bit(fid, "/fits", 400, 400, "UL", pixels.data()), 0);
  EXPECT_GE(H5Fclose(fid), 0);
}

TEST_F(RefusedWrites, ArchiveThatCannotBeMadeLeavesNothing)
{
  const std::string path = m_Dir.file("none.h5");
  // No room for the first byte; room for a small model, not for a large one
  // and the margin a flush is given.
  IDataModelPtr large = smallModel();
  for(int i = 0; i < 200; ++i)
  {
    large->addUserMetaData("Setting" + std::to_string(i), DVXAsciiStringData::Create(std::string(100, 'v')));
  }
  const struct
  {
    int64_t bytes;
    IDataModelPtr model;
  } cases[] = {{0, smallModel()}, {2 * 4096, large}, {4 * 4096, large}};
  for(const auto& c : cases)
  {
    VLNTest::ScopedFullDisk disk(path, c.bytes);
    WriteFailureWatch watch;
    EXPECT_FALSE(H5DVXDataFile::CreateFileWithModel(path, c.model)) << c.bytes;
    EXPECT_TRUE(watch.failed()) << c.bytes;
    EXPECT_EQ(watch.reason(), "No space left on device") << c.bytes;
    EXPECT_FALSE(DVXFileSystemPath::exists(path)) << c.bytes;
  }
  // The library goes on: the same path takes an archive once there is room.
  IDataFile::Pointer file = H5DVXDataFile::CreateFileWithModel(path, smallModel());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->closeFile(true), 0);
  EXPECT_TRUE(H5DVXDataFile::OpenFile(path, true));
}

TEST_F(RefusedWrites, FileGivenUpAfterARefusedWriteIsRemoved)
{
  const std::string path = m_Dir.file("given-up.h5");
  std::vector<unsigned char> pixels(800 * 800, 9);
  {
    VLNTest::ScopedFullDisk disk(path, 120 * 4096);
    WriteFailureWatch watch;
    IDataFile::Pointer file = H5DVXDataFile::CreateFileWithModel(path, smallModel());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->flushFile(0), 0);
    const hid_t fid = file->getFileId();
    ASSERT_GE(H5Utilities::createGroupsFromPath("/Data/1/0", fid), 0);
    EXPECT_LT(H5Image::H5IMmake_image_8bit(fid, "/Data/1/0/Zeiss Image", 800, 800, "UL", pixels.data()), 0);
    // Now the disk is full: what the library holds no longer fits, and
    // flushing says so.
    VLNTest::ScopedFullDisk full(path, 0);
    int tries = 0;
    while(tries < 200 && file->flushFile(0) == 0)
    {
      H5Utilities::createGroupsFromPath("/Data/1/more/groups/than/fit/" + std::to_string(tries++), fid);
    }
    EXPECT_LT(file->flushFile(0), 0);
    ASSERT_TRUE(watch.failed());
    EXPECT_EQ(file->discardFile(), 0);
    EXPECT_FALSE(file->isFileOpen());
    EXPECT_FALSE(DVXFileSystemPath::exists(path));
    EXPECT_EQ(file->closeFile(false), 0) << "a file given up is closed";
  }
  // A read-only file is never removed.
  {
    IDataFile::Pointer made = H5DVXDataFile::CreateFileWithModel(path, smallModel());
    ASSERT_TRUE(made);
    made->closeFile(true);
    IDataFile::Pointer reader = H5DVXDataFile::OpenFile(path, true);
    ASSERT_TRUE(reader);
    EXPECT_LT(reader->discardFile(), 0);
    EXPECT_TRUE(DVXFileSystemPath::exists(path));
  }
}
