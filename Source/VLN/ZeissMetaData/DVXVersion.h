/* Version of the archive library; the mosaic TIFF writer puts it in its software tag. */
#ifndef VLN_ZEISSMETADATA_DVXVERSION_H
#define VLN_ZEISSMETADATA_DVXVERSION_H

#include <string>

namespace DVX
{
namespace Version
{
const std::string DVXVersion("2009.09.02");
const std::string DVXVersionMajor("2009");
const std::string DVXVersionMinor("09");
const std::string DVXVersionPatch("02");
} // namespace Version
} // namespace DVX

#endif
