/* Non-template helpers of the scalar attribute functions. */
#include "VLN/ZeissMetaData/H5LiteScalar.h"

namespace H5Lite
{
namespace Detail
{
herr_t objectKind(hid_t locId, const std::string& path, H5O_type_t& kind)
{
  H5O_info_t info;
  const herr_t err = H5Oget_info_by_name2(locId, path.c_str(), &info, H5O_INFO_BASIC, H5P_DEFAULT);
  if(err < 0)
  {
    return err;
  }
  if(info.type != H5O_TYPE_GROUP && info.type != H5O_TYPE_DATASET)
  {
    return -1;
  }
  kind = info.type;
  return 0;
}

hid_t openObject(hid_t locId, const std::string& path, H5O_type_t kind)
{
  if(kind == H5O_TYPE_GROUP)
  {
    return H5Gopen2(locId, path.c_str(), H5P_DEFAULT);
  }
  if(kind == H5O_TYPE_DATASET)
  {
    return H5Dopen2(locId, path.c_str(), H5P_DEFAULT);
  }
  return -1;
}

herr_t closeObject(hid_t objId, H5O_type_t kind)
{
  if(kind == H5O_TYPE_GROUP)
  {
    return H5Gclose(objId);
  }
  if(kind == H5O_TYPE_DATASET)
  {
    return H5Dclose(objId);
  }
  return -1;
}

htri_t attributeExists(hid_t objId, const std::string& name)
{
  const htri_t found = H5Aexists(objId, name.c_str());
  if(found > 0)
  {
    return 1;
  }
  return found;
}

hssize_t elementCount(hid_t attrId)
{
  const hid_t space = H5Aget_space(attrId);
  if(space < 0)
  {
    return -1;
  }
  const hssize_t n = H5Sget_simple_extent_npoints(space);
  H5Sclose(space);
  return n;
}
} // namespace Detail
} // namespace H5Lite
