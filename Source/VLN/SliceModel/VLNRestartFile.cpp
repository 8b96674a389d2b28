/*
 * Decides whether an existing restart file can be used, in two steps. Its size and first bytes
 * show whether it can be a table at all; then stored values are compared with the archive's,
 * stopping at the first mismatch, whose description goes into the refusal line.
 */
#include "VLN/SliceModel/VLNRestartFile.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "DVX/DVXFileSystemPath.h"

VLNRestartFileState VLNInspectRestartFile(const std::string& path, uint64_t& bytes)
{
  bytes = DVXFileSystemPath::fileSize(path);
  if (bytes == 0) { return VLNRestartFileState::Readable; }
  const size_t head = bytes < 4 ? static_cast<size_t>(bytes) : 4;
  char tag[4] = {0, 0, 0, 0};
  std::ifstream in(path, std::ios::binary);
  in.read(tag, static_cast<std::streamsize>(head));
  // Only the bytes present are compared: a 2-byte "LI" counts as Readable, "LX" as TooShort. A
  // failed read counts as untagged.
  const bool tagged = in && (std::memcmp(tag, "LITE", head) == 0 || std::memcmp(tag, "BIGE", head) == 0);
  if (tagged) { return VLNRestartFileState::Readable; }
  return head < 4 ? VLNRestartFileState::TooShort : VLNRestartFileState::NoTag;
}

bool VLNRestartValueMatches(double stored, double now)
{
  if (std::isnan(stored) || std::isnan(now)) { return std::isnan(stored) && std::isnan(now); }
  if (stored == now) { return true; }
  // Equal infinities have matched above. Without this line an infinite scale would let infinity
  // match any number.
  if (std::isinf(stored) || std::isinf(now)) { return false; }
  // Two roundings of one value to a float lie at most one float step apart;
  // below 2^23 an integer (a pixel count) must be equal.
  const double scale = std::max(std::fabs(stored), std::fabs(now));
  // At 100000 the allowance is about 0.012.
  return std::fabs(stored - now) <= static_cast<double>(FLT_EPSILON) * scale;
}

// An empty list matches, and difference is written only on a mismatch.
bool VLNRestartValuesMatch(const std::vector<VLNRestartValue>& values, std::string& difference)
{
  for (const VLNRestartValue& v : values)
  {
    if (VLNRestartValueMatches(v.stored, v.now)) { continue; }
    std::ostringstream s;
    // Nine digits tell any two 32-bit floats apart.
    s.precision(9);
    s << v.name << ": " << v.stored << " in the restart file, " << v.now << " in the archive";
    difference = s.str();
    return false;
  }
  return true;
}

std::string VLNRestartFileRefusal(const std::string& path, const std::string& pair,
                                  const std::string& difference)
{
  return "Error: the restart file '" + path + "' was made for another archive or other positions (" + pair +
         " differs, " + difference + "); remove or rename it to start afresh";
}
