// Whole-dataset reader into a caller's buffer, used to read a stored tile back
// for histogram matching. The stored element count and type are checked against
// the caller's buffer before anything is read.
#ifndef VLN_IMPORT_H5LITEREADPOINTER_H
#define VLN_IMPORT_H5LITEREADPOINTER_H

#include "VLN/ZeissMetaData/H5LiteScalar.h"
#include "VLN/ZeissMetaData/VLNLogTime.h"

#include <hdf5.h>

#include <cstddef>
#include <iostream>
#include <string>

namespace H5Lite
{

namespace detail
{
inline void readPointerMessage(int line, const std::string& text)
{
  std::cout << logTime() << "File: " << __FILE__ << "(" << line << "): " << text << std::endl;
}
} // namespace detail

// Reads the whole dataset at datasetPath into data, which holds numElements
// elements of T. 0 on success; -10 unsupported T, -2 negative location, -3 null
// buffer, -1 dataset not opened, -4 a stored element count other than
// numElements or a stored type that is not a number (nothing is read then),
// else the negative status of the read or the close.
template <typename T>
herr_t readPointerDataset(hid_t locId, const std::string& datasetPath, T* data, size_t numElements)
{
  const hid_t memType = HDFTypeForPrimitive(T());
  if (memType == -1)
  {
    detail::readPointerMessage(__LINE__, "dataType was not supported.");
    return -10;
  }
  if (locId < 0)
  {
    detail::readPointerMessage(__LINE__, "loc_id was Negative: This is not allowed.");
    return -2;
  }
  if (data == nullptr)
  {
    detail::readPointerMessage(__LINE__, "The Pointer to hold the data is NULL. This is NOT allowed.");
    return -3;
  }
  const hid_t dataset = H5Dopen(locId, datasetPath.c_str(), H5P_DEFAULT);
  if (dataset < 0)
  {
    detail::readPointerMessage(__LINE__, " Error opening Dataset: " + std::to_string(dataset));
    return -1;
  }
  herr_t status = 0;
  // A dataset larger than the buffer would be written past its end by H5Dread.
  const hid_t space = H5Dget_space(dataset);
  const hssize_t stored = (space >= 0) ? H5Sget_simple_extent_npoints(space) : -1;
  if (space >= 0) { H5Sclose(space); }
  const hid_t fileType = H5Dget_type(dataset);
  const H5T_class_t typeClass = (fileType >= 0) ? H5Tget_class(fileType) : H5T_NO_CLASS;
  if (fileType >= 0) { H5Tclose(fileType); }
  if (stored < 0 || size_t(stored) != numElements)
  {
    detail::readPointerMessage(__LINE__, "Dataset holds " + std::to_string(stored) + " elements, the buffer " +
                                           std::to_string(numElements) + ": " + datasetPath);
    status = -4;
  }
  else if (typeClass != H5T_INTEGER && typeClass != H5T_FLOAT)
  {
    detail::readPointerMessage(__LINE__, "Dataset does not hold numbers: " + datasetPath);
    status = -4;
  }
  else
  {
    const herr_t read = H5Dread(dataset, memType, H5S_ALL, H5S_ALL, H5P_DEFAULT, data);
    if (read < 0)
    {
      detail::readPointerMessage(__LINE__, "Error Reading Data.");
      status = read;
    }
  }
  const herr_t closed = H5Dclose(dataset);
  if (closed < 0)
  {
    detail::readPointerMessage(__LINE__, "Error Closing Dataset id");
    status = closed;
  }
  return status;
}

} // namespace H5Lite

#endif
