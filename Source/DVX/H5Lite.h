// Thin HDF5 helpers: opening objects by kind, attribute lookup and writing,
// text attributes and reading a whole dataset into a value array. The typed scalar
// attribute templates of the suite live in this namespace too, in their own header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <hdf5.h>

class IDVXArray;

namespace H5Lite
{
// Opens the group (objType H5G_GROUP) or dataset (H5G_DATASET) at objName
// under locId; negative on failure.
hid_t openId(hid_t locId, const std::string& objName, int objType);
// Closes what openId opened; negative on failure.
herr_t closeId(hid_t objId, int objType);

// 1 when the object locId has an attribute attrName, 0 when not, negative on error.
herr_t findAttribute(hid_t locId, const std::string& attrName);

// Reads the text attribute attrName of the object objName under locId (fixed
// or variable length). Negative on failure; data is then unchanged.
herr_t readStringAttribute(hid_t locId, const std::string& objName, const std::string& attrName, std::string& data);
// Writes the text attribute, replacing one of the same name whatever its type.
// Negative on failure.
herr_t writeStringAttribute(hid_t locId, const std::string& objName, const std::string& attrName,
                            const std::string& data);

// Creates the attribute name of objId with the element type and dimension
// sizes given (none: a scalar; a zero size: an empty attribute) and writes data
// into it. Negative on failure.
herr_t writeAttribute(hid_t objId, const std::string& name, hid_t type, const std::vector<hsize_t>& dims,
                      const void* data);

// Dimension sizes of a dataspace as a value array holds them: {0} for a null
// space, {1} for a scalar. False on failure.
bool getArrayDimensions(hid_t spaceId, std::vector<uint64_t>& dims);
// A new owned, unset value array with those dimension sizes whose element type
// matches the stored integer or floating-point type; null for any other type
// or when no memory. The caller owns (deletes) the result.
IDVXArray* newArrayForType(hid_t typeId, const std::vector<uint64_t>& dims);

// Reads the whole numeric dataset at datasetPath into a new array of its
// element type (8-bit image pixels come back row after row as unsigned
// bytes), dimensions as stored. The caller owns (deletes) the result; null on failure.
IDVXArray* readDVXArray(hid_t locId, const std::string& datasetPath);
} // namespace H5Lite
