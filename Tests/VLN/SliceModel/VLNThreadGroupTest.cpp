/* Worker thread group: slots, blocking start, completion hand-back, joins. */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "VLN/SliceModel/VLNThreadGroup.h"

namespace
{
using namespace std::chrono_literals;

// What the workers report back to the test.
struct Probe
{
  // Guards released and slots; the counters are atomic and are read without it.
  std::mutex mutex;
  std::condition_variable cv;
  std::set<std::string> released;
  std::vector<std::pair<std::string, int>> slots;  // name, slot, in start order
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  std::atomic<int> fullyDone{0};

  // Released names stay in the set, so a release may come before the worker has started waiting.
  // Inserting under the mutex keeps a worker that has just checked its condition from missing the
  // notification, and all are woken because they share one condition variable.
  void release(const std::string& name)
  {
    {
      std::lock_guard<std::mutex> lock(mutex);
      released.insert(name);
    }
    cv.notify_all();
  }
  int slotOf(const std::string& name)
  {
    std::lock_guard<std::mutex> lock(mutex);
    for(auto& s : slots)
    {
      if(s.first == name)
      {
        return s.second;
      }
    }
    // Differs from -1, the slot of a worker that was not given one, so the two cases cannot be
    // confused.
    return -100;
  }
};

// The group runs a copy of the worker it is handed, so results go through the shared probe; a
// plain member would change only in the copy.
class TestWorker : public VLNAbstractThread
{
public:
  TestWorker(VLNThreadGroup::Pointer g, const std::string& n, std::shared_ptr<Probe> p, bool wait,
             std::chrono::milliseconds linger = 0ms)
  : VLNAbstractThread(std::move(g), -1, n)
  , probe(std::move(p))
  , waitForRelease(wait)
  , lingerAfterComplete(linger)
  {
  }

  // The slot is recorded before started is raised, so a test that has seen the count go up can
  // already look up the slot.
  void run() override
  {
    {
      std::lock_guard<std::mutex> lock(probe->mutex);
      probe->slots.emplace_back(name, slot);
    }
    ++probe->started;
    if(waitForRelease)
    {
      std::unique_lock<std::mutex> lock(probe->mutex);
      probe->cv.wait(lock, [this]() { return probe->released.count(name) > 0; });
    }
    ++probe->finished;
  }

  // Keeps the thread alive a little after its slot is marked complete, so that a
  // group that detached instead of joining would be caught.
  void threadComplete() override
  {
    // The base call marks the slot complete and must come first: the delay then falls between the
    // slot becoming free and the thread ending. fullyDone is raised last, so it tells whether the
    // thread was really waited for.
    VLNAbstractThread::threadComplete();
    if(lingerAfterComplete.count() > 0)
    {
      std::this_thread::sleep_for(lingerAfterComplete);
    }
    ++probe->fullyDone;
  }

  std::shared_ptr<Probe> probe;
  bool waitForRelease;
  std::chrono::milliseconds lingerAfterComplete;
};

// Polls every millisecond and returns false once the limit has passed, so a stuck worker fails the
// test instead of hanging it. The condition is checked at least once, even with a limit of 0.
template <typename Pred>
bool waitFor(Pred pred, std::chrono::milliseconds limit = 5000ms)
{
  const auto end = std::chrono::steady_clock::now() + limit;
  while(!pred())
  {
    if(std::chrono::steady_clock::now() > end)
    {
      return false;
    }
    std::this_thread::sleep_for(1ms);
  }
  return true;
}
} // namespace

