/* A disk that fills, for tests: preloaded into a program (LD_PRELOAD), it
 * lets the program write only so many bytes into the files under one folder
 * and then fails every later write there with "No space left on device", as a
 * full disk does. Nothing else of the program changes.
 *
 *   VLN_FULL_DISK_FOLDER  the folder whose files lie on the disk (absolute)
 *   VLN_FULL_DISK_FREE    bytes that can still be written there (default 0)
 *
 * Every byte written counts, also one written over an old byte, so the disk
 * is full for the archive's rewrites as well as for new files. A write that
 * finds fewer bytes free than it asks for writes what fits and returns that
 * count (a short write), as the kernel does; the next one fails. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#define MAX_FDS 65536

static atomic_char onDisk[MAX_FDS];
static atomic_llong freeBytes = -1; /* -1: not read from the environment yet */

static const char* folder(void)
{
  const char* f = getenv("VLN_FULL_DISK_FOLDER");
  return (f != NULL && f[0] == '/') ? f : NULL;
}

static void readFree(void)
{
  if(atomic_load(&freeBytes) >= 0)
  {
    return;
  }
  const char* text = getenv("VLN_FULL_DISK_FREE");
  long long n = text != NULL ? atoll(text) : 0;
  long long unset = -1;
  atomic_compare_exchange_strong(&freeBytes, &unset, n < 0 ? 0 : n);
}

/* Whether path names a file under the folder; a relative path is taken from
 * the working directory (or from dirFd when it names a folder). */
static int underFolder(int dirFd, const char* path)
{
  const char* f = folder();
  if(f == NULL || path == NULL)
  {
    return 0;
  }
  char full[PATH_MAX * 2];
  if(path[0] == '/')
  {
    snprintf(full, sizeof(full), "%s", path);
  }
  else
  {
    char base[PATH_MAX];
    if(dirFd != AT_FDCWD)
    {
      char link[64];
      snprintf(link, sizeof(link), "/proc/self/fd/%d", dirFd);
      const ssize_t n = readlink(link, base, sizeof(base) - 1);
      if(n < 0)
      {
        return 0;
      }
      base[n] = '\0';
    }
    else if(getcwd(base, sizeof(base)) == NULL)
    {
      return 0;
    }
    snprintf(full, sizeof(full), "%s/%s", base, path);
  }
  const size_t len = strlen(f);
  return strncmp(full, f, len) == 0 && (full[len] == '/' || full[len] == '\0' || f[len - 1] == '/');
}

static void track(int fd, int dirFd, const char* path)
{
  if(fd >= 0 && fd < MAX_FDS)
  {
    atomic_store(&onDisk[fd], (char)underFolder(dirFd, path));
  }
}

static int tracked(int fd)
{
  return fd >= 0 && fd < MAX_FDS && atomic_load(&onDisk[fd]);
}

/* How many of count bytes the disk takes; -1 with ENOSPC when none. */
static ssize_t take(int fd, size_t count)
{
  if(!tracked(fd) || count == 0)
  {
    return (ssize_t)count;
  }
  readFree();
  long long left = atomic_load(&freeBytes);
  for(;;)
  {
    if(left <= 0)
    {
      errno = ENOSPC;
      return -1;
    }
    const long long granted = (long long)count < left ? (long long)count : left;
    if(atomic_compare_exchange_weak(&freeBytes, &left, left - granted))
    {
      return (ssize_t)granted;
    }
  }
}

/* The next definition of name after this library: the C library's, or a
 * sanitizer's wrapper of it. */
