// An HDF5 library that does not take the archive's file driver for full disks:
// no archive is opened or created without it, and the refusal says why. This
// executable stands in front of the library's H5Pset_driver (its own
// definition wins over the shared library's), refusing while a test asks.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <hdf5.h>

#include <filesystem>
#include <string>

#include "DVX/DVXConstants.h"
#include "DVX/DVXDataDimension.h"
#include "DVX/DVXDataModel.h"
#include "DVX/DVXDataRecord.h"
#include "DVX/H5DVXDataFile.h"
#include "DVXSmallModel.h"
#include "DVXTestUtil.h"

namespace
{
// Read by the H5Pset_driver below on each call; it has no lock, so it suits tests that use the
// library from one thread.
bool g_refuseDrivers = false;

// Refuses drivers for the life of the object, so the flag is cleared even when a test leaves its
// block early. Objects must not be nested or copied: the first one destroyed would end the refusal
// for the others.
class RefusedDrivers
{
public:
  RefusedDrivers() { g_refuseDrivers = true; }
  ~RefusedDrivers() { g_refuseDrivers = false; }
  RefusedDrivers(const RefusedDrivers&) = delete;
  RefusedDrivers& operator=(const RefusedDrivers&) = delete;
};

using DVXTest::smallModel;
} // namespace

extern "C" herr_t H5Pset_driver(hid_t plist, hid_t driver, const void* info)
{
  using SetDriver = herr_t (*)(hid_t, hid_t, const void*);
  // RTLD_NEXT looks past this executable for the next definition; an ordinary lookup could find
  // this function again and recurse without end. The address is looked up once, at the first call.
  static const SetDriver library = reinterpret_cast<SetDriver>(dlsym(RTLD_NEXT, "H5Pset_driver"));
  // A failed lookup is reported as a refusal too, instead of calling through a null pointer. A
  // negative herr_t means failure in HDF5.
  if(g_refuseDrivers || library == nullptr)
  {
    return -1;
  }
  return library(plist, driver, info);
}

TEST(DriverRefusal, AnArchiveIsNotOpenedWithoutItsDriver)
{
  DVXTest::TempDir dir;
  const std::string path = dir.file("a.h5");
  ASSERT_TRUE(H5DVXDataFile::CreateFileWithModel(path, smallModel())) << "the library takes the driver";
  // Kept to show that a refused open, read-write included, leaves the file byte for byte as it
  // was.
  const std::string bytes = DVXTest::readFile(path);
  for(bool readOnly : {true, false})
  {
    SCOPED_TRACE(readOnly ? "read-only" : "read-write");
    std::string whyNot;
    IDataFile::Pointer file;
    std::string logged;
    {
      RefusedDrivers refused;
      DVXTest::CaptureCout out;
      file = H5DVXDataFile::OpenFile(path, readOnly, whyNot);
      // The text is copied out before the block ends, as the capture dies with it. The checks
      // follow outside, where std::cout is restored and drivers are taken again.
      logged = out.text();
    }
    EXPECT_FALSE(file);
    const std::string reason = "The archive cannot be opened: the HDF5 library did not take the file driver that "
                               "keeps a full disk from crashing the program: " + path;
    EXPECT_EQ(whyNot, reason);
    EXPECT_NE(logged.find(reason + "\n"), std::string::npos) << logged;
    EXPECT_EQ(DVXTest::readFile(path), bytes);
  }
  // With the driver taken again the same archive opens.
  std::string whyNot;
  EXPECT_TRUE(H5DVXDataFile::OpenFile(path, false, whyNot)) << whyNot;
}

TEST(DriverRefusal, NoArchiveIsCreatedWithoutItsDriver)
{
  DVXTest::TempDir dir;
  const std::string fresh = dir.file("fresh.h5");
  const std::string kept = dir.file("kept.h5");
  DVXTest::writeFile(kept, "an earlier file that a refused creation must not truncate");
  for(const std::string& path : {fresh, kept})
  {
    SCOPED_TRACE(path);
    // Stays empty for the fresh path, which has no file yet; the kept path gives the content to
    // compare with afterwards.
    const std::string before = std::filesystem::exists(path) ? DVXTest::readFile(path) : std::string();
    std::string failure;
    IDataFile::Pointer file;
    {
      RefusedDrivers refused;
      DVXTest::CaptureCout out;
      file = H5DVXDataFile::CreateFileWithModel(path, smallModel(), failure);
    }
    EXPECT_FALSE(file);
    EXPECT_EQ(failure, "The archive cannot be created: the HDF5 library did not take the file driver that keeps a "
                       "full disk from crashing the program: " + path);
    // A refused creation must have no effect on disk: no new file at the fresh path, and the
    // earlier content intact at the other.
    if(path == fresh)
    {
      EXPECT_FALSE(std::filesystem::exists(path));
    }
    else
    {
      EXPECT_EQ(DVXTest::readFile(path), before);
    }
  }
}
