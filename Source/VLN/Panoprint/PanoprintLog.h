// Log lines of the mosaic engine and the export: through the process-wide logger of the
// archive library (the open log file, else standard output).
#ifndef VLN_PANOPRINT_PANOPRINTLOG_H
#define VLN_PANOPRINT_PANOPRINTLOG_H

#include <string>
#include <vector>

struct DVXRunFile;

namespace PanoprintLog
{
// Writes text and an end of line.
void line(const std::string& text);
// Writes a line that ends a run: to the log and, when the log goes to a file, to
// standard output as well, so that the terminal hears how the run ended.
void ending(const std::string& text);
// Writes text without an end of line.
void text(const std::string& text);
// Opens the logger's file, truncating an existing one, unless it is one of the run's
// files or cannot be written (DVXLogger_Implementation::openForRun): false then, with
// the reason in refusal, and nothing opened.
bool openLogFile(const std::string& path, const std::vector<DVXRunFile>& runFiles, std::string& refusal);
void closeLogFile();
} // namespace PanoprintLog

#endif
