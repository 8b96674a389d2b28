// The last line of a program stopped inside the HDF5 library: a child process
// installs the handler, opens an archive and is stopped by each of the five
// signals, a real fault among them. Its standard error must hold the line that
// names the archive, and it must still end by that signal; with the archive
// closed again no such line is written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "DVX/DVXArchiveSignal.h"
#include "DVX/DVXConstants.h"
#include "DVX/DVXDataDimension.h"
#include "DVX/DVXDataModel.h"
#include "DVX/DVXDataRecord.h"
#include "DVX/H5DVXDataFile.h"
#include "DVXSmallModel.h"
#include "DVXTestUtil.h"

namespace
{

using DVXTest::smallModel;

struct Ending
{
  bool signalled = false;
  int signal = 0;
  int exitCode = -1;
  std::string errors; // the child's standard error
};

// Runs body in a child process whose standard error is collected.
Ending inChild(const std::function<void()>& body)
{
  int pipeEnds[2];
  EXPECT_EQ(pipe(pipeEnds), 0);
  const pid_t pid = fork();
  if(pid == 0)
  {
    close(pipeEnds[0]);
    dup2(pipeEnds[1], STDERR_FILENO);
    body();
    _exit(0);
  }
  close(pipeEnds[1]);
  Ending e;
  char buffer[4096];
  ssize_t n = 0;
  while((n = read(pipeEnds[0], buffer, sizeof(buffer))) > 0)
  {
    e.errors.append(buffer, static_cast<size_t>(n));
  }
  close(pipeEnds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  e.signalled = WIFSIGNALED(status);
  e.signal = e.signalled ? WTERMSIG(status) : 0;
  e.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return e;
}

// What stops the child inside an open archive: real faults of the processor,
// which the sanitizers must not catch first.
__attribute__((no_sanitize("address", "undefined"))) void faultOnNull()
{
  volatile int* nowhere = nullptr;
  *nowhere = 1;
}

__attribute__((no_sanitize("address", "undefined"))) void divideByZero()
{
  volatile int zero = 0;
  volatile int n = 7 / zero;
  (void)n;
}

} // namespace

TEST(ArchiveSignal, AProgramStoppedInsideAnArchiveNamesItAndStillEndsByTheSignal)
{
  DVXTest::TempDir dir;
  const std::string path = dir.file("damaged 0.37.h5");
  ASSERT_TRUE(H5DVXDataFile::CreateFileWithModel(path, smallModel()));
  const struct
  {
    const char* how;
    int signal;
    const char* name;
    std::function<void()> stop;
  } cases[] = {
      {"a write through a null pointer", SIGSEGV, "SIGSEGV", faultOnNull},
      {"an integer division by zero", SIGFPE, "SIGFPE", divideByZero},
      {"an illegal instruction", SIGILL, "SIGILL", [] { __builtin_trap(); }},
      {"a bus error sent", SIGBUS, "SIGBUS", [] { raise(SIGBUS); }},
      {"an abort", SIGABRT, "SIGABRT", [] { std::abort(); }},
  };
  for(const auto& c : cases)
  {
    SCOPED_TRACE(c.how);
    const Ending e = inChild([&] {
      DVXArchiveSignal::install();
      IDataFile::Pointer file = H5DVXDataFile::OpenFile(path, true);
      if(!file)
      {
        _exit(3);
      }
      c.stop();
    });
    EXPECT_TRUE(e.signalled) << "exit " << e.exitCode << "\n" << e.errors;
    EXPECT_EQ(e.signal, c.signal) << e.errors;
    const std::string expected = "The archive '" + path +
                                 "' could not be read: the HDF5 library stopped on damaged data (" + c.name + ")\n";
    // The line comes first, before anything a sanitizer or the library might add.
    EXPECT_EQ(e.errors.substr(0, expected.size()), expected) << e.errors;
  }
}

TEST(ArchiveSignal, NoLineWhileNoArchiveIsOpen)
{
  DVXTest::TempDir dir;
  const std::string path = dir.file("a.h5");
  ASSERT_TRUE(H5DVXDataFile::CreateFileWithModel(path, smallModel()));
  const Ending e = inChild([&] {
    DVXArchiveSignal::install();
    {
      IDataFile::Pointer file = H5DVXDataFile::OpenFile(path, true);
      if(!file || DVXArchiveSignal::lineFor(SIGSEGV).empty())
      {
        _exit(3);
      }
    }
    if(!DVXArchiveSignal::lineFor(SIGSEGV).empty())
    {
      _exit(4);
    }
    std::abort();
  });
  // The action from before takes the signal: the default, or a sanitizer's
  // report (ASAN_OPTIONS=handle_abort=1) that ends the process itself.
  EXPECT_TRUE(e.signalled ? e.signal == SIGABRT : e.exitCode != 0 && e.exitCode != 3 && e.exitCode != 4)
      << "exit " << e.exitCode << " signal " << e.signal << "\n" << e.errors;
  EXPECT_EQ(e.errors.find("could not be read"), std::string::npos) << e.errors;
}

// The line names the archive opened last of those open, and an archive created
// counts as opened; a file that is no archive is watched only while it is tried.
TEST(ArchiveSignal, TheLineNamesTheArchiveOpenedLast)
{
  DVXTest::TempDir dir;
  const std::string first = dir.file("first.h5");
  const std::string second = dir.file("second.h5");
  ASSERT_TRUE(H5DVXDataFile::CreateFileWithModel(first, smallModel()));
  EXPECT_EQ(DVXArchiveSignal::lineFor(SIGSEGV), "");
  {
    IDataFile::Pointer a = H5DVXDataFile::OpenFile(first, true);
    ASSERT_TRUE(a);
    EXPECT_EQ(DVXArchiveSignal::lineFor(SIGBUS),
              "The archive '" + first + "' could not be read: the HDF5 library stopped on damaged data (SIGBUS)\n");
    IDataFile::Pointer b = H5DVXDataFile::CreateFileWithModel(second, smallModel());
    ASSERT_TRUE(b);
    EXPECT_NE(DVXArchiveSignal::lineFor(SIGSEGV).find("'" + second + "'"), std::string::npos);
    b->closeFile(false);
    // The first archive is still open.
    EXPECT_NE(DVXArchiveSignal::lineFor(SIGSEGV).find("'" + first + "'"), std::string::npos);
  }
  EXPECT_EQ(DVXArchiveSignal::lineFor(SIGSEGV), "");
  const std::string notAnArchive = dir.file("plain.h5");
  DVXTest::writeFile(notAnArchive, "not an archive");
  EXPECT_FALSE(H5DVXDataFile::OpenFile(notAnArchive, true));
  EXPECT_EQ(DVXArchiveSignal::lineFor(SIGSEGV), "");
}
