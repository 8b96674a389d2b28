// Progress-and-cancel sink through which long-running engines report messages,
// progress and the end of a run, and learn that the user asked them to stop.
#ifndef VLN_PANOPRINT_IVLNPROGRESS_H
#define VLN_PANOPRINT_IVLNPROGRESS_H

#include <string>

class IVLNProgress
{
public:
  IVLNProgress() = default;
  virtual ~IVLNProgress() = default;

  IVLNProgress(const IVLNProgress&) = delete;
  IVLNProgress& operator=(const IVLNProgress&) = delete;

  // One line of status text for the user.
  virtual void setMessage(const std::string& message) = 0;
  // Asks the engine to stop; may be called from another thread than the engine's,
  // so implementations keep their cancel flag in a std::atomic<bool>.
  virtual void cancelProcess() = 0;
  // True once cancelProcess() has run; engines poll it at their own points.
  virtual bool isCancelled() = 0;
  // Fraction done (import, alignment) or the slice about to be read (working volume).
  virtual void setProgress(float value) = 0;
  // The engine's run has ended.
  virtual void finished() = 0;
};

#endif
