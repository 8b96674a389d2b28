/* The tag table's first use from several threads at once (its own process, so that
 * no earlier test has created the table yet). */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "VLN/ZeissMetaData/ZeissTagMapping.h"

TEST(ZeissTagMapping, OneTableForAllThreads)
{
  std::vector<const ZeissTagMapping*> seen(8, nullptr);
  std::vector<std::thread> threads;
  std::atomic<bool> go(false);
  for(size_t i = 0; i < seen.size(); ++i)
  {
    threads.emplace_back([&seen, &go, i]() {
      while(!go.load())
      {
        std::this_thread::yield();
      }
      ZeissTagMapping::Pointer t = ZeissTagMapping::instance();
      seen[i] = t.get();
      // Lookups from several threads at once need no lock.
      for(int k = 0; k < 200; ++k)
      {
        if(t->nameForId(515) != "ImageWidth")
        {
          seen[i] = nullptr;
        }
      }
    });
  }
  go = true;
  for(auto& t : threads)
  {
    t.join();
  }
  for(const ZeissTagMapping* p : seen)
  {
    EXPECT_EQ(p, ZeissTagMapping::instance().get());
  }
}
