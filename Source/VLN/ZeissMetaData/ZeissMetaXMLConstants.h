/* Zeiss tag names and ids as named constants, e.g. Zeiss::MetaXML::ImageWidth is
 * "ImageWidth" and Zeiss::MetaXML::ImageWidthId is 515. The tag name is also the
 * name of the HDF5 attribute that stores the tag in the archive. */
#ifndef VLN_ZEISSMETADATA_ZEISSMETAXMLCONSTANTS_H
#define VLN_ZEISSMETADATA_ZEISSMETAXMLCONSTANTS_H

#include <string>

namespace Zeiss
{
namespace MetaXML
{
#define VLN_ZEISS_TAG(name, id, type) \
  const std::string name(#name); \
  const int name##Id = id;
#include "VLN/ZeissMetaData/ZeissTagList.h"
#undef VLN_ZEISS_TAG
} // namespace MetaXML
} // namespace Zeiss

#endif
