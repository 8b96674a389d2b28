/* Creating toolkit objects before workers start.
 * The image toolkit builds its process-wide singletons (the object factory
 * list, the metric's random generator, the global thread pool) on the first
 * New() of a type, without a lock. Workers that start together would race on
 * them: the factory list gets made twice, one copy is lost, and the registered
 * factories can be corrupted. Some singletons are made by the first call of a
 * static getter instead (the data objects' global release flag, which every
 * pipeline update reads): two workers that call it first together race in the
 * toolkit's singleton index. An engine therefore creates each type its
 * workers use, and makes each such first call, once, on its own thread,
 * before the first worker starts. */
#ifndef VLN_ALIGNMENT_VLNFIRSTUSE_H
#define VLN_ALIGNMENT_VLNFIRSTUSE_H

#include <mutex>

// Calls T::New() for every listed type and then each of firstCalls, the first
// time only; later calls from the same place do nothing. Each list keeps its
// own once-flag.
template <typename... Types, typename... Calls>
void VLNCreateEachOnce(Calls... firstCalls)
{
  static std::once_flag once;
  std::call_once(once, [&] {
    (static_cast<void>(Types::New()), ...);
    (firstCalls(), ...);
  });
}

#endif
