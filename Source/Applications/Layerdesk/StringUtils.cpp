// Text of numbers for archive paths.
#include "StringUtils.h"

namespace StringUtils
{
std::string numToString(int value)
{
  return std::to_string(value);
}
} // namespace StringUtils
