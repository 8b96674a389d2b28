/* A fixed number of worker slots over Boost threads: startThread blocks while
 * every slot is busy, a worker's thread runs run() and then threadComplete() on
 * its own copy of the worker, and join_all waits for every started worker.
 * Finished threads are always joined, never detached. */
#ifndef VLN_SLICEMODEL_VLNTHREADGROUP_H
#define VLN_SLICEMODEL_VLNTHREADGROUP_H

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/thread/thread.hpp>

#include "VLN/SliceModel/VLNAbstractThread.h"

class VLNThreadGroup
{
public:
  typedef std::shared_ptr<VLNThreadGroup> Pointer;

  // A count below 1 gives one slot: a group without slots could never start a worker.
  static Pointer New(int maxThreads);
  explicit VLNThreadGroup(int maxThreads);
  VLNThreadGroup(const VLNThreadGroup&) = delete;
  VLNThreadGroup& operator=(const VLNThreadGroup&) = delete;
  virtual std::string getNameOfClass() const { return "VLNThreadGroup"; }
  // Joins whatever still runs, then frees the handles.
  virtual ~VLNThreadGroup();

  /**
   * Blocks until a slot is free, then starts a thread that runs a copy of worker
   * in it (T derives from VLNAbstractThread). The caller's worker keeps its own
   * slot value. Returns the handle, which the group keeps owning.
   */
  template <typename T>
  boost::thread* startThread(T worker)
  {
    const int freeSlot = waitForOpenSlot();
    worker.slot = freeSlot;
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Holding the lock until the handle is stored: a worker that finishes at once
    // blocks in markThreadComplete until then, so its completion is never lost.
    boost::thread* handle = new boost::thread(ThreadBody<T>(worker));
    m_Threads[freeSlot] = handle;
    m_Completed[freeSlot] = false;
    return handle;
  }

  // Reaps completed slots (joining their threads) and returns the lowest free slot,
  // waiting while none is free.
  int waitForOpenSlot();
  void markThreadComplete(int slot);
  // Waits for every slot that holds a thread to be marked complete and joins it;
  // the slots keep their handles until the next waitForOpenSlot.
  void join_all();
  void interrupt_all();

  int getMaxThreads() const { return m_MaxThreads; }
  int size();

  void add_thread(boost::thread* thread, int slot);
  // Empties every slot holding thread; the handle is not deleted.
  void remove_thread(boost::thread* thread);

private:
  // The thread's own copy of the worker. It is released as soon as the body ends:
  // a worker holds the group, and a copy kept inside the stored thread handle would
  // keep the group alive for ever.
  template <typename T>
  struct ThreadBody
  {
    explicit ThreadBody(const T& w) : worker(std::make_shared<T>(w)) {}
    void operator()()
    {
      std::shared_ptr<T> mine;
      mine.swap(worker);
      mine->run();
      mine->threadComplete();
    }
    std::shared_ptr<T> worker;
  };

  // With the mutex held (or from the destructor): empties the slot; with
  // deleteThread, joins and deletes its handle and returns none.
  boost::thread* _remove_thread(int slot, bool deleteThread);

  int m_MaxThreads;
  std::vector<bool> m_Completed;
  std::vector<boost::thread*> m_Threads;
  std::mutex m_Mutex;
  std::condition_variable_any m_Condition;
};

#endif
