// Local-time prefix of the library's diagnostic lines.
#include "DVX/DVXTimeStamp.h"

#include <ctime>
#include <iomanip>
#include <sstream>

namespace DVXTimeStamp
{
std::string now()
{
  std::time_t t = std::time(nullptr);
  std::tm local{};
  // Fills the caller's own struct, so threads share no buffer.
  localtime_r(&t, &local);
  std::ostringstream s;
  s.fill('0');
  // tm_year counts from 1900 and tm_mon from 0: 124 and 0 print as 2024 and 01. setw() holds for
  // one item only.
  s << "[" << std::setw(4) << (local.tm_year + 1900) << ":" << std::setw(2) << (local.tm_mon + 1) << ":"
    << std::setw(2) << local.tm_mday << " " << std::setw(2) << local.tm_hour << ":" << std::setw(2) << local.tm_min
    << ":" << std::setw(2) << local.tm_sec << "] ";
  return s.str();
}
} // namespace DVXTimeStamp
