// Log lines of the mosaic engine and the export through the archive library's logger.
#include "VLN/Panoprint/PanoprintLog.h"

#include <ios>
#include <iostream>

#include "DVX/DVXLogger.h"

namespace PanoprintLog
{
void line(const std::string& text)
{
  DVXLogger::instance()->writeLine(text);
}

void ending(const std::string& text)
{
  DVXLogger::Pointer logger = DVXLogger::instance();
  logger->writeLine(text);
  // With no log file open, the logger's own output is standard output, so an unconditional copy
  // would print the line twice there.
  if (logger->isFileOpen())
  {
    std::cout << text << std::endl;
  }
}

void text(const std::string& text)
{
  DVXLogger::Pointer logger = DVXLogger::instance();
  // The raw stream is written directly here, so the lock is held until return; other writers that
  // take this mutex cannot then split the fragment.
  std::lock_guard<std::mutex> lock(logger->getMutex());
  logger->getStream() << text;
}

bool openLogFile(const std::string& path, const std::vector<DVXRunFile>& runFiles, std::string& refusal)
{
  return DVXLogger::instance()->openForRun(path, runFiles, refusal);
}

void closeLogFile()
{
  DVXLogger::instance()->close();
}
} // namespace PanoprintLog
