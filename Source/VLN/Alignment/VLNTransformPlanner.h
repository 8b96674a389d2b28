/* The transform library (FFTW) of the alignment engines: Seamweld's pair
 * search plans its transforms itself, Swivelfit's shift search through the
 * toolkit's FFT filters. FFTW's planner is one per process and not
 * thread-safe; the toolkit guards it with a lock that lives in its FFTW
 * configuration, a singleton it makes on first use without a lock of its own
 * (and that first use also sets up FFTW's threads). Two workers making the
 * process's first transform together raced there: one locked the mutex while
 * the other was still constructing it. The run therefore makes the
 * configuration once, on its own thread, before the first worker starts, and
 * every planner of the suite takes that same lock.
 *
 * Header only: it needs the toolkit, which the core library does not link;
 * the engines that use it do. */
#ifndef VLN_ALIGNMENT_VLNTRANSFORMPLANNER_H
#define VLN_ALIGNMENT_VLNTRANSFORMPLANNER_H

#include <mutex>

#include <itkFFTWGlobalConfiguration.h>

namespace VLNTransformPlanner
{
// The process's one lock around FFTW's planner (plans made and destroyed,
// buffers allocated and freed): the toolkit's, which its FFT filters take.
// The first call makes the toolkit's configuration; callers that come
// meanwhile wait for it, whatever thread they run on.
inline std::mutex& lock()
{
  static std::mutex& made = itk::FFTWGlobalConfiguration::GetLockMutex();
  return made;
}

// The toolkit's FFTW set-up on the calling thread, the first time only: the
// run calls it before any worker starts, so that the toolkit's own first
// calls in the workers find the configuration made.
inline void prepare()
{
  static_cast<void>(lock());
}
} // namespace VLNTransformPlanner

#endif
