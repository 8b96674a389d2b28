/* Time stamps of log lines and TIFF files. */
#include "VLN/ZeissMetaData/VLNLogTime.h"

#include <iomanip>
#include <sstream>

std::string dateTimeText(std::time_t when)
{
  std::tm local{};
  // localtime_r: worker threads stamp their lines concurrently.
  localtime_r(&when, &local);
  std::ostringstream ss;
  ss.fill('0');
  ss << std::setw(4) << (local.tm_year + 1900) << ":" << std::setw(2) << (local.tm_mon + 1) << ":" << std::setw(2)
     << local.tm_mday << " " << std::setw(2) << local.tm_hour << ":" << std::setw(2) << local.tm_min << ":" << std::setw(2)
     << local.tm_sec;
  return ss.str();
}

std::string logTime(std::time_t when)
{
  return "[" + dateTimeText(when) + "] ";
}

std::string logTime()
{
  return logTime(std::time(nullptr));
}
