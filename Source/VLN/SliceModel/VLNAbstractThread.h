/* Base of the worker objects that a VLNThreadGroup runs. A worker must be
 * copyable: the group runs its own copy of it. */
#ifndef VLN_SLICEMODEL_VLNABSTRACTTHREAD_H
#define VLN_SLICEMODEL_VLNABSTRACTTHREAD_H

#include <cstdint>
#include <memory>
#include <string>

class VLNThreadGroup;

class VLNAbstractThread
{
public:
  VLNAbstractThread(std::shared_ptr<VLNThreadGroup> group, int slot, const std::string& name);
  VLNAbstractThread(const VLNAbstractThread&) = default;
  VLNAbstractThread& operator=(const VLNAbstractThread&) = default;
  virtual ~VLNAbstractThread();

  // The job. It must not let an exception escape, or its slot is never marked complete.
  virtual void run() = 0;
  // Marks the worker's slot complete in its group; does nothing without a group.
  virtual void threadComplete();

  std::shared_ptr<VLNThreadGroup> group;
  int32_t slot;
  std::string name;
  int32_t errorCondition;
};

#endif
