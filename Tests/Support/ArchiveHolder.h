/* Another program that holds an archive open (read-write, or reading) while a test runs:
 * the archive library's test program dvx-open-archive in its "hold" mode,
 * started as a second process and released when the holder goes. */
#ifndef VLN_TESTS_SUPPORT_ARCHIVEHOLDER_H
#define VLN_TESTS_SUPPORT_ARCHIVEHOLDER_H

#include "Support/Process.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace VLNTest
{

// The archive library's test program: dvx-open-archive from $VLN_TEST_BIN_DIR.
inline std::string archiveOpenerPath()
{
  const char* dir = std::getenv("VLN_TEST_BIN_DIR");
  return std::string(dir ? dir : ".") + "/dvx-open-archive";
}

// Another program opens the archive (mode "ro" or "rw") and ends at once:
// exit status 0 when it opened it, 3 when it was refused, and what it said.
inline ProcessResult openInAnotherProgram(const std::string& archive, const std::string& mode)
{
  return runCommand(shellQuote(archiveOpenerPath()) + " " + shellQuote(archive) + " " + mode + " 2>&1");
}

class ArchiveHolder
{
public:
  // Starts the holder and waits until it says whether it opened the archive;
  // with reading, it opens it read-only, as a program that only reads it does.
  explicit ArchiveHolder(const std::string& archive, bool reading = false)
  : m_Release(archive + ".release")
  {
    std::remove(m_Release.c_str());
    m_Pipe = popen((shellQuote(archiveOpenerPath()) + " " + shellQuote(archive) + " hold " + shellQuote(m_Release) +
                    (reading ? " ro" : "") + " 2>&1")
                     .c_str(),
                   "r");
    char line[4096];
    while(m_Pipe != nullptr && std::fgets(line, sizeof(line), m_Pipe) != nullptr)
    {
      m_Said += line;
      if(m_Said.find("opened\n") != std::string::npos || m_Said.find("refused\n") != std::string::npos)
      {
        break;
      }
    }
  }
  ~ArchiveHolder() { release(); }
  ArchiveHolder(const ArchiveHolder&) = delete;
  ArchiveHolder& operator=(const ArchiveHolder&) = delete;

  // Whether the other program holds the archive now.
  bool holds() const { return m_Pipe != nullptr && m_Said.find("opened\n") != std::string::npos; }
  // What it said so far.
  const std::string& said() const { return m_Said; }

  // Lets it close the archive and waits until it has ended.
  void release()
  {
    if(m_Pipe == nullptr)
    {
      return;
    }
    std::ofstream(m_Release).put('\n');
    pclose(m_Pipe);
    m_Pipe = nullptr;
    std::remove(m_Release.c_str());
  }

private:
  std::string m_Release;
  FILE* m_Pipe = nullptr;
  std::string m_Said;
};

} // namespace VLNTest

#endif
