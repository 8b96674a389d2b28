// Test tooling, never part of a program of the suite: a disk that fills up.
// Preloaded into a program under test (LD_PRELOAD, libvln-full-disk.so) or
// linked into a test executable (the object library VLNFullDiskInProcess), it
// stands in front of the C library's writes, block reservations (fallocate),
// truncations, removals, renames and file system queries. Driven by the environment (see FullDisk.h):
//
//   VLN_TEST_FULL_DISK_PATH   a folder (every file below it) or one file: what
//                             lies on the disk
//   VLN_TEST_FULL_DISK_ROOM   the bytes the disk has free, in whole pages of
//                             4096 as a tmpfs counts them (default 0)
//   VLN_TEST_FULL_DISK_COPY_ON_WRITE
//                             "1": a write needs a free page for every page
//                             it touches, also one the file holds already, as
//                             on a copy-on-write file system (the old page is
//                             given back after it)
//   VLN_TEST_FULL_DISK_HIDE_ROOM
//                             "1": fstatvfs and statvfs tell the room of the
//                             real file system, not this disk's, as a disk
//                             does that another program fills after a
//                             program asked
//
// As on a tmpfs, a write takes a page for each page of its file it is the
// first to fill; rewriting a page the file holds costs nothing (but see copy
// on write); a cut file (ftruncate, O_TRUNC) gives back the pages past its
// end, a removed file, or one renamed over, all of its pages. What a file held
// before the program first wrote to it counts as full pages up to its size. A
// write that finds fewer pages free than it needs writes what fits and says
// so (a short write), as the kernel does; one for which not a byte fits fails
// with ENOSPC. A reservation (fallocate) takes the pages of its range the file
// does not hold, all of them or, with ENOSPC, none (on copy on write too: a
// page the file holds is still copied when it is written). fstatvfs and
// statvfs on the disk tell the room left (unless it is hidden). Changing
// the room in the environment sets the room anew. Every other file, and every
// file while the path is unset, is written as usual.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace
{
const int64_t PageBytes = 4096;

// The next definition of a function after this one: the C library's, or a
// sanitizer's wrapper of it.
template <typename Fn>
Fn next(const char* name)
{
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// The pages one file holds: all below `dense`, and those in `pages`.
struct Held
{
  int64_t dense = 0;
  std::set<int64_t> pages;

  bool holds(int64_t page) const { return page < dense || pages.count(page) != 0; }
  int64_t count() const { return dense + int64_t(pages.size()); }
  // Gives back the pages from `from` on; how many there were.
  int64_t dropFrom(int64_t from)
  {
    int64_t dropped = 0;
    if(dense > from)
    {
      dropped += dense - from;
      dense = from;
    }
    auto at = pages.lower_bound(from);
    dropped += int64_t(std::distance(at, pages.end()));
    pages.erase(at, pages.end());
    return dropped;
  }
};

struct Disk
{
  std::string settings; // the environment the state below was made from
  std::string path;     // canonical
  int64_t room = 0;     // free pages
  bool copyOnWrite = false;
  bool hideRoom = false;
  std::map<std::pair<dev_t, ino_t>, Held> files;
};

// Recursive: whatever the C library or a sanitizer writes while a write is
// accounted for (an error report) passes through here again.
pthread_mutex_t g_Lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

struct Locked
{
  Locked() { pthread_mutex_lock(&g_Lock); }
  ~Locked() { pthread_mutex_unlock(&g_Lock); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
};

Disk& disk()
{
  static Disk* d = new Disk; // never destroyed: writes may come during exit
  return *d;
}

bool active()
{
  const char* path = std::getenv("VLN_TEST_FULL_DISK_PATH");
  return path != nullptr && *path != '\0';
}

// A path made absolute and free of links; for a file not there yet, its
// folder's canonical path and its name.
std::string canonical(const std::string& path)
{
  char resolved[PATH_MAX];
  if(realpath(path.c_str(), resolved) != nullptr)
  {
    return resolved;
  }
  const std::string::size_type slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if(realpath(folder.c_str(), resolved) != nullptr)
  {
    const std::string base(resolved);
    return base + (base.size() > 1 ? "/" : "") + name;
  }
  return path;
}

// The disk as the environment now describes it (under the lock).
Disk& current()
{
  Disk& d = disk();
  const char* path = std::getenv("VLN_TEST_FULL_DISK_PATH");
  const char* room = std::getenv("VLN_TEST_FULL_DISK_ROOM");
  const char* cow = std::getenv("VLN_TEST_FULL_DISK_COPY_ON_WRITE");
  const char* hide = std::getenv("VLN_TEST_FULL_DISK_HIDE_ROOM");
  const std::string p = path != nullptr ? path : "";
  const std::string r = room != nullptr ? room : "0";
  const std::string c = cow != nullptr ? cow : "";
  const std::string h = hide != nullptr ? hide : "";
  const std::string settings = p + '\n' + r + '\n' + c + '\n' + h;
  if(settings != d.settings)
  {
    const std::string canonicalPath = canonical(p);
    if(canonicalPath != d.path)
    {
      d.files.clear();
    }
    d.settings = settings;
    d.path = canonicalPath;
    d.room = std::max<long long>(0, std::strtoll(r.c_str(), nullptr, 10)) / PageBytes;
    d.copyOnWrite = c == "1";
    d.hideRoom = h == "1";
  }
  return d;
}

bool onDisk(const Disk& d, const std::string& canonicalPath)
{
  return !d.path.empty() &&
         (canonicalPath == d.path || (canonicalPath.compare(0, d.path.size(), d.path) == 0 &&
                                      canonicalPath.size() > d.path.size() && canonicalPath[d.path.size()] == '/'));
}

// The path the descriptor was opened with, "" when the system does not say.
std::string pathOf(int fd)
{
  char link[64];
  std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  const ssize_t n = readlink(link, target, sizeof(target) - 1);
  return n > 0 ? std::string(target, size_t(n)) : std::string();
}

// Whether the descriptor is a regular file on the disk.
bool onDisk(const Disk& d, int fd, struct stat& info)
{
  if(fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
  {
    return false;
  }
  std::string name = pathOf(fd);
  if(name.empty())
  {
    return false;
  }
  const std::string deleted = " (deleted)";
  if(name.size() > deleted.size() && name.compare(name.size() - deleted.size(), deleted.size(), deleted) == 0)
  {
    name.erase(name.size() - deleted.size());
  }
  return onDisk(d, name);
}

int64_t pagesOfSize(off_t size)
{
  return (int64_t(size) + PageBytes - 1) / PageBytes;
}

// The pages the file holds now: a file met for the first time holds its size;
// one that became shorter (cut by another call) gave back its pages past it.
Held& heldBy(Disk& d, const struct stat& info)
{
  const auto key = std::make_pair(info.st_dev, info.st_ino);
  auto found = d.files.find(key);
  if(found == d.files.end())
  {
    Held& h = d.files[key];
    h.dense = pagesOfSize(info.st_size);
    return h;
  }
  d.room += found->second.dropFrom(pagesOfSize(info.st_size));
  return found->second;
}

// How many of the bytes [offset, offset + count) of the file fit; the pages
// they take are taken.
size_t take(Disk& d, Held& h, int64_t offset, size_t count)
{
  size_t fits = 0;
  while(fits < count)
  {
    const int64_t at = offset + int64_t(fits);
    const int64_t page = at / PageBytes;
    if(!h.holds(page))
    {
      if(d.room < 1)
      {
        break;
      }
      --d.room;
      h.pages.insert(page);
    }
    else if(d.copyOnWrite && d.room < 1)
    {
      break; // the new copy of the page has no room; the old one stays
    }
    fits += size_t(std::min<int64_t>((page + 1) * PageBytes - at, int64_t(count - fits)));
  }
  return fits;
}

// A file on the disk that is about to lose its last name gives back its pages.
void releaseIfLastName(Disk& d, const char* path)
{
  struct stat info;
  if(path == nullptr || lstat(path, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 ||
     !onDisk(d, canonical(path)))
  {
    return;
  }
  const auto key = std::make_pair(info.st_dev, info.st_ino);
  auto found = d.files.find(key);
  if(found != d.files.end())
  {
    d.room += found->second.count();
    d.files.erase(found);
  }
  else
  {
    d.room += pagesOfSize(info.st_size);
  }
}

// The path a directory descriptor and a name stand for.
std::string pathAt(int dirFd, const char* name)
{
  if(name == nullptr)
  {
    return std::string();
  }
  if(name[0] == '/' || dirFd == AT_FDCWD)
  {
    return name;
  }
  const std::string folder = pathOf(dirFd);
  return folder.empty() ? std::string(name) : folder + "/" + name;
}

// The room the disk tells, in the file system's blocks.
void tellRoom(const Disk& d, struct statvfs* out)
{
  if(d.hideRoom)
  {
    return;
  }
  const unsigned long block = out->f_frsize > 0 ? out->f_frsize : 1;
  out->f_bfree = out->f_bavail = static_cast<fsblkcnt_t>((d.room * PageBytes) / int64_t(block));
}

// A write of count bytes at offset (-1: at the descriptor's position) through
// real(count'): what fits is written; -1 with ENOSPC when nothing does.
template <typename Write>
ssize_t writeOnDisk(int fd, int64_t offset, size_t count, Write real)
{
  if(!active() || count == 0)
  {
    return real(count);
  }
  Locked lock;
  Disk& d = current();
  struct stat info;
  if(!onDisk(d, fd, info))
  {
    return real(count);
  }
  Held& h = heldBy(d, info);
  if(offset < 0)
  {
    const int flags = fcntl(fd, F_GETFL);
    offset = flags >= 0 && (flags & O_APPEND) != 0 ? int64_t(info.st_size) : int64_t(lseek(fd, 0, SEEK_CUR));
  }
  const size_t fits = offset < 0 ? count : take(d, h, offset, count);
  if(fits == 0)
  {
    errno = ENOSPC;
    return -1;
  }
  // Written under the lock, so that no other write sees the file shorter
  // than the pages just taken for it.
  return real(fits);
}

// A reservation of [offset, offset + length) through real(): every page of
// it the file does not hold is taken, or none with ENOSPC. Other modes (a
// hole punched, a range collapsed) go through unaccounted, but a file they
// cut gives back its pages past its end.
template <typename Reserve>
int reserveOnDisk(int fd, int mode, int64_t offset, int64_t length, Reserve real)
{
  if(!active() || length <= 0 || offset < 0)
  {
    return real();
  }
  Locked lock;
  Disk& d = current();
  struct stat info;
  if(!onDisk(d, fd, info))
  {
    return real();
  }
  Held& h = heldBy(d, info);
  if((mode & ~FALLOC_FL_KEEP_SIZE) != 0)
  {
    const int result = real();
    if(result == 0 && fstat(fd, &info) == 0)
    {
      heldBy(d, info);
    }
    return result;
  }
  std::vector<int64_t> wanted;
  for(int64_t page = offset / PageBytes; page <= (offset + length - 1) / PageBytes; ++page)
  {
    if(!h.holds(page))
    {
      wanted.push_back(page);
    }
  }
  if(int64_t(wanted.size()) > d.room)
  {
    errno = ENOSPC;
    return -1;
  }
  const int result = real();
  if(result == 0)
  {
    d.room -= int64_t(wanted.size());
    h.pages.insert(wanted.begin(), wanted.end());
  }
  return result;
}

// The first `bytes` of a list of pieces.
std::vector<struct iovec> firstBytes(const struct iovec* pieces, int count, size_t bytes)
{
  std::vector<struct iovec> out;
  for(int i = 0; i < count && bytes > 0; ++i)
  {
    struct iovec piece = pieces[i];
    piece.iov_len = std::min(piece.iov_len, bytes);
    bytes -= piece.iov_len;
    out.push_back(piece);
  }
  return out;
}

size_t totalOf(const struct iovec* pieces, int count)
{
  size_t total = 0;
  for(int i = 0; i < count; ++i)
  {
    total += pieces[i].iov_len;
  }
  return total;
}

// A write of a list of pieces through real(pieces, count), as writeOnDisk.
template <typename Write>
ssize_t writePiecesOnDisk(int fd, int64_t offset, const struct iovec* pieces, int count, Write real)
{
  return writeOnDisk(fd, offset, totalOf(pieces, count), [&](size_t n) {
    const std::vector<struct iovec> part = firstBytes(pieces, count, n);
    return real(part.data(), int(part.size()));
  });
}

// After a call that may have cut the file at path (or open as fd), the pages
// past its end are given back.
void afterCut(int result, int fd, const char* path)
{
  if(result != 0 || !active())
  {
    return;
  }
  Locked lock;
  Disk& d = current();
  struct stat info;
  if(fd >= 0 ? onDisk(d, fd, info)
             : onDisk(d, canonical(path)) && stat(path, &info) == 0 && S_ISREG(info.st_mode))
  {
    heldBy(d, info);
  }
}

// A call that takes a name from a file (a removal, a rename over it) through
// real(): release(disk) gives back the pages of the files that lose their
// last name; when the call fails, nothing was given back.
template <typename Release, typename Call>
int takingAName(Release release, Call real)
{
  if(!active())
  {
    return real();
  }
  Locked lock;
  Disk& d = current();
  const Disk saved = d;
  release(d);
  const int result = real();
  if(result != 0)
  {
    d = saved;
  }
  return result;
}
} // namespace

extern "C" {

ssize_t write(int fd, const void* buffer, size_t count)
{
  static auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  return writeOnDisk(fd, -1, count, [&](size_t n) { return real(fd, buffer, n); });
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset)
{
  static auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  return writeOnDisk(fd, offset, count, [&](size_t n) { return real(fd, buffer, n, offset); });
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset)
{
  static auto real = next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
  return writeOnDisk(fd, offset, count, [&](size_t n) { return real(fd, buffer, n, offset); });
}

ssize_t writev(int fd, const struct iovec* pieces, int count)
{
  static auto real = next<ssize_t (*)(int, const struct iovec*, int)>("writev");
  return writePiecesOnDisk(fd, -1, pieces, count, [&](const struct iovec* p, int n) { return real(fd, p, n); });
}

ssize_t pwritev(int fd, const struct iovec* pieces, int count, off_t offset)
{
  static auto real = next<ssize_t (*)(int, const struct iovec*, int, off_t)>("pwritev");
  return writePiecesOnDisk(fd, offset, pieces, count,
                           [&](const struct iovec* p, int n) { return real(fd, p, n, offset); });
}

ssize_t pwritev64(int fd, const struct iovec* pieces, int count, off64_t offset)
{
  static auto real = next<ssize_t (*)(int, const struct iovec*, int, off64_t)>("pwritev64");
  return writePiecesOnDisk(fd, offset, pieces, count,
                           [&](const struct iovec* p, int n) { return real(fd, p, n, offset); });
}

int fallocate(int fd, int mode, off_t offset, off_t length)
{
  static auto real = next<int (*)(int, int, off_t, off_t)>("fallocate");
  return reserveOnDisk(fd, mode, offset, length, [&] { return real(fd, mode, offset, length); });
}

int fallocate64(int fd, int mode, off64_t offset, off64_t length)
{
  static auto real = next<int (*)(int, int, off64_t, off64_t)>("fallocate64");
  return reserveOnDisk(fd, mode, offset, length, [&] { return real(fd, mode, offset, length); });
}

int ftruncate(int fd, off_t length)
{
  static auto real = next<int (*)(int, off_t)>("ftruncate");
  const int result = real(fd, length);
  afterCut(result, fd, nullptr);
  return result;
}

int truncate(const char* path, off_t length)
{
  static auto real = next<int (*)(const char*, off_t)>("truncate");
  const int result = real(path, length);
  afterCut(result, -1, path);
  return result;
}

int unlink(const char* path)
{
  static auto real = next<int (*)(const char*)>("unlink");
  return takingAName([&](Disk& d) { releaseIfLastName(d, path); }, [&] { return real(path); });
}

int unlinkat(int dirFd, const char* path, int flags)
{
  static auto real = next<int (*)(int, const char*, int)>("unlinkat");
  if((flags & AT_REMOVEDIR) != 0)
  {
    return real(dirFd, path, flags);
  }
  return takingAName([&](Disk& d) { releaseIfLastName(d, pathAt(dirFd, path).c_str()); },
                     [&] { return real(dirFd, path, flags); });
}

int remove(const char* path)
{
  static auto real = next<int (*)(const char*)>("remove");
  return takingAName([&](Disk& d) { releaseIfLastName(d, path); }, [&] { return real(path); });
}

int rename(const char* from, const char* to)
{
  static auto real = next<int (*)(const char*, const char*)>("rename");
  return takingAName(
      [&](Disk& d) {
        // The file renamed over loses its name, unless it is the same file.
        struct stat a, b;
        if(from != nullptr && to != nullptr && lstat(from, &a) == 0 && lstat(to, &b) == 0 &&
           (a.st_dev != b.st_dev || a.st_ino != b.st_ino))
        {
          releaseIfLastName(d, to);
        }
      },
      [&] { return real(from, to); });
}

int fstatvfs(int fd, struct statvfs* out)
{
  static auto real = next<int (*)(int, struct statvfs*)>("fstatvfs");
  const int result = real(fd, out);
  if(result == 0 && active())
  {
    Locked lock;
    Disk& d = current();
    struct stat info;
    if(onDisk(d, fd, info))
    {
      heldBy(d, info);
      tellRoom(d, out);
    }
  }
  return result;
}

int statvfs(const char* path, struct statvfs* out)
{
  static auto real = next<int (*)(const char*, struct statvfs*)>("statvfs");
  const int result = real(path, out);
  if(result == 0 && active())
  {
    Locked lock;
    Disk& d = current();
    if(onDisk(d, canonical(path)))
    {
      tellRoom(d, out);
    }
  }
  return result;
}

} // extern "C"
