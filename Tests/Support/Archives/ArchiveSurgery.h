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

  // Replaces the image dataset at path by one of width x height pixels in
  // `planes` planes (pixel-interlaced above 1) that carries every attribute of
  // the old one, as a tile stored at another size than its attributes say.
  // Without pixels it is chunked and holds only its shape, so that it may be
  // far larger than the file.
  bool replaceImage(const std::string& path, hsize_t width, hsize_t height, hsize_t planes,
                    const uint8_t* pixels)
  {
    const std::string fresh = path + " (new)";
    const int rank = planes > 1 ? 3 : 2;
    const hsize_t dims[3] = {height, width, planes};
    const hsize_t chunk[3] = {1, width < 1024 ? width : 1024, planes};
    const hid_t space = H5Screate_simple(rank, dims, nullptr);
    const hid_t create = H5Pcreate(H5P_DATASET_CREATE);
    if (!pixels) { H5Pset_chunk(create, rank, chunk); }
    const hid_t ds =
      H5Dcreate2(m_Id, fresh.c_str(), H5T_NATIVE_UCHAR, space, H5P_DEFAULT, create, H5P_DEFAULT);
    H5Pclose(create);
    H5Sclose(space);
    if (ds < 0) { return false; }
    bool ok = !pixels || H5Dwrite(ds, H5T_NATIVE_UCHAR, H5S_ALL, H5S_ALL, H5P_DEFAULT, pixels) >= 0;
    const hid_t old = H5Dopen2(m_Id, path.c_str(), H5P_DEFAULT);
    hid_t target = ds;
    ok = ok && old >= 0 && H5Aiterate2(old, H5_INDEX_NAME, H5_ITER_INC, nullptr, copyAttribute, &target) >= 0;
    if (old >= 0) { H5Dclose(old); }
    if (ok && planes > 1)
    {
      ok = setText(ds, "INTERLACE_MODE", "INTERLACE_PIXEL") && setText(ds, "IMAGE_SUBCLASS", "IMAGE_TRUECOLOR");
    }
    H5Dclose(ds);
    return ok && removeLink(path) && H5Lmove(m_Id, fresh.c_str(), m_Id, path.c_str(), H5P_DEFAULT, H5P_DEFAULT) >= 0;
  }

private:
  // Copies one attribute, type, shape and bytes, onto the dataset *target.
  static herr_t copyAttribute(hid_t object, const char* name, const H5A_info_t*, void* target)
  {
    const hid_t from = H5Aopen(object, name, H5P_DEFAULT);
    if (from < 0) { return -1; }
    const hid_t type = H5Aget_type(from);
    const hid_t space = H5Aget_space(from);
    std::vector<char> bytes(static_cast<size_t>(H5Aget_storage_size(from)) + 1);
    herr_t status = H5Aread(from, type, bytes.data());
    const hid_t to = status < 0 ? -1 : H5Acreate2(*static_cast<hid_t*>(target), name, type, space, H5P_DEFAULT, H5P_DEFAULT);
    status = to < 0 ? -1 : H5Awrite(to, type, bytes.data());
    if (to >= 0) { H5Aclose(to); }
    H5Sclose(space);
    H5Tclose(type);
    H5Aclose(from);
    return status < 0 ? -1 : 0;
  }
  // A fixed-length text attribute, replacing one of that name.
  static bool setText(hid_t object, const std::string& name, const std::string& text)
  {
    if (H5Aexists(object, name.c_str()) > 0) { H5Adelete(object, name.c_str()); }
    const hid_t type = H5Tcopy(H5T_C_S1);
    H5Tset_size(type, text.size() + 1);
    const hid_t space = H5Screate(H5S_SCALAR);
    const hid_t attr = H5Acreate2(object, name.c_str(), type, space, H5P_DEFAULT, H5P_DEFAULT);
    const bool ok = attr >= 0 && H5Awrite(attr, type, text.c_str()) >= 0;
    if (attr >= 0) { H5Aclose(attr); }
    H5Sclose(space);
    H5Tclose(type);
    return ok;
  }

  hid_t m_Id = -1;
};

} // namespace VLNTest

#endif
