/* Non-template helpers of the scalar attribute functions. */
#include "VLN/ZeissMetaData/H5LiteScalar.h"

namespace H5Lite
{
namespace Detail
{
herr_t objectKind(hid_t locId, const std::string& path, int& kind)
{
  H5O_info_t info;
  // Only the basic fields are requested because only the type is read; kind stays untouched on
  // every failure.
  const herr_t err = H5Oget_info_by_name2(locId, path.c_str(), &info, H5O_INFO_BASIC, H5P_DEFAULT);
  if(err < 0)
  {
    return err;
  }
  if(info.type == H5O_TYPE_GROUP)
  {
    kind = H5G_GROUP;
    return 0;
  }
  if(info.type == H5O_TYPE_DATASET)
  {
    kind = H5G_DATASET;
    return 0;
  }
  // A named datatype, for example, exists but ends here, as openId and closeId are given only
  // groups and datasets.
  return -1;
}

hssize_t elementCount(hid_t attrId)
{
  const hid_t space = H5Aget_space(attrId);
  if(space < 0)
  {
    return -1;
  }
  // A scalar dataspace also counts 1, so the read functions accept it although sameTypeAndShape
  // does not.
  const hssize_t n = H5Sget_simple_extent_npoints(space);
  H5Sclose(space);
  return n;
}
bool sameTypeAndShape(hid_t objId, const std::string& name, hid_t type)
{
  const hid_t attrId = H5Aopen(objId, name.c_str(), H5P_DEFAULT);
  if(attrId < 0)
  {
    return false;
  }
  bool same = false;
  const hid_t stored = H5Aget_type(attrId);
  const hid_t space = H5Aget_space(attrId);
  // H5Tequal returns a negative value on error, hence > 0. Rank 1 must be established before the
  // extent is read, since dims has room for one entry.
  if(stored >= 0 && space >= 0 && H5Tequal(stored, type) > 0 && H5Sget_simple_extent_type(space) == H5S_SIMPLE &&
     H5Sget_simple_extent_ndims(space) == 1)
  {
    hsize_t dims[1] = {0};
    same = H5Sget_simple_extent_dims(space, dims, nullptr) == 1 && dims[0] == 1;
  }
  if(stored >= 0)
  {
    H5Tclose(stored);
  }
  if(space >= 0)
  {
    H5Sclose(space);
  }
  H5Aclose(attrId);
  return same;
}
} // namespace Detail
} // namespace H5Lite
