// Log output of the segmentation program.
#include "VLN/Segmora/SegmoraLog.h"

#include "DVX/DVXLogger.h"

void segmoraLogLine(const std::string& text)
{
  DVXLogger::instance()->writeLine(text);
}
