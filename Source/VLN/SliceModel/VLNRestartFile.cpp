#include "VLN/SliceModel/VLNRestartFile.h"

#include <cstring>
#include <fstream>

#include "DVX/DVXFileSystemPath.h"

VLNRestartFileState VLNInspectRestartFile(const std::string& path, uint64_t& bytes)
{
  bytes = DVXFileSystemPath::fileSize(path);
  if (bytes == 0) { return VLNRestartFileState::Readable; }
  if (bytes < 4) { return VLNRestartFileState::TooShort; }
  char tag[4] = {0, 0, 0, 0};
  std::ifstream in(path, std::ios::binary);
  in.read(tag, 4);
  if (!in || (std::memcmp(tag, "LITE", 4) != 0 && std::memcmp(tag, "BIGE", 4) != 0))
  {
    return VLNRestartFileState::NoTag;
  }
  return VLNRestartFileState::Readable;
}
