// Thin HDF5 helpers: objects by kind, attributes, text attributes and whole datasets.
#include "DVX/H5Lite.h"

#include <cstdlib>
#include <vector>

#include "DVX/DVXArrayTemplate.h"
#include "DVX/H5Utilities.h"

namespace H5Lite
{
// Wraps HDF5 calls behind plain strings and vectors, telling failure by a negative value, false or
// null. No state is kept between calls: what a helper opens it closes before returning, except the
// identifier from openId, which the caller gives back through closeId with the same objType. Text
// is written by removing an attribute of the same name and creating a new one through
// writeAttribute. A dataset is read by turning its dataspace into sizes, choosing an array by the
// stored type and letting HDF5 fill it.
hid_t openId(hid_t locId, const std::string& objName, int objType)
{
  if(locId < 0)
  {
    return -1;
  }
  if(objType == H5G_GROUP)
  {
    return H5Gopen2(locId, objName.c_str(), H5P_DEFAULT);
  }
  if(objType == H5G_DATASET)
  {
    return H5Dopen2(locId, objName.c_str(), H5P_DEFAULT);
  }
  return -1;
}

// objType must be the kind the identifier was opened as, since H5Gclose refuses a dataset and
// H5Dclose a group; any other kind gives -1 and closes nothing.
herr_t closeId(hid_t objId, int objType)
{
  if(objType == H5G_GROUP)
  {
    return H5Gclose(objId);
  }
  if(objType == H5G_DATASET)
  {
    return H5Dclose(objId);
  }
  return -1;
}

herr_t findAttribute(hid_t locId, const std::string& attrName)
{
  if(locId < 0 || attrName.empty())
  {
    return -1;
  }
  htri_t r = H5Aexists(locId, attrName.c_str());
  if(r < 0)
  {
    return static_cast<herr_t>(r);
  }
  return r > 0 ? 1 : 0;
}

herr_t readStringAttribute(hid_t locId, const std::string& objName, const std::string& attrName, std::string& data)
{
  if(locId < 0 || attrName.empty())
  {
    return -1;
  }
  // A missing attribute is an ordinary answer here; the caller reports it.
  H5Utilities::ErrorPrintingOff quiet;
  // An error and a missing attribute both end here as -1, with nothing opened yet that would need
  // closing.
  if(H5Aexists_by_name(locId, objName.c_str(), attrName.c_str(), H5P_DEFAULT) <= 0)
  {
    return -1;
  }
  hid_t attr = H5Aopen_by_name(locId, objName.c_str(), attrName.c_str(), H5P_DEFAULT, H5P_DEFAULT);
  if(attr < 0)
  {
    return -1;
  }
  // Stays -1 unless a read succeeds, so a non-text attribute or one with several elements falls
  // through to the closing calls and leaves data alone.
  herr_t status = -1;
  hid_t fileType = H5Aget_type(attr);
  if(fileType >= 0 && H5Tget_class(fileType) == H5T_STRING)
  {
    hid_t space = H5Aget_space(attr);
    hssize_t points = space >= 0 ? H5Sget_simple_extent_npoints(space) : -1;
    if(points == 1)
    {
      if(H5Tis_variable_str(fileType) > 0)
      {
        hid_t memType = H5Tcopy(H5T_C_S1);
        H5Tset_size(memType, H5T_VARIABLE);
        char* text = nullptr;
        if(H5Aread(attr, memType, &text) >= 0)
        {
          // The text is copied before H5Dvlen_reclaim frees the block HDF5 allocated for it; a
          // null pointer, which a stored empty string can give, becomes "".
          data = nullptr == text ? std::string() : std::string(text);
          status = 0;
          H5Dvlen_reclaim(memType, space, H5P_DEFAULT, &text);
        }
        H5Tclose(memType);
      }
      else
      {
        size_t size = H5Tget_size(fileType);
        hid_t memType = H5Tcopy(H5T_C_S1);
        H5Tset_size(memType, size);
        // Null padding lets a text that fills its whole size keep its last character, which a
        // null-terminated memory type would give up for the terminator. For size 3 and "abc" the
        // buffer has 4 bytes, and the extra zero ends the string.
        H5Tset_strpad(memType, H5T_STR_NULLPAD);
        std::vector<char> buffer(size + 1, '\0');
        if(H5Aread(attr, memType, buffer.data()) >= 0)
        {
          std::string text(buffer.data());
          if(H5Tget_strpad(fileType) == H5T_STR_SPACEPAD)
          {
            // Only space-padded types lose trailing spaces: "ab  " gives "ab", and a text of
            // nothing but spaces gives "". With other paddings the spaces belong to the value.
            size_t end = text.find_last_not_of(' ');
            text = end == std::string::npos ? std::string() : text.substr(0, end + 1);
          }
          data = text;
          status = 0;
        }
        H5Tclose(memType);
      }
    }
    if(space >= 0)
    {
      H5Sclose(space);
    }
  }
  if(fileType >= 0)
  {
    H5Tclose(fileType);
  }
  H5Aclose(attr);
  return status;
}

herr_t writeStringAttribute(hid_t locId, const std::string& objName, const std::string& attrName,
                            const std::string& data)
{
  if(locId < 0 || attrName.empty())
  {
    return -1;
  }
  hid_t obj = -1;
  {
    H5Utilities::ErrorPrintingOff quiet;
    // Only the opening is quiet, because the braces end the guard's life; errors of the later
    // steps are reported as usual.
    obj = H5Oopen(locId, objName.c_str(), H5P_DEFAULT);
  }
  if(obj < 0)
  {
    return -1;
  }
  herr_t status = 0;
  if(findAttribute(obj, attrName) == 1)
  {
    // H5Acreate2 refuses a name that is in use, and the old type may have another length, so the
    // old attribute goes first.
    status = H5Adelete(obj, attrName.c_str());
  }
  if(status >= 0)
  {
    // Fixed-length, zero-terminated: what h5dump and the image tools show plainly.
    const std::string text(data.c_str());
    hid_t type = H5Tcopy(H5T_C_S1);
    // The extra byte holds the terminator: "abc" takes 4 bytes. It also gives an empty text size
    // 1, as HDF5 accepts no string type of size 0.
    H5Tset_size(type, text.size() + 1);
    H5Tset_strpad(type, H5T_STR_NULLTERM);
    // The empty dimension list makes a scalar, the single element that readStringAttribute asks
    // for.
    status = writeAttribute(obj, attrName, type, {}, text.c_str()) < 0 ? -1 : 0;
    H5Tclose(type);
  }
  if(H5Oclose(obj) < 0)
  {
    status = -1;
  }
  return status;
}

herr_t writeAttribute(hid_t objId, const std::string& name, hid_t type, const std::vector<hsize_t>& dims,
                      const void* data)
{
  hid_t space = -1;
  hsize_t count = 1;
  for(hsize_t d : dims)
  {
    // The product tells the three shapes apart: no sizes leave 1 (a scalar), {2, 3} gives 6, and
    // {4, 0} gives 0, which is stored as a null space without its sizes.
    count *= d;
  }
  if(dims.empty())
  {
    space = H5Screate(H5S_SCALAR);
  }
  else if(count == 0)
  {
    space = H5Screate(H5S_NULL);
  }
  else
  {
    space = H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr);
  }
  if(space < 0)
  {
    return -1;
  }
  herr_t status = -1;
  hid_t attr = H5Acreate2(objId, name.c_str(), type, space, H5P_DEFAULT, H5P_DEFAULT);
  if(attr >= 0)
  {
    // With no elements data is not touched, so it may then be null. Otherwise it must hold count
    // elements laid out as type says.
    status = count == 0 ? 0 : H5Awrite(attr, type, data);
    if(H5Aclose(attr) < 0)
    {
      status = -1;
    }
  }
  H5Sclose(space);
  return status;
}

