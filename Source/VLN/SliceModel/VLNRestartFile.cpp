#include "VLN/SliceModel/VLNRestartFile.h"

#include <cstring>
#include <fstream>

#include "DVX/DVXFileSystemPath.h"

VLNRestartFileState VLNInspectRestartFile(const std::string& path, uint64_t& bytes)
{
  bytes = DVXFileSystemPath::fileSize(path);
  if (bytes == 0) { return VLNRestartFileState::Readable; }
  const size_t head = bytes < 4 ? static_cast<size_t>(bytes) : 4;
  char tag[4] = {0, 0, 0, 0};
  std::ifstream in(path, std::ios::binary);
  in.read(tag, static_cast<std::streamsize>(head));
  const bool tagged = in && (std::memcmp(tag, "LITE", head) == 0 || std::memcmp(tag, "BIGE", head) == 0);
  if (tagged) { return VLNRestartFileState::Readable; }
  return head < 4 ? VLNRestartFileState::TooShort : VLNRestartFileState::NoTag;
}
