#include "VLN/Alignment/VLNRestartFile.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DVX/DVXFileSystemPath.h"
#include "DVX/DVXFileReader64.h"
#include "DVX/DVXFileWriter64.h"
#include "VLN/Alignment/VLNRestartRecord.h"
#include "VLN/ZeissMetaData/DVXSuiteConstants.h"

namespace
{

std::string errorText(int error)
{
  return error != 0 ? std::string(std::strerror(error)) : std::string("the write failed");
}

// The file a save replaces: the target of a symbolic link, so that the link
// stays a link.
std::string savedFile(const std::string& path)
{
  struct stat st;
  if(::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
  {
    char resolved[PATH_MAX];
    if(::realpath(path.c_str(), resolved) != nullptr)
    {
      return resolved;
    }
  }
  return path;
}

// The new file a save writes first, in the same folder (a rename does not
// cross file systems), hidden, and named short enough for any name that
// itself fits.
std::string besideName(const std::string& file)
{
  const size_t slash = file.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
  return folder + "." + name.substr(0, 200) + ".saving";
}

std::string folderOf(const std::string& file)
{
  const size_t slash = file.find_last_of('/');
  if(slash == std::string::npos)
  {
    return ".";
  }
  return slash == 0 ? std::string("/") : file.substr(0, slash);
}

// Opens and closes (and, when it made it, removes) a file the way a save
// writes one; the error number, or 0.
int tryWriting(const std::string& file, bool existing)
{
  const int fd = existing ? ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC)
                          : ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if(fd < 0)
  {
    // Made meanwhile by another check of the same name (a window's field and
    // its run both probe it): the folder takes new files, and the file is not
    // ours to remove.
    return !existing && errno == EEXIST ? 0 : errno;
  }
  ::close(fd);
  if(!existing)
  {
    ::unlink(file.c_str());
  }
  return 0;
}

} // namespace

VLNRestartFileState VLNInspectRestartFile(const std::string& path, uint64_t& bytes)
{
  bytes = DVXFileSystemPath::fileSize(path);
  if (bytes == 0) { return VLNRestartFileState::Readable; }
  const size_t head = bytes < 4 ? static_cast<size_t>(bytes) : 4;
  char tag[4] = {0, 0, 0, 0};
  std::ifstream in(path, std::ios::binary);
  in.read(tag, static_cast<std::streamsize>(head));
  const bool tagged = in && (std::memcmp(tag, DVX::Endian::LITE_STR.data(), head) == 0 ||
                             std::memcmp(tag, DVX::Endian::BIGE_STR.data(), head) == 0);
  if (tagged) { return VLNRestartFileState::Readable; }
  return head < 4 ? VLNRestartFileState::TooShort : VLNRestartFileState::NoTag;
}

std::string VLNRestartFileDamaged(const std::string& path, VLNRestartFileState state, uint64_t bytes)
{
  std::ostringstream s;
  s << "Error: restart file '" << path << "' is damaged (" << bytes << " bytes"
    << (state == VLNRestartFileState::NoTag ? ", no LITE or BIGE tag" : "") << "); remove it to start afresh";
  return s.str();
}

bool VLNRestartValueMatches(double stored, double now)
{
  if (std::isnan(stored) || std::isnan(now)) { return std::isnan(stored) && std::isnan(now); }
  if (stored == now) { return true; }
  if (std::isinf(stored) || std::isinf(now)) { return false; }
  // Two roundings of one value to a float lie at most one float step apart;
  // below 2^23 an integer (a pixel count) must be equal.
  const double scale = std::max(std::fabs(stored), std::fabs(now));
  return std::fabs(stored - now) <= static_cast<double>(FLT_EPSILON) * scale;
}

bool VLNRestartValuesMatch(const std::vector<VLNRestartValue>& values, std::string& difference)
{
  for (const VLNRestartValue& v : values)
  {
    if (VLNRestartValueMatches(v.stored, v.now)) { continue; }
    const std::pair<std::string, std::string> texts = VLNNumbersApart(v.stored, v.now);
    difference = v.name + ": " + texts.first + " in the restart file, " + texts.second + " in the archive";
    return false;
  }
  return true;
}

std::vector<VLNRestartValue> VLNRestartPairPositions(const std::string& what, const double storedFixed[2],
                                                     const double nowFixed[2], const double storedMoving[2],
                                                     const double nowMoving[2])
{
  return {{"fixed " + what + " x", storedFixed[0], nowFixed[0]},
          {"fixed " + what + " y", storedFixed[1], nowFixed[1]},
          {"moving " + what + " x", storedMoving[0], nowMoving[0]},
          {"moving " + what + " y", storedMoving[1], nowMoving[1]}};
}

std::string VLNRestartRecordRefusal(const std::string& path, const std::string& pair,
                                    const std::vector<VLNRestartValue>& values)
{
  std::string difference;
  return VLNRestartValuesMatch(values, difference) ? std::string() : VLNRestartFileRefusal(path, pair, difference);
}

std::string VLNRestartFileRefusal(const std::string& path, const std::string& pair,
                                  const std::string& difference)
{
  return "Error: the restart file '" + path + "' was made for another archive or other positions (" + pair +
         " differs, " + difference + "); remove or rename it to start afresh";
}

