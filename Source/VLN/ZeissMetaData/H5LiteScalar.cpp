/* Non-template helpers of the scalar attribute functions. */
#include "VLN/ZeissMetaData/H5LiteScalar.h"

namespace H5Lite
{
namespace Detail
{
herr_t objectKind(hid_t locId, const std::string& path, int& kind)
{
  H5O_info_t info;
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
  return -1;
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
