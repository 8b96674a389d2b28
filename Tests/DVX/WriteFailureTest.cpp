// Writes that the disk refuses, through an archive: the archive names the
// system's reason wherever HDF5 met the refusal (a data write, a cache flush,
// a quiet call) while the library goes on unharmed; a flush that must leave a
// whole file is refused before a byte is written when the disk lacks room,
// and the file can still be finished; a close whose writes fit is taken
// however little room is left, and one without room leaves the file as its
// last flush left it and says why; an archive that cannot be made leaves
// nothing behind; a file given up after a refused write is removed, and the
// process ends by itself. The disk that fills is the test shim linked into
// this executable.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "DVX/DVXAsciiStringData.h"
#include "DVX/DVXDataDimension.h"
#include "DVX/DVXDataModel.h"
#include "DVX/DVXDataRecord.h"
#include "DVX/DVXFileSystemPath.h"
#include "DVX/H5DVXDataFile.h"
#include "DVX/H5Image.h"
#include "DVX/H5KeptWritesDriver.h"
#include "DVX/H5Utilities.h"
#include "DVXTestUtil.h"
#include "Support/FullDisk/FullDisk.h"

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
  // A new archive at path whose slice 1 is on the disk, and the file's bytes then.
  static IDataFile::Pointer flushedArchive(const std::string& path, std::string& bytes)
  {
    IDataFile::Pointer file = H5DVXDataFile::CreateFileWithModel(path, smallModel());
    if(!file || H5Utilities::createGroupsFromPath("/Data/1/0", file->getFileId()) < 0 || file->flushFile() < 0)
    {
      return IDataFile::Pointer();
    }
    bytes = DVXTest::readFile(path);
    return file;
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

bool imageReadsAs(hid_t fid, const std::string& path, const std::vector<unsigned char>& pixels)
{
  std::vector<unsigned char> read(pixels.size());
  H5Utilities::ErrorPrintingOff quiet;
  return H5Image::H5IMread_image(fid, path, read.data(), read.size()) >= 0 && read == pixels;
}

// In a child: an archive whose image does not fit is given up and removed;
// the process then ends as any other.
void giveUpAfterARefusedWrite(const std::string& path)
{
  std::vector<unsigned char> pixels(800 * 800, 9);
  VLNTest::ScopedFullDisk disk(path, 120 * 4096);
  IDataFile::Pointer file = H5DVXDataFile::CreateFileWithModel(path, smallModel());
  if(!file || H5Utilities::createGroupsFromPath("/Data/1/0", file->getFileId()) < 0)
  {
    std::exit(3);
  }
  H5Image::H5IMmake_image_8bit(file->getFileId(), "/Data/1/0/Zeiss Image", 800, 800, "UL", pixels.data());
  const bool refused = !file->writeFailure().empty() && file->flushFile() < 0;
  const int discarded = file->discardFile();
  std::fprintf(stderr, "refused %d, discarded %d, left %d\n", refused ? 1 : 0, discarded,
               DVXFileSystemPath::exists(path) ? 1 : 0);
  std::exit(0);
}
} // namespace

TEST(RefusedWriteReason, IsTheSystemsTextOfARefusedWrite)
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
    EXPECT_EQ(H5KeptWritesDriver::refusedWriteOn(stack), c.reason) << c.desc;
    H5Eclose_stack(stack);
  }
}

