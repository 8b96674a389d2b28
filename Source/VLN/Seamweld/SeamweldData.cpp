// Tile-pair record and the restart table of the tile alignment.
#include "VLN/Seamweld/SeamweldData.h"

#include "DVX/DVXFileReader64.h"
#include "DVX/DVXFileWriter64.h"
#include "DVX/DVXLogger.h"
#include "VLN/Alignment/VLNRestartRecord.h"
#include "VLN/ZeissMetaData/VLNLogTime.h"

// Assigning a default-constructed record resets the inherited pair fields and spacingY together,
// so a member added later is covered as long as it has a default initializer.
int SeamweldData::initValues()
{
  *this = SeamweldData();
  return 0;
}

int SeamweldData::writeToFile(DVXFileWriter64& writer)
{
  return VLNWriteRecord(writer.getOutputStream(), *this);
}

int SeamweldData::readFromFile(DVXFileReader64& reader, bool swap)
{
  return VLNReadRecord(reader.getInputStream(), *this, RecordSize, swap);
}

void SeamweldTableForm::say(const std::string& line)
{
  // The time is prefixed here, so callers pass the bare text.
  DVXLogger::instance()->writeLine(logTime() + line);
}
