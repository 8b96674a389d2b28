// The process logger: lines to the open file else to standard output,
// reopening the same file keeps it, empty names change nothing, whole lines
// from several threads, and a tap that keeps the lines of its own thread.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "DVX/DVXLogger.h"
#include "DVXTestUtil.h"

namespace
{
std::vector<std::string> lines(const std::string& text)
{
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string l;
  while(std::getline(in, l))
  {
    out.push_back(l);
  }
  return out;
}
} // namespace

TEST(Logger, OneInstance)
{
  EXPECT_EQ(DVXLogger::instance().get(), DVXLogger::instance().get());
}

TEST(Logger, ReopeningTheSameFileKeepsTheBanner)
{
  DVXTest::TempDir dir;
  const std::string path = dir.file("run.log");
  DVXLogger::Pointer logger = DVXLogger::instance();
  EXPECT_TRUE(logger->open(path, std::ios::trunc));
  EXPECT_TRUE(logger->isFileOpen());
  logger->writeLine("Seamweld Version 2009.09.08");
  // The engine opens the log again, by the same name and by another spelling of it.
  EXPECT_TRUE(logger->open(path, std::ios::trunc));
  EXPECT_TRUE(logger->open(dir.path() + "/./run.log", std::ios::trunc));
  logger->line() << "engine line " << 7;
  {
    std::lock_guard<std::mutex> lock(logger->getMutex());
    logger->getStream() << "direct" << std::endl; // the stream is the open file
  }
  // An empty name leaves everything as it is.
  EXPECT_TRUE(logger->open("", std::ios::trunc));
  logger->line() << "after empty" << std::endl;
  EXPECT_TRUE(logger->isFileOpen());
  EXPECT_EQ(path, logger->getFileName());
  logger->close();
  EXPECT_FALSE(logger->isFileOpen());
  EXPECT_EQ((std::vector<std::string>{"Seamweld Version 2009.09.08", "engine line 7", "direct", "after empty"}),
            lines(DVXTest::readFile(path)));

  // Opening it anew after a close truncates.
  EXPECT_TRUE(logger->open(path, std::ios::trunc));
  logger->writeLine("fresh");
  logger->close();
  EXPECT_EQ("fresh\n", DVXTest::readFile(path));

  // Without a file, lines go to standard output; an empty name opens none.
  DVXTest::CaptureCout out;
  EXPECT_FALSE(logger->open("", std::ios::trunc));
  logger->line() << "to stdout";
  *logger << "also" << 1;
  EXPECT_EQ("to stdout\nalso1\n", out.text());
  EXPECT_FALSE(logger->open(dir.file("no/such/dir.log")));
  EXPECT_FALSE(logger->isFileOpen());
}

// A run's log file that is one of the run's files, or cannot be written, is
// refused with the reason before it is opened; the file is left as it was.
TEST(Logger, ARunsLogThatIsOneOfItsFilesIsRefusedUnopened)
{
  DVXTest::TempDir dir;
  DVXTest::writeFile(dir.file("a.h5"), "archive bytes");
  const std::vector<DVXRunFile> files = {{"the archive", dir.file("a.h5")}, {"the restart file", dir.file("r.bin")}};
  DVXLogger::Pointer logger = DVXLogger::instance();
  const struct
  {
    std::string log;
    std::string refusal; // "" when the log is opened
  } cases[] = {
      {dir.file("a.h5"), "Error: the log file '" + dir.file("a.h5") + "' is the same file as the archive '" +
                             dir.file("a.h5") + "'; writing the log there would destroy it; name another log file"},
      {dir.path() + "/./a.h5", "Error: the log file '" + dir.path() + "/./a.h5' is the same file as the archive '" +
                                   dir.file("a.h5") + "'; writing the log there would destroy it; name another log file"},
      // Not made yet, but the run would make it.
      {dir.file("r.bin"), "Error: the log file '" + dir.file("r.bin") + "' is the same file as the restart file '" +
                              dir.file("r.bin") + "'; writing the log there would destroy it; name another log file"},
      {dir.file("no/run.log"), "Error: the log file '" + dir.file("no/run.log") +
                                   "' cannot be written (No such file or directory); name a file in a folder that can "
                                   "be written"},
      {dir.file("run.log"), ""},
      {"", ""},
  };
  for(const auto& c : cases)
  {
    SCOPED_TRACE(c.log);
    EXPECT_EQ(c.refusal, DVXLogFileRefusal(c.log, files));
    std::string refusal = "not asked";
    EXPECT_EQ(c.refusal.empty(), logger->openForRun(c.log, files, refusal));
    EXPECT_EQ(c.refusal, refusal);
    EXPECT_EQ(!c.log.empty() && c.refusal.empty(), logger->isFileOpen());
    logger->close();
  }
  EXPECT_EQ("archive bytes", DVXTest::readFile(dir.file("a.h5")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("r.bin")));
  EXPECT_TRUE(std::filesystem::exists(dir.file("run.log")));
}

