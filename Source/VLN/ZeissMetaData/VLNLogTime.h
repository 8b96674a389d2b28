/* Time-stamp prefix of every log and diagnostic line: "[YYYY:MM:DD hh:mm:ss] ",
 * and the same date and time as written into TIFF files. */
#ifndef VLN_ZEISSMETADATA_VLNLOGTIME_H
#define VLN_ZEISSMETADATA_VLNLOGTIME_H

#include <ctime>
#include <string>

// The stamp for the current time, in the local time of the process. Safe to call
// from several threads at once.
std::string logTime();

// The stamp for a given calendar time (local time of the process).
std::string logTime(std::time_t when);

// The stamp's inner text, "YYYY:MM:DD hh:mm:ss" in local time: also the form of
// the TIFF DateTime tag.
std::string dateTimeText(std::time_t when);

#endif
