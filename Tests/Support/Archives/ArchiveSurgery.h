/* An archive opened read-write with plain HDF5 for changing what a test needs:
 * attribute values, links (also ones that make cycles) and pixels. Header only;
 * the scalar writes come from the metadata model's H5Lite helpers. */
#ifndef VLN_TESTS_SUPPORT_ARCHIVES_ARCHIVESURGERY_H
#define VLN_TESTS_SUPPORT_ARCHIVES_ARCHIVESURGERY_H

#include <cstdint>
#include <string>
#include <vector>

#include <hdf5.h>

#include "VLN/ZeissMetaData/H5LiteScalar.h"

namespace VLNTest
{

class ArchiveSurgery
{
public:
  explicit ArchiveSurgery(const std::string& path)
  {
    m_Id = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
  }
  ~ArchiveSurgery()
  {
    if (m_Id >= 0)
    {
      H5Fclose(m_Id);
    }
  }
  ArchiveSurgery(const ArchiveSurgery&) = delete;
  ArchiveSurgery& operator=(const ArchiveSurgery&) = delete;

  bool ok() const { return m_Id >= 0; }
  hid_t id() const { return m_Id; }

  bool setFloat(const std::string& object, const std::string& name, float value)
  {
    return H5Lite::writeScalarAttribute<float>(m_Id, object, name, value) >= 0;
  }
  bool setInt(const std::string& object, const std::string& name, int32_t value)
  {
    return H5Lite::writeScalarAttribute<int32_t>(m_Id, object, name, value) >= 0;
  }
  bool setDouble(const std::string& object, const std::string& name, double value)
  {
    return H5Lite::writeScalarAttribute<double>(m_Id, object, name, value) >= 0;
  }
  // A second hard link to the object at target, named link (for cycles and shared groups).
  bool hardLink(const std::string& target, const std::string& link)
  {
    return H5Lcreate_hard(m_Id, target.c_str(), m_Id, link.c_str(), H5P_DEFAULT, H5P_DEFAULT) >= 0;
  }
  bool softLink(const std::string& target, const std::string& link)
  {
    return H5Lcreate_soft(target.c_str(), m_Id, link.c_str(), H5P_DEFAULT, H5P_DEFAULT) >= 0;
  }
  bool removeAttribute(const std::string& object, const std::string& name)
  {
    return H5Adelete_by_name(m_Id, object.c_str(), name.c_str(), H5P_DEFAULT) >= 0;
  }
  bool removeLink(const std::string& path)
  {
    return H5Ldelete(m_Id, path.c_str(), H5P_DEFAULT) >= 0;
  }
  // Overwrites all pixels of an 8-bit image dataset with one value.
  bool fillDataset(const std::string& path, uint8_t value)
  {
    hid_t ds = H5Dopen2(m_Id, path.c_str(), H5P_DEFAULT);
    if (ds < 0)
    {
      return false;
    }
    hid_t space = H5Dget_space(ds);
    const hssize_t n = H5Sget_simple_extent_npoints(space);
    std::vector<uint8_t> data(static_cast<size_t>(n), value);
    const herr_t err = H5Dwrite(ds, H5T_NATIVE_UINT8, H5S_ALL, H5S_ALL, H5P_DEFAULT, data.data());
    H5Sclose(space);
    H5Dclose(ds);
    return err >= 0;
  }

private:
  hid_t m_Id = -1;
};

} // namespace VLNTest

#endif
