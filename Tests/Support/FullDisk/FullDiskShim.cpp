// Test tooling, never part of a program of the suite: makes one file behave as
// if it lay alone on a small disk that fills up. Loaded into a program under
// test with LD_PRELOAD (libvln-full-disk.so), or linked into a test executable
// (the object library VLNFullDiskShim), it stands in front of the C library's
// open, write, pwrite, ftruncate and fstatvfs. While VLN_TEST_FULL_DISK_FILE names a file
// and VLN_TEST_FULL_DISK_BYTES a size, the file may occupy that many bytes in
// pages of 4096, as a tmpfs counts them: a write that needs a page more is
// refused with ENOSPC after writing what fits, overwriting pages already held
// costs nothing, ftruncate gives pages back, and fstatvfs tells the room left. Every other file, and every
// file while the variables are unset, is written as usual.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace
{
const int64_t PageBytes = 4096;

using OpenFn = int (*)(const char*, int, ...);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using PwriteFn = ssize_t (*)(int, const void*, size_t, off_t);
using FtruncateFn = int (*)(int, off_t);
using FstatvfsFn = int (*)(int, struct statvfs*);

template <typename Fn>
Fn next(const char* name)
{
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

struct Disk
{
  std::mutex mutex;
  std::string file;            // the path the pages belong to
  std::set<int64_t> pages;     // pages of that file that hold data
};

Disk& disk()
{
  static Disk* d = new Disk; // never destroyed: writes may come during exit
  return *d;
}

// The watched path and its room; false while the variables are unset.
bool watched(std::string& path, int64_t& capacityPages)
{
  const char* file = std::getenv("VLN_TEST_FULL_DISK_FILE");
  const char* bytes = std::getenv("VLN_TEST_FULL_DISK_BYTES");
  if(file == nullptr || bytes == nullptr || *file == '\0')
  {
    return false;
  }
  path = file;
  capacityPages = std::strtoll(bytes, nullptr, 10) / PageBytes;
  return true;
}

bool isWatchedDescriptor(int fd, const std::string& path)
{
  char link[64];
  std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t n = readlink(link, target, sizeof(target) - 1);
  if(n <= 0)
  {
    return false;
  }
  target[n] = '\0';
  const std::string name(target);
  return name == path || name == path + " (deleted)";
}

// The pages of the watched file, emptied when it belongs to another path.
std::set<int64_t>& pagesOf(Disk& d, const std::string& path)
{
  if(d.file != path)
  {
    d.file = path;
    d.pages.clear();
  }
  return d.pages;
}

// How many of the bytes [offset, offset + count) fit; sets errno and returns
// 0 when not one does.
size_t roomFor(int fd, off_t offset, size_t count, bool& refuse)
{
  refuse = false;
  std::string path;
  int64_t capacity = 0;
  if(count == 0 || !watched(path, capacity) || !isWatchedDescriptor(fd, path))
  {
    return count;
  }
  Disk& d = disk();
  std::lock_guard<std::mutex> lock(d.mutex);
  std::set<int64_t>& pages = pagesOf(d, path);
  size_t fits = 0;
  while(fits < count)
  {
    const int64_t at = int64_t(offset) + int64_t(fits);
    const int64_t page = at / PageBytes;
    if(pages.count(page) == 0)
    {
      if(int64_t(pages.size()) >= capacity)
      {
        break;
      }
      pages.insert(page);
    }
    const int64_t pageEnd = (page + 1) * PageBytes;
    fits += size_t(std::min<int64_t>(pageEnd - at, int64_t(count - fits)));
  }
  if(fits == 0)
  {
    refuse = true;
  }
  return fits;
}
} // namespace

extern "C" {

int open(const char* path, int flags, ...)
{
  static OpenFn real = next<OpenFn>("open");
  mode_t mode = 0;
  if((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE)
  {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  std::string watchedPath;
  int64_t capacity = 0;
  // A file made anew holds no pages yet.
  if((flags & (O_TRUNC | O_CREAT)) != 0 && watched(watchedPath, capacity) && watchedPath == path)
  {
    Disk& d = disk();
    std::lock_guard<std::mutex> lock(d.mutex);
    pagesOf(d, watchedPath).clear();
  }
  return real(path, flags, mode);
}

ssize_t write(int fd, const void* buffer, size_t count)
{
  static WriteFn real = next<WriteFn>("write");
  bool refuse = false;
  size_t fits = count;
  std::string path;
  int64_t capacity = 0;
  if(watched(path, capacity))
  {
    const off_t at = lseek(fd, 0, SEEK_CUR);
    fits = at < 0 ? count : roomFor(fd, at, count, refuse);
  }
  if(refuse)
  {
    errno = ENOSPC;
    return -1;
  }
  return real(fd, buffer, fits);
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset)
{
  static PwriteFn real = next<PwriteFn>("pwrite");
  bool refuse = false;
  const size_t fits = roomFor(fd, offset, count, refuse);
  if(refuse)
  {
    errno = ENOSPC;
    return -1;
  }
  return real(fd, buffer, fits, offset);
}

int ftruncate(int fd, off_t length)
{
  static FtruncateFn real = next<FtruncateFn>("ftruncate");
  const int result = real(fd, length);
  std::string path;
  int64_t capacity = 0;
  if(result == 0 && watched(path, capacity) && isWatchedDescriptor(fd, path))
  {
    Disk& d = disk();
    std::lock_guard<std::mutex> lock(d.mutex);
    std::set<int64_t>& pages = pagesOf(d, path);
    // A cut gives back the pages past the new end; a longer file takes none.
    pages.erase(pages.lower_bound((int64_t(length) + PageBytes - 1) / PageBytes), pages.end());
  }
  return result;
}

int fstatvfs(int fd, struct statvfs* out)
{
  static FstatvfsFn real = next<FstatvfsFn>("fstatvfs");
  const int result = real(fd, out);
  std::string path;
  int64_t capacity = 0;
  if(result == 0 && watched(path, capacity) && isWatchedDescriptor(fd, path))
  {
    Disk& d = disk();
    std::lock_guard<std::mutex> lock(d.mutex);
    const int64_t room = std::max<int64_t>(0, capacity - int64_t(pagesOf(d, path).size())) * PageBytes;
    out->f_bfree = out->f_bavail = static_cast<fsblkcnt_t>(room / int64_t(out->f_frsize > 0 ? out->f_frsize : 1));
  }
  return result;
}

} // extern "C"
