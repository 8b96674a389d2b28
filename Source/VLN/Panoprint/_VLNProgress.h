// Minimal console progress sink: remembers a cancellation and ignores everything else.
// The command line hands it to the working-volume computation.
#ifndef VLN_PANOPRINT_VLNPROGRESS_CONSOLE_H
#define VLN_PANOPRINT_VLNPROGRESS_CONSOLE_H

#include "VLN/Panoprint/IVLNProgress.h"

#include <atomic>
#include <string>

class _VLNProgress : public IVLNProgress
{
public:
  _VLNProgress() = default;
  ~_VLNProgress() override = default;

  void setMessage(const std::string& message) override;
  // Only ever goes from false to true; safe to call from any thread.
  void cancelProcess() override;
  bool isCancelled() override;
  void setProgress(float value) override;
  void finished() override;

private:
  std::atomic<bool> cancelled{false};
};

#endif
