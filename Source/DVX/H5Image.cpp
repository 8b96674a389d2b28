// 8-bit grey image datasets with the HDF5 image attributes.
#include "DVX/H5Image.h"

#include <limits>
#include <vector>

#include "DVX/DVXConstants.h"
#include "DVX/H5Lite.h"
#include "DVX/H5Utilities.h"

namespace H5Image
{
// Writes, reads and inspects 8-bit image datasets through the HDF5 C API, with H5Lite handling the
// attributes that mark a dataset as an image. Writing creates the dataset, fills it and then adds
// the attributes, and a failure after creation removes it again. Both readers share one helper,
// and the dimension queries all end in the hsize_t info query and convert its result. No state is
// kept between calls, and failures come back as negative values.
herr_t H5IMmake_image_8bit(hid_t locId, const std::string& datasetName, hsize_t width, hsize_t height,
                           const std::string& displayOrigin, const unsigned char* buffer)
{
  if(locId < 0 || datasetName.empty() || nullptr == buffer || width == 0 || height == 0)
  {
    return -1;
  }
  if(H5Utilities::objectExists(locId, datasetName))
  {
    return -1;
  }
  // HDF5 varies the last dimension fastest, so rows come first: an image 640 wide and 480 high
  // gets {480, 640}, matching a buffer stored row by row.
  hsize_t dims[2] = {height, width};
  hid_t space = H5Screate_simple(2, dims, nullptr);
  if(space < 0)
  {
    return -1;
  }
  hid_t dataset = -1;
  {
    H5Utilities::ErrorPrintingOff quiet;
    dataset = H5Dcreate2(locId, datasetName.c_str(), H5T_NATIVE_UCHAR, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  }
  H5Sclose(space);
  // Returns before the cleanup at the end, so only a dataset this call created can be deleted
  // there.
  if(dataset < 0)
  {
    return -1;
  }
  // No length is passed to HDF5: the buffer must hold at least width * height bytes.
  herr_t status = H5Dwrite(dataset, H5T_NATIVE_UCHAR, H5S_ALL, H5S_ALL, H5P_DEFAULT, buffer);
  // From here each step runs only while status is non-negative, so the first failure skips the
  // rest and falls through to the close and the delete.
  if(status >= 0)
  {
    status = H5Lite::writeStringAttribute(dataset, ".", DVX::H5Image::ImageClass, DVX::H5Image::Image);
  }
  if(status >= 0)
  {
    status = H5Lite::writeStringAttribute(dataset, ".", DVX::H5Image::ImageVersion, DVX::H5Image::PalVersionValue);
  }
  if(status >= 0)
  {
    status = H5Lite::writeStringAttribute(dataset, ".", DVX::H5Image::ImageSubclass, DVX::H5Image::ImageGrayScale);
  }
  if(status >= 0)
  {
    // 0: black is the lowest value.
    const unsigned char whiteIsZero = 0;
    status = H5Lite::writeAttribute(dataset, DVX::H5Image::ImageWhiteIsZero, H5T_NATIVE_UCHAR, {1}, &whiteIsZero);
  }
  if(status >= 0 && !displayOrigin.empty())
  {
    status = H5Lite::writeStringAttribute(dataset, ".", DVX::H5Image::DisplayOrigin, displayOrigin);
  }
  // Closed before any delete, because HDF5 keeps an unlinked object alive while an identifier to
  // it is open. A failed close also counts as a failed image.
  if(H5Dclose(dataset) < 0)
  {
    status = -1;
  }
  if(status < 0)
  {
    // Leave no half-made image behind.
    H5Utilities::ErrorPrintingOff quiet;
    H5Ldelete(locId, datasetName.c_str(), H5P_DEFAULT);
    return -1;
  }
  return 0;
}

namespace
{
// Shared by both readers; bufferSize matters only when checkSize is true.
herr_t readImage(hid_t locId, const std::string& datasetName, unsigned char* buffer, bool checkSize, size_t bufferSize)
{
  if(locId < 0 || nullptr == buffer)
  {
    return -1;
  }
  H5Utilities::ErrorPrintingOff quiet;
  hid_t dataset = H5Dopen2(locId, datasetName.c_str(), H5P_DEFAULT);
  if(dataset < 0)
  {
    return -1;
  }
  herr_t status = 0;
  if(checkSize)
  {
    hid_t space = H5Dget_space(dataset);
    hssize_t points = space >= 0 ? H5Sget_simple_extent_npoints(space) : -1;
    if(space >= 0)
    {
      H5Sclose(space);
    }
    // Each element becomes one byte in memory, so the element count is the byte count: a 640 x 480
    // image needs 307200, and a buffer of 307199 is refused. An unreadable dataspace leaves points
    // at -1 and is refused too.
    if(points < 0 || static_cast<unsigned long long>(points) > bufferSize)
    {
      status = -1;
    }
  }
  if(status >= 0)
  {
    // The memory type makes HDF5 convert other stored integer types to single bytes.
    status = H5Dread(dataset, H5T_NATIVE_UCHAR, H5S_ALL, H5S_ALL, H5P_DEFAULT, buffer);
  }
  if(H5Dclose(dataset) < 0)
  {
    status = -1;
  }
  return status < 0 ? -1 : 0;
}
} // namespace

// Does no size check, so the caller must size the buffer beforehand, for example from
// H5IMget_image_info.
herr_t H5IMread_image(hid_t locId, const std::string& datasetName, unsigned char* buffer)
{
  return readImage(locId, datasetName, buffer, false, 0);
}

herr_t H5IMread_image(hid_t locId, const std::string& datasetName, unsigned char* buffer, size_t bufferSize)
{
  return readImage(locId, datasetName, buffer, true, bufferSize);
}

herr_t H5IMget_image_info(hid_t locId, const std::string& datasetName, hsize_t* width, hsize_t* height,
                          hsize_t* planes, std::string& interlace, hssize_t* npals)
{
  if(locId < 0)
  {
    return -1;
  }
  H5Utilities::ErrorPrintingOff quiet;
  hid_t dataset = H5Dopen2(locId, datasetName.c_str(), H5P_DEFAULT);
  if(dataset < 0)
  {
    return -1;
  }
  // Stays negative until a rank of 2 or 3 has been read, so other datasets fail and leave the
  // outputs untouched.
  herr_t status = -1;
  std::string mode;
  if(H5Lite::findAttribute(dataset, DVX::H5Image::InterlaceMode) == 1)
  {
    H5Lite::readStringAttribute(dataset, ".", DVX::H5Image::InterlaceMode, mode);
  }
  hid_t space = H5Dget_space(dataset);
  if(space >= 0)
  {
    hsize_t dims[3] = {0, 0, 0};
    const int rank = H5Sget_simple_extent_ndims(space);
    // The rank is tested first because dims has room for only three extents.
    if((rank == 2 || rank == 3) && H5Sget_simple_extent_dims(space, dims, nullptr) >= 0)
    {
      hsize_t w = 0;
      hsize_t h = 0;
      hsize_t p = 1;
      status = 0;
      if(rank == 2)
      {
        h = dims[0];
        w = dims[1];
      }
      else if(mode == DVX::H5Image::InterlacePlane)
      {
        // Plane interlace puts the planes first: {3, 480, 640} is 3 planes, height 480, width 640.
        p = dims[0];
        h = dims[1];
        w = dims[2];
      }
      else
      {
        // Any other mode, including a missing attribute, is read as pixel interlace: {480, 640, 3}
        // gives the same image size.
        h = dims[0];
        w = dims[1];
        p = dims[2];
      }
      hssize_t pals = 0;
      if(H5Lite::findAttribute(dataset, DVX::H5Image::Palette) == 1)
      {
        hid_t attr = H5Aopen(dataset, DVX::H5Image::Palette.c_str(), H5P_DEFAULT);
        if(attr >= 0)
        {
          hid_t aspace = H5Aget_space(attr);
          if(aspace >= 0)
          {
            // The palette count is the number of elements in the attribute; without the attribute
            // it stays 0.
            pals = H5Sget_simple_extent_npoints(aspace);
            H5Sclose(aspace);
          }
          H5Aclose(attr);
        }
      }
      if(width)
      {
        *width = w;
      }
      if(height)
      {
        *height = h;
      }
      if(planes)
      {
        *planes = p;
      }
      if(npals)
      {
        *npals = pals;
      }
      // A two-dimensional image reports an empty mode even if it carries the attribute.
      interlace = rank == 3 ? mode : std::string();
    }
    H5Sclose(space);
  }
  H5Dclose(dataset);
  return status;
}

herr_t H5IMget_image_info(hid_t locId, const std::string& datasetName, uint64_t* width, uint64_t* height,
                          uint64_t* planes, std::string& interlace, int64_t* npals)
{
  // Locals of the HDF5 types are needed because a uint64_t pointer need not convert to an hsize_t
  // pointer. The caller's values are set only on success.
  hsize_t w = 0;
  hsize_t h = 0;
  hsize_t p = 0;
  hssize_t n = 0;
  herr_t status = H5IMget_image_info(locId, datasetName, &w, &h, &p, interlace, &n);
  if(status < 0)
  {
    return status;
  }
  if(width)
  {
    *width = w;
  }
  if(height)
  {
    *height = h;
  }
  if(planes)
  {
    *planes = p;
  }
  if(npals)
  {
    *npals = n;
  }
  return status;
}

herr_t H5IMget_image_dimensions(hid_t locId, const std::string& datasetName, hsize_t dims[2])
{
  hsize_t w = 0;
  hsize_t h = 0;
  hsize_t p = 0;
  hssize_t n = 0;
  std::string interlace;
  herr_t status = H5IMget_image_info(locId, datasetName, &w, &h, &p, interlace, &n);
  if(status < 0 || nullptr == dims)
  {
    return -1;
  }
  // Width comes first here, the reverse of the stored order: a {480, 640} dataset gives {640,
  // 480}.
  dims[0] = w;
  dims[1] = h;
  return 0;
}

herr_t H5IMget_image_dimensions(hid_t locId, const std::string& datasetName, uint64_t dims[2])
{
  hsize_t d[2] = {0, 0};
  if(nullptr == dims || H5IMget_image_dimensions(locId, datasetName, d) < 0)
  {
    return -1;
  }
  dims[0] = d[0];
  dims[1] = d[1];
  return 0;
}

herr_t H5IMget_image_dimensions(hid_t locId, const std::string& datasetName, int32_t dims[2])
{
  hsize_t d[2] = {0, 0};
  if(nullptr == dims || H5IMget_image_dimensions(locId, datasetName, d) < 0)
  {
    return -1;
  }
  const hsize_t maxValue = static_cast<hsize_t>(std::numeric_limits<int32_t>::max());
  // Both values are checked before either is stored, so an extent above 2147483647 fails without
  // wrapping or changing dims.
  if(d[0] > maxValue || d[1] > maxValue)
  {
    return -1;
  }
  dims[0] = static_cast<int32_t>(d[0]);
  dims[1] = static_cast<int32_t>(d[1]);
  return 0;
}

herr_t H5IMget_image_dimensions(hid_t locId, const std::string& datasetName, int32_t& width, int32_t& height)
{
  // The int32_t array selects the overload with the range check.
  int32_t d[2] = {width, height};
  herr_t status = H5IMget_image_dimensions(locId, datasetName, d);
  if(status >= 0)
  {
    width = d[0];
    height = d[1];
  }
  return status;
}

bool H5IMis_image(hid_t locId, const std::string& datasetName)
{
  std::string value;
  // A missing dataset or attribute makes the read fail, which gives false rather than an error.
  return H5Lite::readStringAttribute(locId, datasetName, DVX::H5Image::ImageClass, value) >= 0 &&
         value == DVX::H5Image::Image;
}
} // namespace H5Image
