// Drives the disk that fills (FullDisk.cpp) from a test: a folder, or one
// file, that lies on a disk with so many bytes free, counted in pages of 4096
// as a tmpfs counts them. For this process while the shim is linked in
// (VLNFullDiskInProcess), and for the programs it starts: with ScopedFullDisk
// they inherit it through the environment, or their command line or
// environment is given fullDiskEnvironment().
#ifndef VLN_TESTS_SUPPORT_FULLDISK_FULLDISK_H
#define VLN_TESTS_SUPPORT_FULLDISK_FULLDISK_H

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace VLNTest
{
// How the disk counts a write.
enum class DiskCounting
{
  // As a tmpfs or ext4: a page the file already holds is rewritten in place
  // for nothing.
  Pages,
  // As a copy-on-write file system: every page written needs a free one, also
  // one the file holds (a full disk refuses even a rewrite in place).
  CopyOnWrite
};

// Whether the disk tells its room to a program that asks (fstatvfs).
enum class RoomTold
{
  Yes,
  // The room of the file system the path really lies on is told instead, as
  // when another program fills the disk after a program asked.
  No
};

// The preload library: the build's (the tests that start programs on the
// disk are given its path), else the one beside the test executables.
inline std::string fullDiskLibrary()
{
#ifdef VLN_FULL_DISK_LIBRARY
  return VLN_FULL_DISK_LIBRARY;
#else
  const char* dir = std::getenv("VLN_TEST_BIN_DIR");
  return std::string(dir != nullptr ? dir : ".") + "/../lib/libvln-full-disk.so";
#endif
}

// The environment that puts `path` (a folder and all below it, or one file)
// on a disk with roomBytes free, as NAME=value pairs; LD_PRELOAD loads the
// shim, and a sanitizer's runtime is told not to mind coming after it.
inline std::vector<std::pair<std::string, std::string>>
fullDiskEnvironment(const std::string& path, int64_t roomBytes, DiskCounting counting = DiskCounting::Pages,
                    RoomTold told = RoomTold::Yes)
{
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string options =
      (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : std::string()) + "verify_asan_link_order=0";
  return {{"LD_PRELOAD", fullDiskLibrary()},
          {"VLN_TEST_FULL_DISK_PATH", path},
          {"VLN_TEST_FULL_DISK_ROOM", std::to_string(roomBytes)},
          {"VLN_TEST_FULL_DISK_COPY_ON_WRITE", counting == DiskCounting::CopyOnWrite ? "1" : "0"},
          {"VLN_TEST_FULL_DISK_HIDE_ROOM", told == RoomTold::No ? "1" : "0"},
          {"ASAN_OPTIONS", options}};
}

// Whether an archive's bytes mark it closed whole: HDF5 sets the file
// consistency flags of its superblock (byte 20 of the version 0 superblock
// every archive has) when it opens the file for writing, and clears them as
// the last write of a close. A close the disk cut short, or one kept from the
// disk, leaves them set.
inline bool markedClosed(const std::string& archiveBytes)
{
  return archiveBytes.size() > 24 && archiveBytes.compare(0, 8, "\x89HDF\r\n\x1a\n") == 0 && archiveBytes[8] == 0 &&
         archiveBytes.compare(20, 4, std::string(4, '\0')) == 0;
}

// A command line run through env(1) with the disk's environment.
inline std::vector<std::string> onAFullDisk(const std::string& path, int64_t roomBytes,
                                            const std::vector<std::string>& argv,
                                            DiskCounting counting = DiskCounting::Pages)
{
  std::vector<std::string> command = {"/usr/bin/env"};
  for(const auto& setting : fullDiskEnvironment(path, roomBytes, counting))
  {
    command.push_back(setting.first + "=" + setting.second);
  }
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

// While it lives, path lies on a disk with roomBytes free, for this process
// (when the shim is linked in) and for the programs started meanwhile.
// Restores the environment after.
class ScopedFullDisk
{
public:
  ScopedFullDisk(const std::string& path, int64_t roomBytes, DiskCounting counting = DiskCounting::Pages,
                 RoomTold told = RoomTold::Yes)
  {
    for(const auto& setting : fullDiskEnvironment(path, roomBytes, counting, told))
    {
      save(setting.first);
      ::setenv(setting.first.c_str(), setting.second.c_str(), 1);
    }
  }
  ~ScopedFullDisk()
  {
    for(const Saved& s : m_Saved)
    {
      if(s.had)
      {
        ::setenv(s.name.c_str(), s.value.c_str(), 1);
      }
      else
      {
        ::unsetenv(s.name.c_str());
      }
    }
  }
  ScopedFullDisk(const ScopedFullDisk&) = delete;
  ScopedFullDisk& operator=(const ScopedFullDisk&) = delete;

  // Whether the shim stands in front of this process's writes (linked in):
  // a one-byte write into a file on a disk with no room is refused.
  static bool activeHere(const std::string& probeFile)
  {
    ScopedFullDisk none(probeFile, 0);
    const int fd = ::open(probeFile.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if(fd < 0)
    {
      return false;
    }
    const bool refused = ::write(fd, "x", 1) < 0 && errno == ENOSPC;
    ::close(fd);
    ::unlink(probeFile.c_str());
    return refused;
  }

private:
  struct Saved
  {
    std::string name;
    bool had;
    std::string value;
  };
  void save(const std::string& name)
  {
    const char* v = std::getenv(name.c_str());
    m_Saved.push_back({name, v != nullptr, v != nullptr ? v : ""});
  }

  std::vector<Saved> m_Saved;
};
} // namespace VLNTest

#endif