TEST(Logger, AnotherFileReplacesTheFirst)
{
  DVXTest::TempDir dir;
  DVXLogger::Pointer logger = DVXLogger::instance();
  ASSERT_TRUE(logger->open(dir.file("a.log")));
  logger->writeLine("a");
  ASSERT_TRUE(logger->open(dir.file("b.log")));
  logger->writeLine("b");
  logger->close();
  EXPECT_EQ("a\n", DVXTest::readFile(dir.file("a.log")));
  EXPECT_EQ("b\n", DVXTest::readFile(dir.file("b.log")));
}

TEST(Logger, WholeLinesFromSeveralThreads)
{
  DVXTest::TempDir dir;
  const std::string path = dir.file("threads.log");
  DVXLogger::Pointer logger = DVXLogger::instance();
  ASSERT_TRUE(logger->open(path));
  const int threads = 6;
  const int perThread = 300;
  std::vector<std::thread> pool;
  for(int t = 0; t < threads; ++t)
  {
    pool.emplace_back([t, logger]() {
      for(int i = 0; i < perThread; ++i)
      {
        logger->line() << "thread " << t << " line " << i << " " << std::string(40, static_cast<char>('a' + t));
      }
    });
  }
  for(auto& th : pool)
  {
    th.join();
  }
  logger->close();
  const auto got = lines(DVXTest::readFile(path));
  ASSERT_EQ(static_cast<size_t>(threads * perThread), got.size());
  std::set<std::string> unique(got.begin(), got.end());
  EXPECT_EQ(got.size(), unique.size());
  for(int t = 0; t < threads; ++t)
  {
    for(int i = 0; i < perThread; ++i)
    {
      const std::string want =
          "thread " + std::to_string(t) + " line " + std::to_string(i) + " " + std::string(40, static_cast<char>('a' + t));
      ASSERT_EQ(1u, unique.count(want)) << want;
    }
  }
}

// Two runs share the logger: one opens and closes it while the other writes. Every
// line lands whole, in one of the files or on standard output, and none is lost.
TEST(Logger, OpenAndCloseWhileAnotherThreadWrites)
{
  DVXTest::TempDir dir;
  DVXLogger::Pointer logger = DVXLogger::instance();
  const int perWriter = 400;
  const int writers = 3;
  std::string out;
  {
    DVXTest::CaptureCout capture;
    std::atomic<bool> writing{true};
    std::thread opener([&]() {
      for(int i = 0; writing; ++i)
      {
        logger->open(dir.file("run" + std::to_string(i % 4) + ".log"), std::ios::app);
        logger->close();
      }
    });
    std::vector<std::thread> pool;
    for(int t = 0; t < writers; ++t)
    {
      pool.emplace_back([t, logger]() {
        for(int i = 0; i < perWriter; ++i)
        {
          logger->line() << "writer " << t << " line " << i;
        }
      });
    }
    for(auto& th : pool)
    {
      th.join();
    }
    writing = false;
    opener.join();
    logger->close();
    out = capture.text();
  }
  std::vector<std::string> all = lines(out);
  for(int i = 0; i < 4; ++i)
  {
    const auto more = lines(DVXTest::readFile(dir.file("run" + std::to_string(i) + ".log")));
    all.insert(all.end(), more.begin(), more.end());
  }
  ASSERT_EQ(static_cast<size_t>(writers * perWriter), all.size());
  std::set<std::string> unique(all.begin(), all.end());
  EXPECT_EQ(all.size(), unique.size());
  for(int t = 0; t < writers; ++t)
  {
    for(int i = 0; i < perWriter; ++i)
    {
      ASSERT_EQ(1u, unique.count("writer " + std::to_string(t) + " line " + std::to_string(i)));
    }
  }
}

// A tap keeps the whole lines its own thread writes, without their line ends, while
// they still go to the file; another thread's lines are not in it; taps nest.
TEST(Logger, ATapKeepsTheLinesOfItsThread)
{
  DVXTest::TempDir dir;
  const std::string path = dir.file("tap.log");
  DVXLogger::Pointer logger = DVXLogger::instance();
  ASSERT_TRUE(logger->open(path));
  std::vector<std::string> outer;
  std::vector<std::string> inner;
  {
    DVXLogTap outerTap;
    logger->writeLine("before\n");
    {
      DVXLogTap innerTap;
      std::thread other([logger]() { logger->writeLine("from another thread"); });
      other.join();
      logger->line() << "slice " << 3;
      inner = innerTap.lines();
    }
    logger->writeLine("after");
    outer = outerTap.lines();
  }
  logger->writeLine("untapped");
  logger->close();
  EXPECT_EQ(std::vector<std::string>({"slice 3"}), inner);
  EXPECT_EQ(std::vector<std::string>({"before", "slice 3", "after"}), outer);
  EXPECT_EQ(std::vector<std::string>({"before", "from another thread", "slice 3", "after", "untapped"}),
            lines(DVXTest::readFile(path)));
}
