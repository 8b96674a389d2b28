// Path helpers on std::filesystem; every call catches the library's errors.
#include "DVX/DVXFileSystemPath.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

// Answers questions about files and takes path strings apart. The functions for names, extensions,
// parents and parts work on the text alone, with "/" as separator, and do not look at the disk.
// The others ask the system and report trouble through their result: false, 0, a shorter list or
// an error text. Resolving a path also works for a file that has yet to be made, and both the
// same-file test and the check for writability build on that.
bool DVXFileSystemPath::exists(const std::string& path)
{
  if(path.empty())
  {
    return false;
  }
  std::error_code ec;
  return fs::exists(fs::path(path), ec);
}

bool DVXFileSystemPath::isDirectory(const std::string& path)
{
  if(path.empty())
  {
    return false;
  }
  std::error_code ec;
  return fs::is_directory(fs::path(path), ec);
}

bool DVXFileSystemPath::isFile(const std::string& path)
{
  if(path.empty())
  {
    return false;
  }
  std::error_code ec;
  return fs::is_regular_file(fs::path(path), ec);
}

uint64_t DVXFileSystemPath::fileSize(const std::string& path)
{
  // Folders and missing files answer 0, so 0 alone does not tell an empty file from none.
  if(!isFile(path))
  {
    return 0;
  }
  std::error_code ec;
  uintmax_t size = fs::file_size(fs::path(path), ec);
  if(ec)
  {
    return 0;
  }
  return static_cast<uint64_t>(size);
}

std::string DVXFileSystemPath::filename(const std::string& path)
{
  size_t pos = path.find_last_of('/');
  if(pos == std::string::npos)
  {
    return path;
  }
  // A path ending in "/" gives an empty name.
  return path.substr(pos + 1);
}

std::string DVXFileSystemPath::extension(const std::string& path)
{
  // Taking the name first keeps a dot in a folder from counting: "run.1/data" has no extension.
  // "x.tar.gz" gives "gz", without the dot.
  const std::string name = filename(path);
  size_t pos = name.find_last_of('.');
  if(pos == std::string::npos)
  {
    return std::string();
  }
  return name.substr(pos + 1);
}

std::string DVXFileSystemPath::fileNameWithOutExtension(const std::string& path)
{
  const std::string name = filename(path);
  size_t pos = name.find_last_of('.');
  if(pos == std::string::npos)
  {
    return name;
  }
  // Only the last extension goes: "x.tar.gz" gives "x.tar", and ".rc" gives an empty string.
  return name.substr(0, pos);
}

std::string DVXFileSystemPath::parentPath(const std::string& path)
{
  size_t pos = path.find_last_of('/');
  if(pos == std::string::npos)
  {
    // A bare name lies in the current folder; "." can be handed to system calls, which an empty
    // string cannot.
    return ".";
  }
  // Drop repeated separators before the name ("a//b" -> "a"), but keep the root.
  size_t end = path.find_last_not_of('/', pos);
  if(end == std::string::npos)
  {
    return "/";
  }
  // A trailing "/" counts as a separator before an empty name, so "a/b/" gives "a/b", not "a".
  return path.substr(0, end + 1);
}

std::string DVXFileSystemPath::toNativeSeparators(const std::string& path)
{
  return path;
}

std::string DVXFileSystemPath::getSeparator()
{
  return "/";
}

