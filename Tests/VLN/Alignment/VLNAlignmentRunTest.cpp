/* The alignment run's share of the cores, on a run of a stand-in engine whose
 * toolkit is a counter: what the jobs and the workers see, and what is left
 * behind. */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "Support/Archives/SyntheticArchive.h"
#include "Support/TempDir.h"
#include "VLN/SliceModel/VLNAbstractThread.h"
#include "VLN/Alignment/VLNAlignmentRun.h"
#include "VLN/SliceModel/VLNThreadGroup.h"

namespace
{

// Checks how an alignment run divides the cores among the pairs it registers at once, and that it
// gives the toolkit's default back. CountingRun answers the run's hooks with fixed values and
// notes the counter when the toolkit is prepared, when a job starts and inside each worker. The
// tests set the counter, run, and compare these notes with the expected shares. The counter is
// static and outlives a run, so each test sets it before building one.
struct CountingToolkit
{
  static unsigned GetGlobalDefaultNumberOfThreads() { return count; }
  static void SetGlobalDefaultNumberOfThreads(unsigned n) { count = n; }
  // Atomic because the workers read it from threads of their own.
  static std::atomic<unsigned> count;
};
std::atomic<unsigned> CountingToolkit::count{1};

// Never reports a cancel, so a run is not cut short from here.
struct SilentSink
{
  void setMessage(const std::string&) {}
  bool isCancelled() { return false; }
  void setProgress(float) {}
  void finished() {}
};

// Four jobs on slice 0; each worker notes the toolkit's default and its share.
class CountingRun : public VLNAlignmentRun<SilentSink, CountingToolkit>
{
public:
  CountingRun(const std::string& archive, int threads)
  : VLNAlignmentRun({"Counting", "Counting", "Counting Slices ", "Counting", "No table.", "lost", "pairs",
                     "work", false},
                    archive, "Zeiss Image", "", threads, 0, 0)
  {
  }

  struct Worker : public VLNAbstractThread
  {
    Worker(std::shared_ptr<VLNThreadGroup> g, CountingRun* r) : VLNAbstractThread(std::move(g), -1, "w"), run_(r) {}
    void run() override
    {
      // Workers may overlap, and push_back on a shared vector needs the lock.
      std::lock_guard<std::mutex> lock(run_->seen);
      run_->byWorkers.push_back(CountingToolkit::count);
      run_->sharesOfWorkers.push_back(run_->threadShares().perRegistration);
    }
    CountingRun* run_;
  };

  std::mutex seen;
  unsigned atPrepare = 0;
  std::vector<unsigned> byJobs, byWorkers, sharesOfWorkers;
  // What nothingToRun answers: empty lets the run go on, any text stops it before the first job.
  std::string none;

protected:
  bool startTable(std::string&) override { return true; }
  std::string nothingToRun() override { return none; }
  std::string restartRecordMismatch() override { return ""; }
  void prepareToolkit() override { atPrepare = CountingToolkit::count; }
  // Four jobs, none done already, so a full run leaves four entries in each vector.
  int64_t jobsOf(int) override { return 4; }
  bool jobDone(int, int64_t) override { return false; }
  std::string alreadyDoneLine(int, int64_t) override { return ""; }
  std::string startJob(int, int64_t) override
  {
    {
      // The inner block frees the mutex before the worker starts, since the worker takes the same
      // one.
      std::lock_guard<std::mutex> lock(seen);
      byJobs.push_back(CountingToolkit::count);
    }
    threadGroup->startThread(Worker(threadGroup, this));
    return "job";
  }
  bool saveTable() override { return true; }
  void countPairs() override {}
};

// A single tile has no neighbour to pair with; the jobs come from jobsOf, not from the archive.
VLNTest::SyntheticArchiveSpec oneSlice()
{
  VLNTest::SyntheticArchiveSpec layout;
  layout.slices = 1;
  layout.firstSlice = 0;
  layout.nx = 1;
  layout.ny = 1;
  layout.tileWidth = 16;
  layout.tileHeight = 12;
  return layout;
}

} // namespace

// -t N registers N pairs at once, each on max(1, cores / N) work units; the
// toolkit's default is that share while the pairs run (prepared for them at
// the cores first) and the cores the run found afterwards.
TEST(VLNAlignmentRun, ThePairsAtOnceShareTheCoresTheRunFound)
{
  VLNTest::TempDir tmp;
  const std::string archive = tmp.file("one.h5");
  VLNTest::writeSyntheticArchive(archive, oneSlice());
  struct Case
  {
    int threads;
    unsigned share;
  };
  // With 6 cores, 2 threads get 6 / 2 = 3 each and 4 get 1; for 8 the division gives 0, which is
  // raised to 1. Zero threads gets the whole 6, as one thread does.
  for (const Case c : {Case{1, 6}, Case{2, 3}, Case{4, 1}, Case{8, 1}, Case{0, 6}})
  {
    CountingToolkit::count = 7;
    CountingRun run(archive, c.threads);
    EXPECT_EQ(run.threadShares().cores, 7u) << "before the run: the toolkit's default as it stands";
    // Changed from 7 after construction, so the 6 expected below shows that the cores are counted
    // when the run starts, not when it is built.
    CountingToolkit::count = 6;
    testing::internal::CaptureStdout();
    run.run();
    testing::internal::GetCapturedStdout();
    // Stops here on failure, as the notes of an unfinished run would say nothing about shares.
    ASSERT_EQ(run.getRunStatus(), 0) << c.threads;
    EXPECT_EQ(run.atPrepare, 6u) << c.threads;
    EXPECT_EQ(run.byJobs, std::vector<unsigned>(4, c.share)) << c.threads;
    EXPECT_EQ(run.byWorkers, std::vector<unsigned>(4, c.share)) << c.threads;
    EXPECT_EQ(run.sharesOfWorkers, std::vector<unsigned>(4, c.share)) << c.threads;
    EXPECT_EQ(CountingToolkit::count, 6u) << c.threads;
    const VLNThreadShares s = run.threadShares();
    // Compared with the run's own number, because c.threads may be 0.
    EXPECT_EQ(s.pairs, run.getNumThreads()) << c.threads;
    EXPECT_EQ(s.cores, 6u) << c.threads;
    EXPECT_EQ(s.perRegistration, c.share) << c.threads;
  }
}

TEST(VLNAlignmentRun, ARunThatDoesNotStartLeavesTheToolkitAlone)
{
  VLNTest::TempDir tmp;
  const std::string archive = tmp.file("one.h5");
  VLNTest::writeSyntheticArchive(archive, oneSlice());
  CountingToolkit::count = 6;
  // Two threads would bring the share to 3, so a counter left at the share would show in the last
  // check.
  CountingRun run(archive, 2);
  run.none = "Nothing to run";
  testing::internal::CaptureStdout();
  run.run();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(run.getRunStatus(), VLNAlignmentRunCore::NothingToDo);
  EXPECT_TRUE(run.byJobs.empty());
  EXPECT_EQ(CountingToolkit::count, 6u);
}
