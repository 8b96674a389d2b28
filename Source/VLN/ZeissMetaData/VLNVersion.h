/* Version of the suite, printed in the banners of the programs. */
#ifndef VLN_ZEISSMETADATA_VLNVERSION_H
#define VLN_ZEISSMETADATA_VLNVERSION_H

#include <string>

namespace VLN
{
namespace Version
{
const std::string Complete("2009.09.08");
const std::string Major("2009");
const std::string Minor("09");
const std::string Patch("08");
} // namespace Version
} // namespace VLN

#endif