#define NEXT(name) \
  static __typeof__(&name) next_##name; \
  if(!next_##name) { next_##name = (__typeof__(&name))dlsym(RTLD_NEXT, #name); }

static int modeArgument(int flags, va_list ap)
{
  return (flags & (O_CREAT | O_TMPFILE)) ? va_arg(ap, int) : 0;
}

int open(const char* path, int flags, ...)
{
  NEXT(open);
  va_list ap;
  va_start(ap, flags);
  const int mode = modeArgument(flags, ap);
  va_end(ap);
  const int fd = next_open(path, flags, mode);
  track(fd, AT_FDCWD, path);
  return fd;
}

int open64(const char* path, int flags, ...)
{
  NEXT(open64);
  va_list ap;
  va_start(ap, flags);
  const int mode = modeArgument(flags, ap);
  va_end(ap);
  const int fd = next_open64(path, flags, mode);
  track(fd, AT_FDCWD, path);
  return fd;
}

int openat(int dirFd, const char* path, int flags, ...)
{
  NEXT(openat);
  va_list ap;
  va_start(ap, flags);
  const int mode = modeArgument(flags, ap);
  va_end(ap);
  const int fd = next_openat(dirFd, path, flags, mode);
  track(fd, dirFd, path);
  return fd;
}

int openat64(int dirFd, const char* path, int flags, ...)
{
  NEXT(openat64);
  va_list ap;
  va_start(ap, flags);
  const int mode = modeArgument(flags, ap);
  va_end(ap);
  const int fd = next_openat64(dirFd, path, flags, mode);
  track(fd, dirFd, path);
  return fd;
}

int creat(const char* path, mode_t mode)
{
  NEXT(creat);
  const int fd = next_creat(path, mode);
  track(fd, AT_FDCWD, path);
  return fd;
}

FILE* fopen(const char* path, const char* mode)
{
  NEXT(fopen);
  FILE* f = next_fopen(path, mode);
  if(f != NULL)
  {
    track(fileno(f), AT_FDCWD, path);
  }
  return f;
}

FILE* fopen64(const char* path, const char* mode)
{
  NEXT(fopen64);
  FILE* f = next_fopen64(path, mode);
  if(f != NULL)
  {
    track(fileno(f), AT_FDCWD, path);
  }
  return f;
}

int close(int fd)
{
  NEXT(close);
  if(fd >= 0 && fd < MAX_FDS)
  {
    atomic_store(&onDisk[fd], 0);
  }
  return next_close(fd);
}

ssize_t write(int fd, const void* buffer, size_t count)
{
  NEXT(write);
  const ssize_t granted = take(fd, count);
  return granted < 0 ? -1 : next_write(fd, buffer, (size_t)granted);
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset)
{
  NEXT(pwrite);
  const ssize_t granted = take(fd, count);
  return granted < 0 ? -1 : next_pwrite(fd, buffer, (size_t)granted, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off_t offset)
{
  NEXT(pwrite64);
  const ssize_t granted = take(fd, count);
  return granted < 0 ? -1 : next_pwrite64(fd, buffer, (size_t)granted, offset);
}

/* Vectored writes go out one piece at a time, so that a short write stops
 * where the disk filled. */
static ssize_t piecewise(int fd, const struct iovec* pieces, int count, off_t offset, int positioned)
{
  NEXT(write);
  NEXT(pwrite64);
  ssize_t total = 0;
  for(int i = 0; i < count; ++i)
  {
    if(pieces[i].iov_len == 0)
    {
      continue;
    }
    const ssize_t granted = take(fd, pieces[i].iov_len);
    if(granted < 0)
    {
      return total > 0 ? total : -1;
    }
    const ssize_t n = positioned ? next_pwrite64(fd, pieces[i].iov_base, (size_t)granted, offset + total)
                                 : next_write(fd, pieces[i].iov_base, (size_t)granted);
    if(n < 0)
    {
      return total > 0 ? total : -1;
    }
    total += n;
    if((size_t)n < pieces[i].iov_len)
    {
      break;
    }
  }
  return total;
}

ssize_t writev(int fd, const struct iovec* pieces, int count)
{
  NEXT(writev);
  return tracked(fd) ? piecewise(fd, pieces, count, 0, 0) : next_writev(fd, pieces, count);
}

ssize_t pwritev(int fd, const struct iovec* pieces, int count, off_t offset)
{
  NEXT(pwritev);
  return tracked(fd) ? piecewise(fd, pieces, count, offset, 1) : next_pwritev(fd, pieces, count, offset);
}
