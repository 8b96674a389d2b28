// Memory exhaustion during a run is logged and ends the program with status
// 1. This executable replaces the global allocation functions so that large
// requests can be made to fail on demand.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "SegmoraTestUtil.h"
#include "VLN/Segmora/SegmoraCommandLine.h"

// Memory from these functions is plain malloc memory throughout.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace
{
std::atomic<size_t> g_failAbove{0};
} // namespace

void* operator new(size_t size)
{
  const size_t limit = g_failAbove.load();
  if (limit != 0 && size > limit)
  {
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size ? size : 1))
  {
    return p;
  }
  throw std::bad_alloc();
}

void* operator new[](size_t size)
{
  return operator new(size);
}

void operator delete(void* p) noexcept
{
  std::free(p);
}

void operator delete[](void* p) noexcept
{
  std::free(p);
}

void operator delete(void* p, size_t) noexcept
{
  std::free(p);
}

void operator delete[](void* p, size_t) noexcept
{
  std::free(p);
}

TEST(SegmoraOutOfMemory, ExhaustionIsLoggedAndExitsWithOne)
{
  SegmoraTestUtil::TempDir dir;
  const std::string input = dir.file("in.tif");
  std::vector<std::uint8_t> grey(256 * 256);
  for (size_t i = 0; i < grey.size(); ++i)
  {
    grey[i] = static_cast<std::uint8_t>(50 + (i % 256) / 2);
  }
  ASSERT_TRUE(SegmoraTestUtil::writeTiff(input, 256, 256, 1, grey));
  const std::string output = dir.file("seg.tif");
  std::vector<std::string> args = {"Segmora", "-i", input, "-o", output, "-c", "16", "-e", "1", "-m", "1"};
  std::vector<char*> argv;
  for (std::string& a : args)
  {
    argv.push_back(&a[0]);
  }
  testing::internal::CaptureStdout();
  // The images (64 KiB each) fit; the classifier's table of class weights
  // for 16 classes (288 KiB) does not.
  g_failAbove = 128 * 1024;
  const int status = segmoraMain(static_cast<int>(argv.size()), argv.data());
  g_failAbove = 0;
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("] Error: not enough memory to segment " + input + "."), std::string::npos) << out;
  EXPECT_EQ(out.find("Complete"), std::string::npos);
  EXPECT_FALSE(SegmoraTestUtil::fileExists(output));
}