std::vector<std::string> DVXFileSystemPath::entryList(const std::string& directory)
{
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(fs::path(directory), ec);
  if(ec)
  {
    // A folder that is missing or cannot be read looks the same to the caller as an empty one.
    return names;
  }
  for(fs::directory_iterator end; it != end; it.increment(ec))
  {
    if(ec)
    {
      break;
    }
    names.push_back(it->path().filename().string());
  }
  // std::string compares char_traits<char>, i.e. unsigned bytes: byte order.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> DVXFileSystemPath::splitNames(const std::string& path)
{
  std::vector<std::string> parts;
  size_t pos = 0;
  while(pos <= path.size())
  {
    size_t next = path.find('/', pos);
    if(next == std::string::npos)
    {
      next = path.size();
    }
    if(next > pos)
    {
      parts.push_back(path.substr(pos, next - pos));
    }
    // After the last part pos becomes size + 1, which ends the loop. "/a//b/" gives "a" and "b",
    // since a part is kept only when next lies beyond pos.
    pos = next + 1;
  }
  return parts;
}

std::string DVXFileSystemPath::resolvedPath(const std::string& path)
{
  if(path.empty())
  {
    return path;
  }
  fs::path current(path);
  // As many links as the system itself follows before it gives up (ELOOP).
  for(int hops = 0; hops < 40; ++hops)
  {
    std::error_code ec;
    // Succeeds only when the whole path exists, with every link in it followed; then the work is
    // done.
    const fs::path real = fs::canonical(current, ec);
    if(!ec)
    {
      return real.string();
    }
    // A link that leads nowhere yet: opening it makes the file it names.
    if(!fs::is_symlink(fs::symlink_status(current, ec)) || ec)
    {
      // Not a link, so usually a plain name not made yet; the code after the loop resolves the
      // folders before it.
      break;
    }
    const fs::path target = fs::read_symlink(current, ec);
    if(ec)
    {
      break;
    }
    // A relative target counts from the folder of the link, not from the working directory:
    // "out/last" pointing to "run1" becomes "out/run1".
    current = target.is_absolute() ? target : current.parent_path() / target;
  }
  std::error_code ec;
  // Made absolute first, because weakly_canonical can leave a relative path relative when its
  // first part does not exist, and sameFile compares the resulting strings.
  const fs::path absolute = fs::absolute(current, ec);
  if(ec)
  {
    return current.lexically_normal().string();
  }
  const fs::path weak = fs::weakly_canonical(absolute, ec);
  return (ec ? absolute.lexically_normal() : weak).string();
}

bool DVXFileSystemPath::sameFile(const std::string& a, const std::string& b)
{
  if(a.empty() || b.empty())
  {
    return false;
  }
  struct stat sa;
  struct stat sb;
  // stat follows links, so a link and its target count as one file.
  const bool aExists = ::stat(a.c_str(), &sa) == 0;
  const bool bExists = ::stat(b.c_str(), &sb) == 0;
  if(aExists && bExists)
  {
    // Inode numbers are unique only within one device, so both must match. Hard links to one file
    // compare as the same.
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  }
  if(aExists != bExists)
  {
    return false;
  }
  // With neither file there, spellings are compared after resolving, so "out" and "./out" are
  // recognised as one future file.
  return resolvedPath(a) == resolvedPath(b);
}

std::string DVXFileSystemPath::whyNotWritable(const std::string& path)
{
  if(path.empty())
  {
    // An empty path gets the text the system gives when asked to open one.
    return std::strerror(ENOENT);
  }
  struct stat st;
  if(::stat(path.c_str(), &st) == 0)
  {
    if(S_ISDIR(st.st_mode))
    {
      return std::strerror(EISDIR);
    }
    // An empty answer means writable. The file is not opened, so its contents stay untouched.
    return ::access(path.c_str(), W_OK) == 0 ? std::string() : std::string(std::strerror(errno));
  }
  // Only a missing file goes on to the folder check; another error, such as a folder that may not
  // be searched, is itself the reason.
  if(errno != ENOENT)
  {
    return std::strerror(errno);
  }
  // A new file, made in the folder it resolves to (a link's target's).
  const std::string folder = parentPath(resolvedPath(path));
  if(::stat(folder.c_str(), &st) != 0)
  {
    return std::strerror(errno);
  }
  if(!S_ISDIR(st.st_mode))
  {
    return std::strerror(ENOTDIR);
  }
  // Making a file needs both write and search permission on its folder.
  return ::access(folder.c_str(), W_OK | X_OK) == 0 ? std::string() : std::string(std::strerror(errno));
}