TEST(VLNThreadGroup, ThirdStartBlocksUntilASlotIsFree)
{
  auto probe = std::make_shared<Probe>();
  VLNThreadGroup::Pointer g = VLNThreadGroup::New(2);
  EXPECT_EQ(g->getMaxThreads(), 2);
  EXPECT_EQ(g->size(), 2);
  g->startThread(TestWorker(g, "A", probe, true));
  g->startThread(TestWorker(g, "B", probe, true));
  ASSERT_TRUE(waitFor([&]() { return probe->started == 2; }));

  std::atomic<bool> thirdStarted(false);
  // startThread() blocks while both slots are taken, so the third start needs its own thread;
  // otherwise the test could not go on to release B.
  std::thread controller([&]() {
    g->startThread(TestWorker(g, "C", probe, true));
    thirdStarted = true;
  });
  std::this_thread::sleep_for(150ms);
  EXPECT_FALSE(thirdStarted);
  EXPECT_EQ(probe->started, 2);

  // Read before the release, to compare with the slot that C gets.
  const int slotB = probe->slotOf("B");
  probe->release("B");
  controller.join();
  EXPECT_TRUE(thirdStarted);
  // startThread() returning does not mean that run() has begun, hence the wait before C's slot is
  // looked up.
  ASSERT_TRUE(waitFor([&]() { return probe->started == 3; }));
  EXPECT_EQ(probe->slotOf("C"), slotB);  // the freed slot is reused

  probe->release("A");
  probe->release("C");
  g->join_all();
  EXPECT_EQ(probe->finished, 3);
}

TEST(VLNThreadGroup, LowestFreeSlotFirstAndSlotsKeptAfterJoinAll)
{
  auto probe = std::make_shared<Probe>();
  VLNThreadGroup::Pointer g = VLNThreadGroup::New(2);
  g->startThread(TestWorker(g, "A", probe, true));
  g->startThread(TestWorker(g, "B", probe, true));
  probe->release("A");
  probe->release("B");
  g->join_all();
  EXPECT_EQ(probe->slotOf("A"), 0);
  EXPECT_EQ(probe->slotOf("B"), 1);
  // Both slots are complete; the next start reaps them and takes slot 0.
  g->startThread(TestWorker(g, "C", probe, false));
  g->join_all();
  EXPECT_EQ(probe->slotOf("C"), 0);
}

TEST(VLNThreadGroup, WorkersThatReturnAtOnceAreNeverLost)
{
  auto probe = std::make_shared<Probe>();
  VLNThreadGroup::Pointer g = VLNThreadGroup::New(1);
  // With one slot, each start after the first has to wait for the worker before it and reap it. A
  // completion missed because the worker ended too quickly would block this loop.
  for(int i = 0; i < 200; ++i)
  {
    g->startThread(TestWorker(g, "W" + std::to_string(i), probe, false));
  }
  g->join_all();
  EXPECT_EQ(probe->finished, 200);
  // No lock is needed here, as join_all() has waited for the writers.
  for(auto& s : probe->slots)
  {
    EXPECT_EQ(s.second, 0);
  }
}

TEST(VLNThreadGroup, JoinAllWithoutWorkersReturnsAtOnce)
{
  auto probe = std::make_shared<Probe>();
  VLNThreadGroup::Pointer g = VLNThreadGroup::New(3);
  g->join_all();
  g->join_all();
  // Nothing was taken: all three slots are free, lowest first, and a join then waits
  // for exactly the workers started.
  EXPECT_EQ(g->size(), 3);
  // These workers wait for their release, so none can free its slot early and the three must take
  // 0, 1 and 2.
  for(const char* name : {"A", "B", "C"})
  {
    g->startThread(TestWorker(g, name, probe, true));
  }
  for(const char* name : {"A", "B", "C"})
  {
    probe->release(name);
  }
  g->join_all();
  EXPECT_EQ(probe->finished, 3);
  EXPECT_EQ(probe->slotOf("A"), 0);
  EXPECT_EQ(probe->slotOf("B"), 1);
  EXPECT_EQ(probe->slotOf("C"), 2);
}

TEST(VLNThreadGroup, NonPositiveCountGivesOneSlot)
{
  for(int n : {0, -4})
  {
    auto probe = std::make_shared<Probe>();
    VLNThreadGroup::Pointer g = VLNThreadGroup::New(n);
    EXPECT_EQ(g->getMaxThreads(), 1);
    EXPECT_EQ(g->size(), 1);
    g->startThread(TestWorker(g, "A", probe, false));
    // The second start shows that the single slot can be used again, not just that the size is
    // reported as 1.
    g->startThread(TestWorker(g, "B", probe, false));
    g->join_all();
    EXPECT_EQ(probe->finished, 2);
  }
}

