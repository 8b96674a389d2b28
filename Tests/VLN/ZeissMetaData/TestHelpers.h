/* Small HDF5 fixtures shared by the metadata tests. */
#ifndef VLN_TESTS_ZEISSMETADATA_TESTHELPERS_H
#define VLN_TESTS_ZEISSMETADATA_TESTHELPERS_H

#include <string>

#include <hdf5.h>

#include "Support/Archives/SyntheticArchive.h"

namespace VLNTestH5
{
// A new HDF5 file with a group "/g" and a 2x2 byte dataset "/g/d"; closed by the destructor.
class ScratchFile
{
public:
  ScratchFile();
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  hid_t id() const { return m_Id; }
  const std::string& path() const { return m_Path; }
  // Number of attributes on the object at path.
  int attributeCount(const std::string& path) const;
  // HDF5 type class and size of an attribute; H5T_NO_CLASS when absent.
  H5T_class_t attributeClass(const std::string& path, const std::string& name, size_t* size = nullptr) const;

private:
  VLNTest::TempDir m_Dir;
  std::string m_Path;
  hid_t m_Id = -1;
};
} // namespace VLNTestH5

#endif
