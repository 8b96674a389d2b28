// The window programs' progress sink: every report an engine makes on its own
// thread becomes a signal of the owned QVLNProgressWrapper, which a window
// receives as a queued call on its own thread. Cancel goes the other way
// through an atomic flag.
#ifndef VLN_QTSUPPORT_QVLNPROGRESS_H
#define VLN_QTSUPPORT_QVLNPROGRESS_H

#include "VLN/Panoprint/IVLNProgress.h"
#include "QtSupport/QVLNProgressWrapper.h"

#include <atomic>
#include <memory>
#include <string>

class DVXLogger;

class QVLNProgress : public IVLNProgress
{
public:
  // The wrapper is made without a parent, so it belongs to the thread that
  // makes the sink: the window thread.
  QVLNProgress();
  ~QVLNProgress() override;

  // Emits threadHasMessage with the text taken byte by byte as Latin-1.
  void setMessage(const std::string& message) override;
  // Queues "Process was Canceled." first, then sets the flag for good.
  void cancelProcess() override;
  bool isCancelled() override;
  // Emits threadProgressed with the value unchanged.
  void setProgress(float value) override;
  // Emits threadFinished.
  void finished() override;

  // The owned signal object; connect to it, never delete it.
  QVLNProgressWrapper* getQProgressObject();

private:
  std::atomic<bool> cancelled{false};
  QVLNProgressWrapper* progressObject = nullptr;
  std::shared_ptr<DVXLogger> logger;
};

#endif