bool getArrayDimensions(hid_t spaceId, std::vector<uint64_t>& dims)
{
  const int rank = H5Sget_simple_extent_ndims(spaceId);
  if(rank < 0)
  {
    return false;
  }
  // A null space also reports rank 0, so this test has to come before the scalar one; otherwise an
  // empty object would seem to hold one element.
  if(H5Sget_simple_extent_type(spaceId) == H5S_NULL)
  {
    dims.assign(1, 0);
    return true;
  }
  if(rank == 0)
  {
    dims.assign(1, 1);
    return true;
  }
  std::vector<hsize_t> h(static_cast<size_t>(rank));
  if(H5Sget_simple_extent_dims(spaceId, h.data(), nullptr) < 0)
  {
    return false;
  }
  dims.assign(h.begin(), h.end());
  return true;
}

// Only class, size and sign decide, not byte order: a big-endian 2-byte signed integer gets a
// short array, and H5Dread converts the values while reading. Strings, compounds and floats of
// other sizes give null.
IDVXArray* newArrayForType(hid_t typeId, const std::vector<uint64_t>& dims)
{
  const H5T_class_t cls = H5Tget_class(typeId);
  const size_t size = H5Tget_size(typeId);
  if(cls == H5T_INTEGER)
  {
    const bool isSigned = H5Tget_sign(typeId) == H5T_SGN_2;
    switch(size)
    {
    case 1:
      // The cast gives both branches a common type, as the two template instances are unrelated
      // pointer types.
      return isSigned ? static_cast<IDVXArray*>(DVXArrayTemplate<signed char>::NewArray(dims))
                      : DVXArrayTemplate<unsigned char>::NewArray(dims);
    case 2:
      return isSigned ? static_cast<IDVXArray*>(DVXArrayTemplate<short>::NewArray(dims))
                      : DVXArrayTemplate<unsigned short>::NewArray(dims);
    case 4:
      return isSigned ? static_cast<IDVXArray*>(DVXArrayTemplate<int>::NewArray(dims))
                      : DVXArrayTemplate<unsigned int>::NewArray(dims);
    case 8:
      return isSigned ? static_cast<IDVXArray*>(DVXArrayTemplate<long long>::NewArray(dims))
                      : DVXArrayTemplate<unsigned long long>::NewArray(dims);
    default:
      return nullptr;
    }
  }
  if(cls == H5T_FLOAT)
  {
    if(size == 4)
    {
      return DVXArrayTemplate<float>::NewArray(dims);
    }
    if(size == 8)
    {
      return DVXArrayTemplate<double>::NewArray(dims);
    }
  }
  return nullptr;
}

