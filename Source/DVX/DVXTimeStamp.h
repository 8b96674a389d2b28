// The "[yyyy:MM:dd hh:mm:ss] " local-time prefix of the library's own
// diagnostic lines (thread-safe conversion).
#pragma once

#include <string>

namespace DVXTimeStamp
{
std::string now();
}
