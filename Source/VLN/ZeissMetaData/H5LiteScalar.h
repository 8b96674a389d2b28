/* Typed scalar HDF5 attributes: one numeric value stored as a one-element
 * attribute of a group or dataset, in the native type of the C++ value. */
#ifndef VLN_ZEISSMETADATA_H5LITESCALAR_H
#define VLN_ZEISSMETADATA_H5LITESCALAR_H

#include <cstdint>
#include <iostream>
#include <string>
#include <type_traits>

#include <hdf5.h>

#include "DVX/H5Lite.h"

namespace H5Lite
{
namespace Detail
{
// Kind of the object at path as openId and closeId take it (H5G_GROUP or
// H5G_DATASET), following links; a negative value when there is no such object.
herr_t objectKind(hid_t locId, const std::string& path, int& kind);
// Number of elements of an open attribute; negative on error.
hssize_t elementCount(hid_t attrId);
// Whether the attribute `name` of the open object holds one element of the
// native type `type` (a one-element simple dataspace of rank 1).
bool sameTypeAndShape(hid_t objId, const std::string& name, hid_t type);
} // namespace Detail

/**
 * The HDF5 native type for T, chosen by the size and signedness of T (so long,
 * long long and int64_t all give the 64-bit type, and char follows the platform's
 * signedness of char). -1 for a type that has no native counterpart here.
 */
template <typename T>
hid_t HDFTypeForPrimitive(T)
{
  // Taking a native type needs an initialised library.
  H5open();
  using U = typename std::remove_cv<T>::type;
  if(std::is_floating_point<U>::value)
  {
    if(sizeof(U) == 4) { return H5T_NATIVE_FLOAT; }
    if(sizeof(U) == 8) { return H5T_NATIVE_DOUBLE; }
    return -1;
  }
  if(std::is_integral<U>::value && !std::is_same<U, bool>::value)
  {
    const bool sig = std::is_signed<U>::value;
    switch(sizeof(U))
    {
      case 1: return sig ? H5T_NATIVE_INT8 : H5T_NATIVE_UINT8;
      case 2: return sig ? H5T_NATIVE_INT16 : H5T_NATIVE_UINT16;
      case 4: return sig ? H5T_NATIVE_INT32 : H5T_NATIVE_UINT32;
      case 8: return sig ? H5T_NATIVE_INT64 : H5T_NATIVE_UINT64;
      default: return -1;
    }
  }
  return -1;
}

/**
 * Writes value as the one-element attribute `name` of the group or dataset at
 * objPath under locId, replacing an attribute of that name whatever its type:
 * one of the same type and shape is written over in place, so that a failed
 * write keeps the value it held; another is deleted and created anew.
 * 0 on success, negative on failure (the last failure wins).
 */
template <typename T>
herr_t writeScalarAttribute(hid_t locId, const std::string& objPath, const std::string& name, T value)
{
  const hid_t type = HDFTypeForPrimitive(value);
  if(type == -1)
  {
    return -1;
  }
  int kind = -1;
  if(Detail::objectKind(locId, objPath, kind) < 0)
  {
    std::cout << "Error getting object info." << std::endl;
    return -1;
  }
  const hid_t objId = openId(locId, objPath, kind);
  if(objId < 0)
  {
    std::cout << "Error opening Object for Attribute operations." << std::endl;
    return -1;
  }
  herr_t status = 0;
  hsize_t dims[1] = {1};
  const hid_t spaceId = H5Screate_simple(1, dims, nullptr);
  if(spaceId < 0)
  {
    status = static_cast<herr_t>(spaceId);
  }
  else
  {
    bool create = true;
    const bool exists = findAttribute(objId, name) == 1;
    if(exists && Detail::sameTypeAndShape(objId, name, type))
    {
      // Written over in place: a write that fails leaves the old value, where
      // deleting first would lose it.
      const hid_t attrId = H5Aopen(objId, name.c_str(), H5P_DEFAULT);
      herr_t err = attrId >= 0 ? H5Awrite(attrId, type, &value) : herr_t(-1);
      if(err < 0)
      {
        std::cout << "Error Writing Attribute" << std::endl;
        status = err;
      }
      err = attrId >= 0 ? H5Aclose(attrId) : herr_t(-1);
      if(err < 0)
      {
        std::cout << "Error Closing Attribute" << std::endl;
        status = err;
      }
      create = false;
    }
    else if(exists)
    {
      const herr_t err = H5Adelete(objId, name.c_str());
      if(err < 0)
      {
        std::cout << "Error Deleting Existing Attribute" << std::endl;
        status = err;
        create = false;
      }
    }
    if(create)
    {
      const hid_t attrId = H5Acreate2(objId, name.c_str(), type, spaceId, H5P_DEFAULT, H5P_DEFAULT);
      if(attrId >= 0)
      {
        const herr_t err = H5Awrite(attrId, type, &value);
        if(err < 0)
        {
          std::cout << "Error Writing Attribute" << std::endl;
          status = err;
        }
      }
      const herr_t err = (attrId >= 0) ? H5Aclose(attrId) : herr_t(-1);
      if(err < 0)
      {
        std::cout << "Error Closing Attribute" << std::endl;
        status = err;
      }
    }
    const herr_t err = H5Sclose(spaceId);
    if(err < 0)
    {
      std::cout << "Error Closing Dataspace" << std::endl;
      status = err;
    }
  }
  const herr_t err = closeId(objId, kind);
  if(err < 0)
  {
    std::cout << "Error Closing HDF5 Object ID" << std::endl;
    status = err;
  }
  return status;
}

/**
 * Reads the one-element attribute `name` of the object at objPath into value,
 * converting from the stored type. 0 on success, negative on failure; a missing
 * object or attribute leaves value untouched and prints nothing.
 */
template <typename T>
herr_t readScalarAttribute(hid_t locId, const std::string& objPath, const std::string& name, T& value)
{
  const hid_t type = HDFTypeForPrimitive(value);
  if(type == -1)
  {
    return -1;
  }
  int kind = -1;
  herr_t status = Detail::objectKind(locId, objPath, kind);
  if(status < 0)
  {
    return status;
  }
  const hid_t objId = openId(locId, objPath, kind);
  if(objId < 0)
  {
    return -1;
  }
  status = 0;
  const hid_t attrId = H5Aopen_name(objId, name.c_str());
  if(attrId < 0)
  {
    status = static_cast<herr_t>(attrId);
  }
  else
  {
    // Read into a temporary so that a failed read leaves the caller's value alone;
    // an attribute of more than one element would overrun it, so refuse that.
    T tmp = value;
    herr_t err = -1;
    if(Detail::elementCount(attrId) == 1)
    {
      err = H5Aread(attrId, type, &tmp);
    }
    if(err < 0)
    {
      std::cout << "Error Reading Attribute." << std::endl;
      status = err;
    }
    else
    {
      value = tmp;
    }
    err = H5Aclose(attrId);
    if(err < 0)
    {
      std::cout << "Error Closing Attribute" << std::endl;
      status = err;
    }
  }
  const herr_t err = closeId(objId, kind);
  if(err < 0)
  {
    std::cout << "Error Closing Object" << std::endl;
    status = err;
  }
  return status;
}

/**
 * Reads the one-element attribute `name` of the open object objId into value,
 * converting from the stored type. True on success; false, value untouched and
 * nothing printed, when the attribute is missing, of more than one element or of
 * a type that does not convert. For callers that read several attributes of one
 * object opened once, and say in their own words what did not read.
 */
template <typename T>
bool readOwnScalarAttribute(hid_t objId, const std::string& name, T& value)
{
  const hid_t type = HDFTypeForPrimitive(value);
  if(type == -1 || H5Aexists(objId, name.c_str()) <= 0)
  {
    return false;
  }
  const hid_t attrId = H5Aopen(objId, name.c_str(), H5P_DEFAULT);
  if(attrId < 0)
  {
    return false;
  }
  T read = value;
  const bool ok = Detail::elementCount(attrId) == 1 && H5Aread(attrId, type, &read) >= 0;
  H5Aclose(attrId);
  if(ok)
  {
    value = read;
  }
  return ok;
}

} // namespace H5Lite

#endif
