/* Small HDF5 fixtures shared by the metadata tests. */
#include "TestHelpers.h"

#include <stdexcept>

namespace VLNTestH5
{
// Creates a new HDF5 file with a group and a dataset inside it, and answers questions about
// attributes straight from the HDF5 library, independently of the code under test. The constructor
// closes all identifiers but the file's, which stays open for the tests until the destructor
// closes it.
ScratchFile::ScratchFile()
{
  m_Path = m_Dir.file("scratch.h5");
  m_Id = H5Fcreate(m_Path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  if(m_Id < 0)
  {
    // The destructor does not run after a throw here, but m_Dir is already built and is still
    // destroyed.
    throw std::runtime_error("cannot create " + m_Path);
  }
  hid_t g = H5Gcreate2(m_Id, "/g", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  hsize_t dims[2] = {2, 2};
  hid_t space = H5Screate_simple(2, dims, nullptr);
  hid_t d = H5Dcreate2(m_Id, "/g/d", H5T_NATIVE_UINT8, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  H5Dclose(d);
  H5Sclose(space);
  H5Gclose(g);
}

ScratchFile::~ScratchFile()
{
  if(m_Id >= 0)
  {
    H5Fclose(m_Id);
  }
}

int ScratchFile::attributeCount(const std::string& path) const
{
  H5O_info_t info;
  if(H5Oget_info_by_name2(m_Id, path.c_str(), &info, H5O_INFO_NUM_ATTRS, H5P_DEFAULT) < 0)
  {
    return -1;
  }
  return static_cast<int>(info.num_attrs);
}

H5T_class_t ScratchFile::attributeClass(const std::string& path, const std::string& name, size_t* size) const
{
  // Zero means absent and a negative result a failed lookup, such as a missing path. Both give
  // H5T_NO_CLASS and leave size unwritten.
  if(H5Aexists_by_name(m_Id, path.c_str(), name.c_str(), H5P_DEFAULT) <= 0)
  {
    return H5T_NO_CLASS;
  }
  hid_t a = H5Aopen_by_name(m_Id, path.c_str(), name.c_str(), H5P_DEFAULT, H5P_DEFAULT);
  hid_t t = H5Aget_type(a);
  H5T_class_t c = H5Tget_class(t);
  if(size != nullptr)
  {
    *size = H5Tget_size(t);
  }
  H5Tclose(t);
  H5Aclose(a);
  return c;
}
} // namespace VLNTestH5
