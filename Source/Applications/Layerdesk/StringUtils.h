// Text of numbers for the archive paths the alignment window builds.
#ifndef VLN_LAYERDESK_STRINGUTILS_H
#define VLN_LAYERDESK_STRINGUTILS_H

#include <string>

namespace StringUtils
{
// Decimal, a leading minus for negative numbers, no padding (as a stream prints an int).
std::string numToString(int value);
} // namespace StringUtils

#endif