TEST_F(RefusedWrites, AreNamedWhereverTheLibraryMeetsThemAndTheLibraryGoesOn)
{
  const std::string path = m_Dir.file("w.h5");
  IDataFile::Pointer file = H5DVXDataFile::CreateFileWithModel(path, smallModel());
  ASSERT_TRUE(file);
  ASSERT_EQ(file->flushFile(), 0);
  const hid_t fid = file->getFileId();
  // Another archive, on another disk, open meanwhile.
  DVXTest::TempDir elsewhere;
  IDataFile::Pointer other = H5DVXDataFile::CreateFileWithModel(elsewhere.file("o.h5"), smallModel());
  ASSERT_TRUE(other);
  std::vector<unsigned char> pixels(400 * 400, 7);
  {
    VLNTest::ScopedFullDisk disk(path, 16 * 4096);
    testing::internal::CaptureStderr();
    EXPECT_EQ(file->writeFailure(), "");
    // The image's pixels do not fit: the library is told nothing of it, the
    // call works, and the library reads back what it wrote.
    EXPECT_GE(H5Image::H5IMmake_image_8bit(fid, "/big", 400, 400, "UL", pixels.data()), 0);
    EXPECT_EQ(file->writeFailure(), "No space left on device");
    EXPECT_TRUE(imageReadsAs(fid, "/big", pixels));
    // Later writes, in a quiet scope as well, and a flush of the cache go on;
    // the flush says the file is not whole, and the reason stays the first.
    {
      H5Utilities::ErrorPrintingOff quiet;
      EXPECT_GE(H5Utilities::createGroupsFromPath("/a/b/c/d/e/f/g/h", fid), 0);
      EXPECT_GE(H5Image::H5IMmake_image_8bit(fid, "/again", 400, 400, "UL", pixels.data()), 0);
    }
    EXPECT_LT(file->flushFile(), 0);
    EXPECT_EQ(file->flushSayingWhyNot(), "No space left on device");
    EXPECT_LT(file->flushFileLeavingRoom(0), 0);
    // The other archive sees nothing of it.
    EXPECT_GE(H5Image::H5IMmake_image_8bit(other->getFileId(), "/fits", 400, 400, "UL", pixels.data()), 0);
    EXPECT_EQ(other->flushFile(), 0);
    EXPECT_EQ(other->writeFailure(), "");
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed.find("HDF5-DIAG"), std::string::npos) << printed;
  }
  EXPECT_LT(file->closeFile(false), 0) << "what was kept from the disk is lost with the close";
  EXPECT_EQ(file->writeFailure(), "No space left on device") << "and still told after it";
  EXPECT_EQ(other->closeFile(false), 0);
  // The file on disk is the archive as it stood before the refused write.
  IDataFile::Pointer again = H5DVXDataFile::OpenFile(path, true);
  ASSERT_TRUE(again);
  EXPECT_FALSE(H5Utilities::objectExists(again->getFileId(), "/big"));
  EXPECT_FALSE(H5Utilities::objectExists(again->getFileId(), "/a"));
  again.reset();
  // With room the same writes work.
  file = H5DVXDataFile::OpenFile(path, false);
  ASSERT_TRUE(file);
  EXPECT_GE(H5Image::H5IMmake_image_8bit(file->getFileId(), "/big", 400, 400, "UL", pixels.data()), 0);
  EXPECT_EQ(file->flushFile(), 0);
  EXPECT_EQ(file->writeFailure(), "");
  EXPECT_EQ(file->closeFile(false), 0);
  file = H5DVXDataFile::OpenFile(path, true);
  ASSERT_TRUE(file);
  EXPECT_TRUE(imageReadsAs(file->getFileId(), "/big", pixels));
}

TEST_F(RefusedWrites, AFlushWithoutRoomIsRefusedBeforeAByteIsWrittenAndTheFileCanStillBeFinished)
{
  const std::string path = m_Dir.file("room.h5");
  std::string before;
  IDataFile::Pointer file = flushedArchive(path, before);
  ASSERT_TRUE(file);
  const hid_t fid = file->getFileId();
  {
    // Room for the flush and the file's ending, not for the megabyte the
    // caller is about to write.
    VLNTest::ScopedFullDisk disk(path, 400 * 1024);
    ASSERT_GE(H5Utilities::createGroupsFromPath("/Data/2/0", fid), 0);
    EXPECT_LT(file->flushFileLeavingRoom(1024 * 1024), 0);
    EXPECT_EQ(file->writeFailure(), "No space left on device");
    EXPECT_TRUE(DVXTest::readFile(path) == before) << "the refused flush wrote into the file";
    // The file still takes its model and closes: nothing was lost.
    EXPECT_EQ(file->writeDataModel(), 0);
    EXPECT_EQ(file->closeFile(false), 0);
  }
  file = H5DVXDataFile::OpenFile(path, true);
  ASSERT_TRUE(file);
  EXPECT_TRUE(H5Utilities::objectExists(file->getFileId(), "/Data/2/0"));
  EXPECT_EQ(file->getDataModel()->getDataDimensions().size(), size_t(2));
}

// No page is free, but the close rewrites pages the file holds (its
// superblock, marked closed, and the metadata of the last flush): the disk
// takes every write, so the close is taken whole.
TEST_F(RefusedWrites, ACloseWhoseWritesFitIsTakenHoweverLittleRoomIsLeft)
{
  const std::string path = m_Dir.file("fits.h5");
  std::string before;
  IDataFile::Pointer file = flushedArchive(path, before);
  ASSERT_TRUE(file);
  EXPECT_FALSE(VLNTest::markedClosed(before)) << "an archive open for writing is marked so";
  {
    VLNTest::ScopedFullDisk disk(path, 0);
    EXPECT_EQ(file->closeFile(false), 0);
    EXPECT_EQ(file->writeFailure(), "");
  }
  EXPECT_TRUE(VLNTest::markedClosed(DVXTest::readFile(path)));
  file = H5DVXDataFile::OpenFile(path, true);
  ASSERT_TRUE(file);
  EXPECT_TRUE(H5Utilities::objectExists(file->getFileId(), "/Data/1/0"));
  EXPECT_EQ(file->getDataModel()->getDataDimensions().size(), size_t(2));
}

