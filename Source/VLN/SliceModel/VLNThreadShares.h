/* How an alignment run shares the machine's cores, the one rule of both
 * engines and their windows. -t N registers N pairs at once (tile pairs,
 * slice pairs), and the cores are shared among them: each registration gets
 * max(1, cores / N) work units, and a slice's levelling, which every worker
 * waits for, gets every core. The cores are the toolkit's global default
 * thread count as it stands when the run starts: one per core, or what
 * ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS says. */
#ifndef VLN_SLICEMODEL_VLNTHREADSHARES_H
#define VLN_SLICEMODEL_VLNTHREADSHARES_H

struct VLNThreadShares
{
  // -t as a run takes it: at least one pair, since a pool without a slot
  // could never start a worker.
  static int pairsAtOnce(int requested) { return requested < 1 ? 1 : requested; }

  VLNThreadShares(int requested, unsigned toolkitDefault)
  : pairs(pairsAtOnce(requested))
  , cores(toolkitDefault < 1 ? 1 : toolkitDefault)
  , perRegistration(cores / static_cast<unsigned>(pairs) < 1 ? 1 : cores / static_cast<unsigned>(pairs))
  {
  }

  // As the toolkit's default stands now (Toolkit: the toolkit's threader
  // class, with its static Get/SetGlobalDefaultNumberOfThreads).
  template <class Toolkit>
  static VLNThreadShares now(int requested)
  {
    return VLNThreadShares(requested, static_cast<unsigned>(Toolkit::GetGlobalDefaultNumberOfThreads()));
  }

  int pairs;
  unsigned cores;
  unsigned perRegistration;
};

#endif
