/* Creating toolkit objects before workers start.
 * The image toolkit builds its process-wide singletons (the object factory
 * list, the metric's random generator, the global thread pool) on the first
 * New() of a type, without a lock. Workers that start together would race on
 * them: the factory list gets made twice, one copy is lost, and the registered
 * factories can be corrupted. An engine therefore creates each type its
 * workers use once, on its own thread, before the first worker starts. */
#ifndef VLN_SLICEMODEL_VLNFIRSTUSE_H
#define VLN_SLICEMODEL_VLNFIRSTUSE_H

#include <mutex>

// Calls T::New() for every listed type, the first time only; later calls with
// the same list do nothing. Each list keeps its own once-flag.
template <typename... Types>
void VLNCreateEachOnce()
{
  static std::once_flag once;
  std::call_once(once, [] { (static_cast<void>(Types::New()), ...); });
}

#endif
