// Log lines of the mosaic engine and the export: through the process-wide logger of the
// archive library (the open log file, else standard output).
#ifndef VLN_PANOPRINT_PANOPRINTLOG_H
#define VLN_PANOPRINT_PANOPRINTLOG_H

#include <string>

namespace PanoprintLog
{
// Writes text and an end of line.
void line(const std::string& text);
// Writes a line that ends a run: to the log and, when the log goes to a file, to
// standard output as well, so that the terminal hears how the run ended.
void ending(const std::string& text);
// Writes text without an end of line.
void text(const std::string& text);
// Opens the logger's file, truncating an existing one; false when it cannot be opened.
bool openLogFile(const std::string& path);
void closeLogFile();
} // namespace PanoprintLog

#endif
