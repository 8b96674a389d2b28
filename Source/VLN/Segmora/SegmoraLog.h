// Log output of the segmentation program: one line to the process-wide
// logger's open log file, else to standard output.
#pragma once

#include <string>

void segmoraLogLine(const std::string& text);
