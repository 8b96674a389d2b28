// Maps a C++ element type to its HDF5 native type by size and signedness
// (the library's own copy, so it needs nothing outside itself).
#pragma once

#include <cstdint>
#include <type_traits>

#include <hdf5.h>

namespace DVXNative
{
template <typename T>
hid_t typeFor()
{
  H5open();
  if constexpr(std::is_floating_point<T>::value)
  {
    if constexpr(sizeof(T) == 4)
    {
      return H5T_NATIVE_FLOAT;
    }
    else if constexpr(sizeof(T) == 8)
    {
      return H5T_NATIVE_DOUBLE;
    }
    else
    {
      return -1;
    }
  }
  else if constexpr(std::is_integral<T>::value && !std::is_same<T, bool>::value)
  {
    constexpr bool s = std::is_signed<T>::value;
    if constexpr(sizeof(T) == 1)
    {
      return s ? H5T_NATIVE_INT8 : H5T_NATIVE_UINT8;
    }
    else if constexpr(sizeof(T) == 2)
    {
      return s ? H5T_NATIVE_INT16 : H5T_NATIVE_UINT16;
    }
    else if constexpr(sizeof(T) == 4)
    {
      return s ? H5T_NATIVE_INT32 : H5T_NATIVE_UINT32;
    }
    else if constexpr(sizeof(T) == 8)
    {
      return s ? H5T_NATIVE_INT64 : H5T_NATIVE_UINT64;
    }
    else
    {
      return -1;
    }
  }
  else
  {
    return -1;
  }
}
} // namespace DVXNative
