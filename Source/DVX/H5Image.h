// 8-bit grey image datasets following the HDF5 image conventions
// (CLASS, IMAGE_VERSION, IMAGE_SUBCLASS, IMAGE_WHITE_IS_ZERO, DISPLAY_ORIGIN).
#pragma once

#include <cstdint>
#include <string>

#include <hdf5.h>

namespace H5Image
{
// Creates the dataset datasetName (height rows of width bytes, row 0 first) with
// the image attributes and "DISPLAY_ORIGIN" = displayOrigin ("UL", "LL", "UR",
// "LR"; empty writes none). Fails (negative) when the dataset exists already;
// a failed call leaves no dataset behind.
herr_t H5IMmake_image_8bit(hid_t locId, const std::string& datasetName, hsize_t width, hsize_t height,
                           const std::string& displayOrigin, const unsigned char* buffer);

// Reads the whole image into buffer (width * height * planes bytes). Negative on failure.
herr_t H5IMread_image(hid_t locId, const std::string& datasetName, unsigned char* buffer);
// As above, refusing (negative) an image larger than bufferSize bytes.
herr_t H5IMread_image(hid_t locId, const std::string& datasetName, unsigned char* buffer, size_t bufferSize);

// Width, height, planes (1 for grey), interlace mode ("INTERLACE_PIXEL" or
// "INTERLACE_PLANE" for 3-plane images, else empty) and number of palettes.
herr_t H5IMget_image_info(hid_t locId, const std::string& datasetName, hsize_t* width, hsize_t* height,
                          hsize_t* planes, std::string& interlace, hssize_t* npals);
herr_t H5IMget_image_info(hid_t locId, const std::string& datasetName, uint64_t* width, uint64_t* height,
                          uint64_t* planes, std::string& interlace, int64_t* npals);

// dims[0] = width, dims[1] = height. Negative on failure (dims unchanged).
herr_t H5IMget_image_dimensions(hid_t locId, const std::string& datasetName, int32_t dims[2]);
herr_t H5IMget_image_dimensions(hid_t locId, const std::string& datasetName, hsize_t dims[2]);
herr_t H5IMget_image_dimensions(hid_t locId, const std::string& datasetName, uint64_t dims[2]);
herr_t H5IMget_image_dimensions(hid_t locId, const std::string& datasetName, int32_t& width, int32_t& height);

// True when the dataset carries CLASS = "IMAGE".
bool H5IMis_image(hid_t locId, const std::string& datasetName);
} // namespace H5Image
