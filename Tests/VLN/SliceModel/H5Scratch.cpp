/* A scratch HDF5 file for the record tests. */
#include "H5Scratch.h"

#include <stdexcept>
#include <vector>

#include "DVX/H5Image.h"
#include "DVX/H5Utilities.h"

// Keeps one HDF5 file open in a temporary directory and fills it with groups, images and plain
// datasets. The methods share the handle m_Id from the constructor to the destructor;
// reopenReadOnly replaces it, so an id fetched earlier must be fetched again. Failures to create
// groups or images throw, while the attribute queries report a failure in their result.
H5Scratch::H5Scratch()
{
  m_Path = m_Dir.file("scratch.h5");
  m_Id = H5Fcreate(m_Path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  if(m_Id < 0)
  {
    throw std::runtime_error("cannot create " + m_Path);
  }
}

H5Scratch::~H5Scratch()
{
  H5Fclose(m_Id);
}

void H5Scratch::group(const std::string& path)
{
  if(H5Utilities::createGroupsFromPath(path, m_Id) < 0)
  {
    throw std::runtime_error("cannot create " + path);
  }
}

void H5Scratch::image(const std::string& path, int w, int h)
{
  // The parent group must exist first: "/Data/4/2/Zeiss Image" creates "/Data/4/2".
  group(path.substr(0, path.rfind('/')));
  std::vector<unsigned char> pixels(static_cast<size_t>(w * h), 7);
  if(H5Image::H5IMmake_image_8bit(m_Id, path, static_cast<hsize_t>(w), static_cast<hsize_t>(h), "UL",
                                  pixels.data()) < 0)
  {
    throw std::runtime_error("cannot create image " + path);
  }
}

void H5Scratch::plainDataset(const std::string& path, int w, int h)
{
  group(path.substr(0, path.rfind('/')));
  // HDF5 lists the slowest dimension first, so rows come before columns.
  hsize_t dims[2] = {static_cast<hsize_t>(h), static_cast<hsize_t>(w)};
  hid_t space = H5Screate_simple(2, dims, nullptr);
  hid_t d = H5Dcreate2(m_Id, path.c_str(), H5T_NATIVE_UINT8, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  std::vector<unsigned char> pixels(static_cast<size_t>(w * h), 7);
  H5Dwrite(d, H5T_NATIVE_UINT8, H5S_ALL, H5S_ALL, H5P_DEFAULT, pixels.data());
  H5Dclose(d);
  H5Sclose(space);
}

int H5Scratch::attributeCount(const std::string& path) const
{
  H5O_info_t info;
  if(H5Oget_info_by_name2(m_Id, path.c_str(), &info, H5O_INFO_NUM_ATTRS, H5P_DEFAULT) < 0)
  {
    // -1 keeps a failed lookup apart from an object with no attributes.
    return -1;
  }
  return static_cast<int>(info.num_attrs);
}

bool H5Scratch::hasAttribute(const std::string& path, const std::string& name) const
{
  // A negative result is an error and counts as absent.
  return H5Aexists_by_name(m_Id, path.c_str(), name.c_str(), H5P_DEFAULT) > 0;
}

void H5Scratch::reopenReadOnly()
{
  H5Fclose(m_Id);
  m_Id = H5Fopen(m_Path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  if(m_Id < 0)
  {
    throw std::runtime_error("cannot open " + m_Path);
  }
}