std::string VLNRestartFileUnwritable(const std::string& path)
{
  if(path.empty())
  {
    return std::string();
  }
  const std::string file = savedFile(path);
  int error = 0;
  struct stat st;
  const bool exists = ::stat(file.c_str(), &st) == 0;
  if(exists && S_ISDIR(st.st_mode))
  {
    error = EISDIR;
  }
  // The name itself, and the file beside it that every save writes first.
  if(error == 0)
  {
    error = tryWriting(file, exists);
  }
  if(error == 0)
  {
    const std::string beside = besideName(file);
    const bool leftOver = ::stat(beside.c_str(), &st) == 0;
    error = leftOver ? tryWriting(beside, true) : tryWriting(beside, false);
  }
  if(error == 0)
  {
    return std::string();
  }
  return VLNRestartFileCannotBeWritten(path, errorText(error));
}

std::string VLNRestartFileCannotBeWritten(const std::string& path, const std::string& why)
{
  return "Error: the restart file '" + path + "' cannot be written (" + why +
         "); name a file in a folder that can be written";
}

std::string VLNRestartSaveFile(const std::string& path)
{
  return besideName(savedFile(path));
}

bool VLNReplaceFile(const std::string& path, const std::function<bool(DVXFileWriter64&)>& write, std::string& why)
{
  const std::string file = savedFile(path);
  const std::string beside = besideName(file);
  auto fail = [&](int error) {
    why = errorText(error);
    std::remove(beside.c_str());
    return false;
  };
  {
    DVXFileWriter64 writer(beside);
    errno = 0;
    if(!writer.initWriter())
    {
      return fail(errno);
    }
    errno = 0;
    const bool written = write(writer);
    std::ofstream& out = writer.getOutputStream();
    out.flush();
    int error = errno;
    if(!written || !out.good())
    {
      return fail(error);
    }
    errno = 0;
    out.close(); // what is still buffered is written here
    error = errno;
    if(out.fail())
    {
      return fail(error);
    }
  }
  // On the disk before it takes the old file's place: a crash after the
  // rename must not leave an empty file there.
  const int fd = ::open(beside.c_str(), O_RDONLY | O_CLOEXEC);
  if(fd < 0)
  {
    return fail(errno);
  }
  if(::fsync(fd) != 0)
  {
    const int error = errno;
    ::close(fd);
    return fail(error);
  }
  ::close(fd);
  struct stat st;
  if(::stat(file.c_str(), &st) == 0)
  {
    ::chmod(beside.c_str(), st.st_mode & 07777); // the file keeps its permissions
  }
  if(std::rename(beside.c_str(), file.c_str()) != 0)
  {
    return fail(errno);
  }
  // The rename itself on the disk; a folder that cannot be synced still holds it.
  const int folder = ::open(folderOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if(folder >= 0)
  {
    ::fsync(folder);
    ::close(folder);
  }
  return true;
}

std::pair<std::string, std::string> VLNNumbersApart(double a, double b)
{
  auto text = [](double v, int digits) {
    std::ostringstream s;
    s.precision(digits);
    s << v;
    return s.str();
  };
  // 17 significant digits tell any two doubles apart.
  int digits = 6;
  while(digits < 17 && a != b && text(a, digits) == text(b, digits))
  {
    ++digits;
  }
  return {text(a, digits), text(b, digits)};
}

uint64_t VLNRestartWholeRecords(uint64_t bytes, uint64_t recordSize)
{
  return bytes <= 4 || recordSize == 0 ? 0 : (bytes - 4) / recordSize;
}

bool VLNRestartFileCutShort(uint64_t bytes, uint64_t recordSize)
{
  return bytes > 0 && (bytes < 4 || (recordSize > 0 && (bytes - 4) % recordSize != 0));
}

std::string VLNRestartFileCutShortLine(const std::string& path, uint64_t bytes, uint64_t wholeRecords)
{
  std::ostringstream s;
  s << "The restart file '" << path << "' is cut short (" << bytes << " bytes): it holds " << wholeRecords
    << (wholeRecords == 1 ? " whole record" : " whole records")
    << "; the pairs it does not hold whole are aligned again";
  return s.str();
}

bool VLNReadRestartRecords(const std::string& path, size_t recordSize,
                           const std::function<void(const char* record, bool swap)>& take)
{
  DVXFileReader64 reader(path);
  if(!reader.initReader())
  {
    return false;
  }
  std::istream& in = reader.getInputStream();
  char tag[4] = {0, 0, 0, 0};
  in.read(tag, 4);
  if(in.gcount() != 4 || recordSize == 0)
  {
    return true; // empty, or cut inside its tag: no record
  }
  const bool swap = std::memcmp(tag, DVX::Endian::LITE_STR.data(), 4) != 0;
  const uint64_t records = VLNRestartWholeRecords(DVXFileSystemPath::fileSize(path), recordSize);
  std::string bytes(recordSize, '\0');
  for(uint64_t k = 0; k < records; ++k)
  {
    in.read(&bytes[0], static_cast<std::streamsize>(recordSize));
    if(in.gcount() != static_cast<std::streamsize>(recordSize))
    {
      break; // the file shrank while it was read
    }
    take(bytes.data(), swap);
  }
  return true;
}
