/* A scratch HDF5 file with a slice group and tile image datasets for the record tests. */
#ifndef VLN_TESTS_SLICEMODEL_H5SCRATCH_H
#define VLN_TESTS_SLICEMODEL_H5SCRATCH_H

#include <string>

#include <hdf5.h>

#include "Support/Archives/SyntheticArchive.h"

class H5Scratch
{
public:
  H5Scratch();
  ~H5Scratch();
  H5Scratch(const H5Scratch&) = delete;
  H5Scratch& operator=(const H5Scratch&) = delete;

  hid_t id() const { return m_Id; }
  // Creates groups along path.
  void group(const std::string& path);
  // An 8-bit HDF5 image (with "IMAGE_SUBCLASS") of w x h at path.
  void image(const std::string& path, int w, int h);
  // A plain 2-D byte dataset without image attributes.
  void plainDataset(const std::string& path, int w, int h);
  int attributeCount(const std::string& path) const;
  // Closes the file and opens it again for reading only: every write is refused.
  void reopenReadOnly();
  bool hasAttribute(const std::string& path, const std::string& name) const;

private:
  VLNTest::TempDir m_Dir;
  std::string m_Path;
  hid_t m_Id = -1;
};

#endif
