/* The time-stamp prefix of log lines. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include "VLN/ZeissMetaData/VLNLogTime.h"

namespace
{
// Runs the test body in UTC and restores the zone afterwards.
class LogTimeTest : public ::testing::Test
{
protected:
  // Checks the 22-character stamp that logTime makes, for fixed times, another zone, the current
  // time and eight threads at once. The time zone is state of the whole process, so SetUp saves TZ
  // and selects UTC before each test, and TearDown puts it back even if the test changed it. utc
  // turns a calendar date into the time_t passed to logTime.
  void SetUp() override
  {
    const char* tz = std::getenv("TZ");
    m_HadTz = tz != nullptr;
    if(m_HadTz)
    {
      // Copied because the pointer from getenv may no longer be valid after setenv changes the
      // variable.
      m_OldTz = tz;
    }
    setenv("TZ", "UTC", 1);
    // Makes the C library read TZ again; localtime_r need not do so by itself.
    tzset();
  }
  void TearDown() override
  {
    if(m_HadTz)
    {
      setenv("TZ", m_OldTz.c_str(), 1);
    }
    else
    {
      // Removed instead of set to an empty text, which need not mean the system's default zone.
      unsetenv("TZ");
    }
    tzset();
  }

  static std::time_t utc(int y, int mo, int d, int h, int mi, int s)
  {
    std::tm t{};
    // tm counts years from 1900 and months from 0, so September 2009 is stored as 109 and 8.
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    // timegm reads the fields as UTC. mktime would apply the local zone and cancel the shift that
    // UsesLocalTime looks for.
    return timegm(&t);
  }

  bool m_HadTz = false;
  std::string m_OldTz;
};
} // namespace

TEST_F(LogTimeTest, FormatsFixedClock)
{
  struct Case
  {
    std::time_t when;
    const char* text;
  };
  const Case cases[] = {
      {utc(2009, 9, 8, 7, 5, 3), "[2009:09:08 07:05:03] "},
      {utc(2010, 1, 1, 0, 0, 0), "[2010:01:01 00:00:00] "},
      {utc(2026, 12, 31, 23, 59, 59), "[2026:12:31 23:59:59] "},
  };
  for(const Case& c : cases)
  {
    const std::string s = logTime(c.when);
    EXPECT_EQ(s, c.text);
    EXPECT_EQ(s.size(), 22u);
  }
}

TEST_F(LogTimeTest, UsesLocalTime)
{
  // EST5 is five hours behind UTC with no daylight rule, so 07:05:03 becomes 02:05:03 on any date.
  setenv("TZ", "EST5", 1);
  tzset();
  EXPECT_EQ(logTime(utc(2009, 9, 8, 7, 5, 3)), "[2009:09:08 02:05:03] ");
}

TEST_F(LogTimeTest, CurrentStampHasTheFormat)
{
  const std::string s = logTime();
  ASSERT_EQ(s.size(), 22u);
  EXPECT_EQ(s.front(), '[');
  EXPECT_EQ(s.substr(20), "] ");
}

// Concurrent stamps of different times must never see each other's broken-down time
// (a shared static conversion buffer would mix them).
TEST_F(LogTimeTest, ConcurrentStampsStayCorrect)
{
  const std::time_t a = utc(2009, 9, 8, 7, 5, 3);
  const std::time_t b = utc(1999, 2, 3, 22, 44, 11);
  std::vector<std::thread> threads;
  // Each thread counts in its own element and the totals are read after the joins, so no lock is
  // needed.
  std::vector<int> wrong(8, 0);
  for(int i = 0; i < 8; ++i)
  {
    // The index is captured by value because the loop goes on changing i while the threads run.
    threads.emplace_back([&, i]() {
      const std::time_t when = (i % 2 == 0) ? a : b;
      const std::string expected = (i % 2 == 0) ? "[2009:09:08 07:05:03] " : "[1999:02:03 22:44:11] ";
      for(int k = 0; k < 2000; ++k)
      {
        if(logTime(when) != expected)
        {
          ++wrong[static_cast<size_t>(i)];
        }
      }
    });
  }
  for(auto& t : threads)
  {
    t.join();
  }
  for(int w : wrong)
  {
    EXPECT_EQ(w, 0);
  }
}
