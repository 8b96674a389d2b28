// Drives the disk that fills (FullDiskShim.cpp) from a test: a scope in which
// one file may occupy only so many bytes, for this process when the shim is
// linked in, and for the programs it starts with the shim preloaded.
#ifndef VLN_TESTS_SUPPORT_FULLDISK_FULLDISK_H
#define VLN_TESTS_SUPPORT_FULLDISK_FULLDISK_H

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace VLNTest
{
// While it lives, file may occupy at most bytes (in pages of 4096); programs
// started meanwhile get the shim preloaded. Restores the environment after.
class ScopedFullDisk
{
public:
  ScopedFullDisk(const std::string& file, int64_t bytes)
  {
    save("VLN_TEST_FULL_DISK_FILE");
    save("VLN_TEST_FULL_DISK_BYTES");
    save("LD_PRELOAD");
    save("ASAN_OPTIONS");
    ::setenv("VLN_TEST_FULL_DISK_FILE", file.c_str(), 1);
    ::setenv("VLN_TEST_FULL_DISK_BYTES", std::to_string(bytes).c_str(), 1);
    ::setenv("LD_PRELOAD", preloadPath().c_str(), 1);
    // The sanitizer runtime wants to come first; the shim must, to be heard.
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string options = asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : std::string();
    ::setenv("ASAN_OPTIONS", (options + "verify_asan_link_order=0").c_str(), 1);
  }
  ~ScopedFullDisk()
  {
    for(int i = 0; i < m_Count; ++i)
    {
      if(m_Had[i])
      {
        ::setenv(m_Names[i], m_Values[i].c_str(), 1);
      }
      else
      {
        ::unsetenv(m_Names[i]);
      }
    }
  }
  ScopedFullDisk(const ScopedFullDisk&) = delete;
  ScopedFullDisk& operator=(const ScopedFullDisk&) = delete;

  // The preload library, beside the test executables.
  static std::string preloadPath()
  {
    const char* dir = std::getenv("VLN_TEST_BIN_DIR");
    return std::string(dir != nullptr ? dir : ".") + "/libvln-full-disk.so";
  }

  // Whether the shim stands in front of this process's writes (linked in):
  // a one-byte write into a file given no room is refused.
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
  void save(const char* name)
  {
    const char* v = std::getenv(name);
    m_Names[m_Count] = name;
    m_Had[m_Count] = v != nullptr;
    m_Values[m_Count] = v != nullptr ? v : "";
    ++m_Count;
  }

  const char* m_Names[4] = {};
  bool m_Had[4] = {};
  std::string m_Values[4];
  int m_Count = 0;
};
} // namespace VLNTest

#endif