TEST(VLNThreadGroup, CallersWorkerIsACopy)
{
  auto probe = std::make_shared<Probe>();
  VLNThreadGroup::Pointer g = VLNThreadGroup::New(2);
  TestWorker w(g, "A", probe, false);
  g->startThread(w);
  g->join_all();
  // The slot number is set on the group's copy, so the caller's object keeps its initial -1 while
  // the probe records 0.
  EXPECT_EQ(w.slot, -1);
  EXPECT_EQ(w.errorCondition, 0);
  EXPECT_EQ(probe->slotOf("A"), 0);
}

TEST(VLNThreadGroup, ThreadCompleteWithoutGroupDoesNothing)
{
  auto probe = std::make_shared<Probe>();
  TestWorker w(VLNThreadGroup::Pointer(), "A", probe, false);
  // Called directly on the test's thread, so the worker must not wait for a release: nobody could
  // give it.
  w.run();
  w.threadComplete();
  EXPECT_EQ(probe->fullyDone, 1);
}

// A reaped slot's thread is joined: by the time the next start returns, the old
// thread has run to its end.
TEST(VLNThreadGroup, ReapedThreadsAreJoined)
{
  auto probe = std::make_shared<Probe>();
  VLNThreadGroup::Pointer g = VLNThreadGroup::New(1);
  g->startThread(TestWorker(g, "A", probe, false, 150ms));
  // A raises finished before it marks its slot, so the next start may still have to wait for the
  // slot, and then for the 150 ms linger.
  ASSERT_TRUE(waitFor([&]() { return probe->finished == 1; }));
  g->startThread(TestWorker(g, "B", probe, false));
  // At least 1 rather than exactly 1, because B may already have ended too.
  EXPECT_GE(probe->fullyDone, 1);
  g->join_all();
}

// The destructor joins a thread that still runs (its worker has no group, so it
// never marks its slot), instead of leaving it detached.
TEST(VLNThreadGroup, DestructorJoinsRunningThreads)
{
  auto probe = std::make_shared<Probe>();
  {
    VLNThreadGroup::Pointer g = VLNThreadGroup::New(2);
    // Without a group the worker cannot mark its slot complete, so only the destructor at the end
    // of this scope can wait for it; join_all() is left out for that reason.
    g->startThread(TestWorker(VLNThreadGroup::Pointer(), "A", probe, false, 150ms));
  }
  EXPECT_EQ(probe->fullyDone, 1);
}

TEST(VLNThreadGroup, ReleasingAJoinedGroupStopsNothing)
{
  auto probe = std::make_shared<Probe>();
  {
    VLNThreadGroup::Pointer g = VLNThreadGroup::New(3);
    for(const char* n : {"A", "B", "C"})
    {
      g->startThread(TestWorker(g, n, probe, false));
    }
    g->join_all();
  }
  EXPECT_EQ(probe->finished, 3);
  // Each worker got through threadComplete(), so destroying the group cut none of them short.
  EXPECT_EQ(probe->fullyDone, 3);
}

TEST(VLNThreadGroup, AddAndRemoveThread)
{
  VLNThreadGroup::Pointer g = VLNThreadGroup::New(2);
  g->add_thread(nullptr, 0);  // ignored
  boost::thread* t = new boost::thread([]() {});
  g->add_thread(t, 1);
  // Removing a thread neither joins nor deletes it: ownership returns to the caller, who does both
  // below.
  g->remove_thread(t);
  t->join();
  delete t;
  // The size is the number of slots, not of threads held, so it is still 2 after the removal.
  EXPECT_EQ(g->size(), 2);
  EXPECT_EQ(g->getNameOfClass(), "VLNThreadGroup");
}
