/* Worker base: completion hand-back to the group. */
#include "VLN/SliceModel/VLNAbstractThread.h"

#include "VLN/SliceModel/VLNThreadGroup.h"

VLNAbstractThread::VLNAbstractThread(std::shared_ptr<VLNThreadGroup> g, int s, const std::string& n)
: group(std::move(g))
, slot(s)
, name(n)
, errorCondition(0)
{
}

VLNAbstractThread::~VLNAbstractThread() = default;

// The slot number alone identifies the worker to its group, so a copy of a worker reports for the
// same slot.
void VLNAbstractThread::threadComplete()
{
  if(group)
  {
    group->markThreadComplete(slot);
  }
}
