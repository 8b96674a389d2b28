/* Time-stamp prefix of every log and diagnostic line: "[YYYY:MM:DD hh:mm:ss] ". */
#ifndef VLN_ZEISSMETADATA_VLNLOGTIME_H
#define VLN_ZEISSMETADATA_VLNLOGTIME_H

#include <ctime>
#include <string>

// The stamp for the current time, in the local time of the process. Safe to call
// from several threads at once.
std::string logTime();

// The stamp for a given calendar time (local time of the process).
std::string logTime(std::time_t when);

#endif
