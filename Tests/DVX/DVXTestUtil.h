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

#include "Support/Process.h"
#include "Support/TempDir.h"

namespace DVXTest
{
using TempDir = VLNTest::TempDir;
using VLNTest::readFile;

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
