/* A fresh temporary directory for a test, removed with its contents at the end
 * of the object's life. Header only, so that tests of every library can use it
 * without linking the archive support. */
#ifndef VLN_TESTS_SUPPORT_TEMPDIR_H
#define VLN_TESTS_SUPPORT_TEMPDIR_H

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace VLNTest
{

// Created under TMPDIR (or /tmp when it is unset or empty); throws
// std::runtime_error when no directory can be made.
class TempDir
{
public:
  TempDir()
  {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vln-test-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if(mkdtemp(buf.data()) == nullptr)
    {
      throw std::runtime_error("TempDir: cannot create a temporary directory from " + pattern);
    }
    m_Path = buf.data();
  }
  ~TempDir()
  {
    std::error_code ec;
    std::filesystem::remove_all(m_Path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return m_Path; }
  // path() + "/" + name
  std::string file(const std::string& name) const { return m_Path + "/" + name; }

private:
  std::string m_Path;
};

} // namespace VLNTest

#endif
