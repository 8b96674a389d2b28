/* The thread rule of the alignment runs: -t N registers N pairs at once and
 * the cores are shared among them. */
#include <gtest/gtest.h>

#include "VLN/SliceModel/VLNThreadShares.h"

namespace
{
// A toolkit whose default thread count the test sets.
struct FakeToolkit
{
  static unsigned GetGlobalDefaultNumberOfThreads() { return count; }
  static unsigned count;
};
unsigned FakeToolkit::count = 1;
} // namespace

TEST(VLNThreadShares, EachRegistrationGetsItsShareOfTheCores)
{
  struct Case
  {
    int requested;
    unsigned cores;
    int pairs;
    unsigned perRegistration;
  };
  const Case cases[] = {
    {1, 15, 1, 15},  // one pair at a time takes every core
    {2, 15, 2, 7},   {4, 15, 4, 3}, {7, 15, 7, 2}, {8, 15, 8, 1},
    {15, 15, 15, 1}, {16, 15, 16, 1},  // more pairs than cores: one unit each
    {100000, 8, 100000, 1},
    {3, 1, 3, 1},    // ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS=1
    {0, 12, 1, 12},  {-4, 12, 1, 12},  // a pool without a slot never starts a worker
    {2, 0, 2, 1},    // a toolkit that says none still gives one
  };
  for (const Case& c : cases)
  {
    const VLNThreadShares s(c.requested, c.cores);
    EXPECT_EQ(s.pairs, c.pairs) << c.requested << " on " << c.cores;
    EXPECT_EQ(s.cores, c.cores < 1 ? 1u : c.cores) << c.requested << " on " << c.cores;
    EXPECT_EQ(s.perRegistration, c.perRegistration) << c.requested << " on " << c.cores;
    EXPECT_EQ(VLNThreadShares::pairsAtOnce(c.requested), c.pairs);
  }
}

TEST(VLNThreadShares, NowTakesTheToolkitsDefaultAsItStands)
{
  FakeToolkit::count = 12;
  EXPECT_EQ(VLNThreadShares::now<FakeToolkit>(5).perRegistration, 2u);
  EXPECT_EQ(VLNThreadShares::now<FakeToolkit>(5).cores, 12u);
  FakeToolkit::count = 4;
  EXPECT_EQ(VLNThreadShares::now<FakeToolkit>(1).perRegistration, 4u);
  EXPECT_EQ(VLNThreadShares::now<FakeToolkit>(5).perRegistration, 1u);
}