IDVXArray* readDVXArray(hid_t locId, const std::string& datasetPath)
{
  if(locId < 0)
  {
    return nullptr;
  }
  hid_t dataset = -1;
  {
    H5Utilities::ErrorPrintingOff quiet;
    dataset = H5Dopen2(locId, datasetPath.c_str(), H5P_DEFAULT);
  }
  if(dataset < 0)
  {
    return nullptr;
  }
  IDVXArray* result = nullptr;
  hid_t type = H5Dget_type(dataset);
  hid_t space = H5Dget_space(dataset);
  std::vector<uint64_t> dims;
  if(type >= 0 && space >= 0 && getArrayDimensions(space, dims))
  {
    result = newArrayForType(type, dims);
    // An array without elements is returned as it is, with no read. For the others the array's own
    // native type is the memory type, so HDF5 converts from the stored form, and a failed read
    // deletes the array rather than hand out unset values.
    if(nullptr != result && result->getNumberOfElements() > 0 &&
       H5Dread(dataset, result->getDataType(), H5S_ALL, H5S_ALL, H5P_DEFAULT, result->getVoidPointer(0)) < 0)
    {
      delete result;
      result = nullptr;
    }
  }
  if(space >= 0)
  {
    H5Sclose(space);
  }
  if(type >= 0)
  {
    H5Tclose(type);
  }
  H5Dclose(dataset);
  return result;
}
} // namespace H5Lite
