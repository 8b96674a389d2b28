// Thin HDF5 helpers: opening objects by kind, attribute lookup, text
// attributes and reading a whole dataset into a value array. The typed scalar
// attribute templates of the suite live in this namespace too, in their own header.
#pragma once

#include <string>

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

// Reads the whole numeric dataset at datasetPath into a new array of its
// element type (8-bit image pixels come back row after row as unsigned
// bytes), dimensions as stored. The caller owns (deletes) the result; null on failure.
IDVXArray* readDVXArray(hid_t locId, const std::string& datasetPath);
} // namespace H5Lite
