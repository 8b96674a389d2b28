// Small helpers of the archive-library tests: a fresh temporary directory
// removed afterwards, file reading and writing, and captured standard output.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace DVXTest
{
class TempDir
{
public:
  TempDir()
  {
    std::string pattern = (std::filesystem::temp_directory_path() / "dvxtest-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if(mkdtemp(buf.data()) != nullptr)
    {
      m_Path = buf.data();
    }
  }
  ~TempDir()
  {
    std::error_code ec;
    if(!m_Path.empty())
    {
      std::filesystem::remove_all(m_Path, ec);
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return m_Path; }
  std::string file(const std::string& name) const { return m_Path + "/" + name; }

private:
  std::string m_Path;
};

inline std::string readFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::string& bytes)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Redirects std::cout into a string for the life of the object.
class CaptureCout
{
public:
  CaptureCout()
  : m_Old(std::cout.rdbuf(m_Buffer.rdbuf()))
  {
  }
  ~CaptureCout() { std::cout.rdbuf(m_Old); }
  CaptureCout(const CaptureCout&) = delete;
  CaptureCout& operator=(const CaptureCout&) = delete;
  std::string text() const { return m_Buffer.str(); }

private:
  std::ostringstream m_Buffer;
  std::streambuf* m_Old;
};
} // namespace DVXTest