TEST_F(RefusedWrites, ACloseWithoutRoomLeavesTheFileAsItsLastFlushAndSaysWhy)
{
  const std::string path = m_Dir.file("close.h5");
  std::string before;
  IDataFile::Pointer file = flushedArchive(path, before);
  ASSERT_TRUE(file);
  const hid_t fid = file->getFileId();
  // Another open of the file in this process, closed while the disk has no
  // room, closes nothing but itself and gives up nothing: the writes of the
  // first still reach the disk.
  {
    VLNTest::ScopedFullDisk disk(path, 0);
    IDataFile::Pointer second = H5DVXDataFile::OpenFile(path, false);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->closeFile(false), 0);
    EXPECT_EQ(second->writeFailure(), "");
  }
  ASSERT_GE(H5Utilities::createGroupsFromPath("/Data/3/0", fid), 0);
  ASSERT_EQ(file->flushFile(), 0);
  const std::string flushed = DVXTest::readFile(path);
  EXPECT_FALSE(flushed == before) << "the flush did not reach the file";
  {
    VLNTest::ScopedFullDisk disk(path, 0);
    // Held by the library only; the disk has no room for the close's writes.
    ASSERT_GE(H5Utilities::createGroupsFromPath("/Data/2/0", fid), 0);
    EXPECT_LT(file->closeFile(false), 0);
    EXPECT_EQ(file->writeFailure(), "No space left on device");
    EXPECT_FALSE(file->isFileOpen());
    EXPECT_TRUE(DVXTest::readFile(path) == flushed) << "the close wrote into the file";
  }
  EXPECT_FALSE(VLNTest::markedClosed(flushed));
  file = H5DVXDataFile::OpenFile(path, true);
  ASSERT_TRUE(file);
  EXPECT_TRUE(H5Utilities::objectExists(file->getFileId(), "/Data/1/0"));
  EXPECT_TRUE(H5Utilities::objectExists(file->getFileId(), "/Data/3/0"));
  EXPECT_FALSE(H5Utilities::objectExists(file->getFileId(), "/Data/2"));
  EXPECT_EQ(file->getDataModel()->getDataDimensions().size(), size_t(2));
}

TEST_F(RefusedWrites, AnArchiveThatCannotBeMadeLeavesNothing)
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
    std::string why;
    EXPECT_FALSE(H5DVXDataFile::CreateFileWithModel(path, c.model, why)) << c.bytes;
    EXPECT_EQ(why, "No space left on device") << c.bytes;
    EXPECT_FALSE(DVXFileSystemPath::exists(path)) << c.bytes;
  }
  // The library goes on: the same path takes an archive once there is room.
  std::string why;
  IDataFile::Pointer file = H5DVXDataFile::CreateFileWithModel(path, smallModel(), why);
  ASSERT_TRUE(file);
  EXPECT_EQ(why, "");
  EXPECT_EQ(file->closeFile(true), 0);
  EXPECT_TRUE(H5DVXDataFile::OpenFile(path, true));
}

TEST_F(RefusedWrites, AFileGivenUpAfterARefusedWriteIsRemoved)
{
  const std::string path = m_Dir.file("given-up.h5");
  // The process that gave it up ends by itself: the library is left sound.
  EXPECT_EXIT(giveUpAfterARefusedWrite(path), testing::ExitedWithCode(0), "refused 1, discarded 0, left 0");
  EXPECT_FALSE(DVXFileSystemPath::exists(path));
  // Given up in this process, the file is closed, and closing it again does nothing.
  std::vector<unsigned char> pixels(800 * 800, 9);
  {
    VLNTest::ScopedFullDisk disk(path, 120 * 4096);
    IDataFile::Pointer file = H5DVXDataFile::CreateFileWithModel(path, smallModel());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->flushFileLeavingRoom(0), 0);
    const hid_t fid = file->getFileId();
    ASSERT_GE(H5Utilities::createGroupsFromPath("/Data/1/0", fid), 0);
    EXPECT_GE(H5Image::H5IMmake_image_8bit(fid, "/Data/1/0/Zeiss Image", 800, 800, "UL", pixels.data()), 0);
    EXPECT_EQ(file->writeFailure(), "No space left on device");
    EXPECT_LT(file->flushFile(), 0);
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
