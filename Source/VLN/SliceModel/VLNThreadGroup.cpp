/* Bounded worker thread group. */
#include "VLN/SliceModel/VLNThreadGroup.h"

#include "VLN/SliceModel/VLNThreadShares.h"

namespace
{
// Joins a finished (or finishing) thread and frees its handle. A thread never joins
// itself: when the last holder of the group is a worker's own copy, the group dies
// on that worker's thread, and that one handle is detached instead.
void joinAndDelete(boost::thread* t)
{
  if(t == nullptr)
  {
    return;
  }
  if(t->get_id() == boost::this_thread::get_id())
  {
    t->detach();
  }
  else if(t->joinable())
  {
    t->join();
  }
  delete t;
}
} // namespace

VLNThreadGroup::Pointer VLNThreadGroup::New(int maxThreads)
{
  return std::make_shared<VLNThreadGroup>(maxThreads);
}

VLNThreadGroup::VLNThreadGroup(int maxThreads)
: m_MaxThreads(VLNThreadShares::pairsAtOnce(maxThreads))
, m_Completed(static_cast<size_t>(m_MaxThreads), false)
, m_Threads(static_cast<size_t>(m_MaxThreads), nullptr)
{
}

VLNThreadGroup::~VLNThreadGroup()
{
  for(int i = 0; i < m_MaxThreads; ++i)
  {
    _remove_thread(i, true);
  }
}

boost::thread* VLNThreadGroup::_remove_thread(int slot, bool deleteThread)
{
  boost::thread* t = m_Threads[static_cast<size_t>(slot)];
  m_Threads[static_cast<size_t>(slot)] = nullptr;
  m_Completed[static_cast<size_t>(slot)] = false;
  if(deleteThread && t != nullptr)
  {
    joinAndDelete(t);
    return nullptr;
  }
  return t;
}

int VLNThreadGroup::waitForOpenSlot()
{
  std::unique_lock<std::mutex> lock(m_Mutex);
  for(;;)
  {
    for(int i = 0; i < m_MaxThreads; ++i)
    {
      if(m_Completed[static_cast<size_t>(i)])
      {
        // The worker has marked itself complete, so this join returns at once.
        _remove_thread(i, true);
      }
    }
    for(int i = 0; i < m_MaxThreads; ++i)
    {
      if(m_Threads[static_cast<size_t>(i)] == nullptr)
      {
        return i;
      }
    }
    m_Condition.wait(lock);
  }
}

void VLNThreadGroup::markThreadComplete(int slot)
{
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if(slot >= 0 && slot < m_MaxThreads)
    {
      m_Completed[static_cast<size_t>(slot)] = true;
    }
  }
  // Only the controlling thread ever waits; waking all keeps that true even if a
  // second waiter appears.
  m_Condition.notify_all();
}

void VLNThreadGroup::join_all()
{
  for(int i = 0; i < m_MaxThreads; ++i)
  {
    std::unique_lock<std::mutex> lock(m_Mutex);
    boost::thread* t = m_Threads[static_cast<size_t>(i)];
    if(t == nullptr)
    {
      continue;
    }
    while(!m_Completed[static_cast<size_t>(i)])
    {
      m_Condition.wait(lock);
    }
    // The worker needs the mutex no longer once it has marked itself complete.
    if(t->joinable() && t->get_id() != boost::this_thread::get_id())
    {
      t->join();
    }
  }
}

void VLNThreadGroup::interrupt_all()
{
  std::lock_guard<std::mutex> lock(m_Mutex);
  for(boost::thread* t : m_Threads)
  {
    if(t != nullptr)
    {
      t->interrupt();
    }
  }
}

int VLNThreadGroup::size()
{
  std::lock_guard<std::mutex> lock(m_Mutex);
  return static_cast<int>(m_Threads.size());
}

void VLNThreadGroup::add_thread(boost::thread* thread, int slot)
{
  if(thread == nullptr || slot < 0 || slot >= m_MaxThreads)
  {
    return;
  }
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_Threads[static_cast<size_t>(slot)] = thread;
  m_Completed[static_cast<size_t>(slot)] = false;
}

void VLNThreadGroup::remove_thread(boost::thread* thread)
{
  std::lock_guard<std::mutex> lock(m_Mutex);
  for(int i = 0; i < m_MaxThreads; ++i)
  {
    if(m_Threads[static_cast<size_t>(i)] == thread)
    {
      _remove_thread(i, false);
    }
  }
}
